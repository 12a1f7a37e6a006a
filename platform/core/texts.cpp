/*
 * Keeps one process-wide lookup pointer and turns a missing lookup or an empty text into the
 * caller's default.
 */
#include "platform/core/texts.h"

namespace vz {
namespace {
// Not owned: the installed object must outlive its use here.
const ITextLookup* g_lookup = nullptr;
}

void SetTextLookup(const ITextLookup* lookup) { g_lookup = lookup; }
const ITextLookup* TextLookup() { return g_lookup; }

std::string ReadLanguageText(const LangKey& key) { return g_lookup ? g_lookup->Text(key.name) : std::string(); }

std::string LanguageText(const LangKey& key, const std::string& englishDefault) {
  std::string text = ReadLanguageText(key);
  return text.empty() ? englishDefault : text;
}

}  // namespace vz
