#pragma once
// Process-wide values shared by the image operations and the windows. One
// instance; ResetGlobals puts every member back to its start value (tests).

#include <cstdint>
#include <string>

namespace vz {

struct ProcessGlobals {
  int32_t HistoryLimit = 20;              // number of history states; negative: unlimited
  int32_t UnlimitedHistoryLength = 1000;  // history length when HistoryLimit < 0
  std::string CurrentFileName;            // path of the open picture
  int32_t LanguageIndex = 0;              // 0..8
  std::string LanguageFile;               // set by SelectLanguageFile
  int32_t LanguageCharset = 0;            // Windows font character set of the language
  std::string LanguageFolder;             // folder of the language files
  std::string ProgramVersion;             // "major.minor"
  bool RetouchDetailDirty = false;        // rebuild the retouch detail layer
  bool RetouchBaseDirty = false;          // rebuild the smoothed base layer
  bool RetouchRebuildAll = false;         // rebuild both
};

ProcessGlobals& Globals();
void ResetGlobals();

// Sets LanguageFile and LanguageCharset from LanguageIndex; other indices
// change nothing.
void SelectLanguageFile();

// "1.05.0.0" -> "1.05": the text before the first '.', a '.', and the text
// between the first and the second '.'.
std::string MajorMinorVersion(const std::string& fourPartVersion);

// The version code of a file version of exactly four numeric parts: each part
// shorter than 2 characters gets a leading "0", the parts are joined and read
// as one number ("1.2.3.4" -> 01020304, "0.1.0.0" -> 00010000). Any other
// text has no code (-1).
int64_t versionCodeFromFileVersion(const std::string& fileVersion);

}  // namespace vz
