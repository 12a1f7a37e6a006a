#pragma once
// Language texts by key. The language-file reader installs itself as the
// process-wide lookup; until one is installed every key is missing. Tests
// install a fake. Used from the main thread only.
//
// Lookups take a key of the table in language_keys.h.

#include <string>

#include "platform/core/language_keys.h"

namespace vz {

class ITextLookup {
 public:
  virtual ~ITextLookup() = default;
  // The text of the key named Key (compared without case), or an empty
  // string when the key is missing.
  virtual std::string Text(const std::string& key) const = 0;
};

// Installs the lookup (nullptr: none). The caller keeps ownership.
void SetTextLookup(const ITextLookup* lookup);
// The installed lookup, or nullptr.
const ITextLookup* TextLookup();

// The text of Key; empty when missing or when no lookup is installed.
std::string ReadLanguageText(const LangKey& key);

// The text of Key, or EnglishDefault when it is missing or empty.
std::string LanguageText(const LangKey& key, const std::string& englishDefault);
// The text of Key, or the table's English text when it is missing or empty.
inline std::string LanguageText(const LangKey& key) { return LanguageText(key, key.english); }

}  // namespace vz
