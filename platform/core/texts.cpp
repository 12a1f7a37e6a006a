#include "platform/core/texts.h"

namespace vz {
namespace {
const ITextLookup* g_lookup = nullptr;
}

void SetTextLookup(const ITextLookup* lookup) { g_lookup = lookup; }

std::string ReadLanguageText(const std::string& key) { return g_lookup ? g_lookup->Text(key) : std::string(); }

std::string LanguageText(const std::string& key, const std::string& englishDefault) {
  std::string text = ReadLanguageText(key);
  return text.empty() ? englishDefault : text;
}

}  // namespace vz
