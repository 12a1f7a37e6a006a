/*
 * Supplies the version text, compiled in unless an override is set, and its major and minor part.
 */
#include "platform/file_version.h"

#include "platform/core/globals.h"
#include "platform/version.h"

namespace vz {
namespace {
std::optional<QString>& Override() {
  static std::optional<QString> text;
  return text;
}
}  // namespace

QString GetFileVersionString() {
  if (Override()) return *Override();
  return QStringLiteral(VZ_VERSION_STRING);
}

// Reads through GetFileVersionString, so an override changes this result as well.
QString GetProgramVersion() { return QString::fromStdString(MajorMinorVersion(GetFileVersionString().toStdString())); }

void SetFileVersionStringForTest(std::optional<QString> text) { Override() = std::move(text); }

}  // namespace vz
