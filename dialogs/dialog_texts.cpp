/*
 * Converts the language table's std::string texts to QString for dialog captions and hints.
 */
#include "dialogs/dialog_texts.h"

#include "platform/core/texts.h"

namespace vz {

QString DialogText(const LangKey& key) { return QString::fromStdString(LanguageText(key)); }

QString DialogHint(const LangKey& key) { return QString::fromStdString(ReadLanguageText(key)); }

}  // namespace vz
