#pragma once
// Language texts of the dialogs: a caption falls back to its built-in
// English text, a hint is empty when its key is missing.

#include <QString>

#include "platform/core/language_keys.h"

namespace vz {

// The language text of Key, or the table's English text when it is missing
// or empty.
QString DialogText(const LangKey& key);
// The language text of Key, or empty when it is missing.
QString DialogHint(const LangKey& key);

}  // namespace vz
