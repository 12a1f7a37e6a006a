#pragma once
// The table of language keys. Every lookup of a language text names one of
// these constants, so a key that is not in the table does not compile. Each
// key carries its English text (what English.lng holds); a caller that shows
// another English text for one target passes it as the default.

#include <cstddef>
#include <span>

namespace vz {

struct LangKey {
  const char* name;     // as written in the language files (compared without case)
  const char* english;  // the English text
};

namespace lang {
#define VZ_LANG_KEY(ident, key, english) inline constexpr LangKey ident{key, english};
#include "platform/core/language_keys.inc"
#undef VZ_LANG_KEY
}  // namespace lang

// Every key of the table, in table order.
std::span<const LangKey> AllLanguageKeys();

}  // namespace vz
