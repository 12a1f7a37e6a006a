#pragma once
// The program's "major.minor" version as the build defines it (the CMake
// project version in platform/version.h), taken apart here without the
// program's own helper, so that a test of the window title follows the
// version the build gives.

#include <QString>
#include <string>

#include "platform/version.h"

namespace vz::testing {

inline std::string BuildMajorMinor() {
  const std::string full = VZ_VERSION_STRING;
  const std::size_t first = full.find('.');
  return first == std::string::npos ? full : full.substr(0, full.find('.', first + 1));
}

inline QString BuildWindowTitle() {
  return QStringLiteral("Marvane Glimora - Vesta Strova Zide ") + QString::fromStdString(BuildMajorMinor());
}

}  // namespace vz::testing
