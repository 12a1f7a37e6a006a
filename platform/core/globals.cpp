/*
 * Owns the one set of process-wide values, maps a language index to its file and character set,
 * and parses dotted version texts. After LanguageIndex changes, SelectLanguageFile must run to
 * bring the file and character set into line.
 */
#include "platform/core/globals.h"

#include <array>

namespace vz {
namespace {
ProcessGlobals g_globals;

// A row's position in the table is its LanguageIndex, so reordering rows changes what an index
// selects.
struct LanguageRow {
  const char* file;
  int32_t charset;
};
// Windows font character sets: 222 Thai, 1 default, 134 GB2312, 129 Hangul,
// 136 Big5, 128 Shift-JIS. Spanish and Indonesian carry 222 as shipped.
constexpr std::array<LanguageRow, 9> kLanguages{{
    {"Thai.lng", 222},
    {"English.lng", 1},
    {"Chinese_PRC.lng", 134},
    {"Korean.lng", 129},
    {"Chinese_tradition.lng", 136},
    {"Spanish.lng", 222},
    {"Japanese.lng", 128},
    {"Italian.lng", 1},
    {"Indo.lng", 222},
}};
}  // namespace

ProcessGlobals& Globals() { return g_globals; }
// Assigns in place, so references from Globals() stay valid.
void ResetGlobals() { g_globals = ProcessGlobals{}; }

void SelectLanguageFile() {
  const int32_t i = g_globals.LanguageIndex;
  if (i < 0 || i >= static_cast<int32_t>(kLanguages.size())) return;
  g_globals.LanguageFile = kLanguages[static_cast<std::size_t>(i)].file;
  g_globals.LanguageCharset = kLanguages[static_cast<std::size_t>(i)].charset;
}

std::string MajorMinorVersion(const std::string& v) {
  const auto first = v.find('.');
  // Without a dot the minor part is empty: "7" gives "7.".
  if (first == std::string::npos) return v + ".";
  const auto second = v.find('.', first + 1);
  const std::string minor = v.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  return v.substr(0, first) + "." + minor;
}

int64_t versionCodeFromFileVersion(const std::string& v) {
  std::string joined;
  int parts = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = v.find('.', start);
    const std::string part = v.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // Rejects doubled, leading and trailing dots, which leave an empty part.
    if (part.empty() || part.size() > 9) return -1;
    for (char c : part)
      if (c < '0' || c > '9') return -1;
    joined += part.size() < 2 ? "0" + part : part;
    ++parts;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // Eighteen digits always fit in int64_t, so stoll cannot overflow.
  if (parts != 4 || joined.size() > 18) return -1;
  return std::stoll(joined);
}

}  // namespace vz
