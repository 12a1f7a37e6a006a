#pragma once
// Language texts by key. The language-file reader installs itself as the
// process-wide lookup; until one is installed every key is missing. Tests
// install a fake. Used from the main thread only.

#include <string>

namespace vz {

class ITextLookup {
 public:
  virtual ~ITextLookup() = default;
  // The text of Key, or an empty string when the key is missing.
  virtual std::string Text(const std::string& key) const = 0;
};

// Installs the lookup (nullptr: none). The caller keeps ownership.
void SetTextLookup(const ITextLookup* lookup);

// The text of Key; empty when missing or when no lookup is installed.
std::string ReadLanguageText(const std::string& key);

// The text of Key, or EnglishDefault when it is missing or empty.
std::string LanguageText(const std::string& key, const std::string& englishDefault);

}  // namespace vz
