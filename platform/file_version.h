#pragma once
// The running program's version. Linux programs carry no version resource:
// the file version is the one compiled in from the build's project version.
// Tests replace it through the seam.

#include <QString>
#include <optional>

namespace vz {

// The program's file version ("0.1.0.0"), or the text a test set.
QString GetFileVersionString();
// Major and minor of the file version: MajorMinorVersion of it.
QString GetProgramVersion();
// Replaces the file version (tests); std::nullopt restores the compiled-in one.
void SetFileVersionStringForTest(std::optional<QString> text);

}  // namespace vz
