// Writes English.lng from the program's table of language keys: section
// [Form1], one "key=text" line per key, UTF-8. A text with leading or trailing
// blanks is quoted so that the reader keeps them.
//
// Usage: vz_make_english_lng <output file>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/core/language_keys.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output>\n", argv[0]);
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  out << "; English texts of Marvane Glimora - Vesta Strova Zide.\r\n"
         "; Generated from the program's key table: do not edit.\r\n"
         "[Form1]\r\n";
  for (const vz::LangKey& key : vz::AllLanguageKeys()) {
    const std::string text = key.english;
    const bool quote =
        !text.empty() && (text.front() == ' ' || text.back() == ' ' || text.front() == '"' || text.front() == '\'');
    out << key.name << '=' << (quote ? "\"" + text + "\"" : text) << "\r\n";
  }
  return out ? 0 : 1;
}
