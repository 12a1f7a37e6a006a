/*
 * Expands the shared key list into an array and hands it out as a span, without copying.
 */
#include "platform/core/language_keys.h"

#include <array>

namespace vz {

namespace {
constexpr LangKey kKeys[] = {
#define VZ_LANG_KEY(ident, key, english) lang::ident,
#include "platform/core/language_keys.inc"
#undef VZ_LANG_KEY
};
}  // namespace

std::span<const LangKey> AllLanguageKeys() { return kKeys; }

}  // namespace vz
