#pragma once
// The language files: the text lookup over the current language file
// (Globals().LanguageFolder + LanguageFile, section "Form1") and the
// language setting in "config.ini" (section "Setting", key "Language").
//
// A file that is valid UTF-8 is read as UTF-8; any other is decoded in the
// legacy code page of its language, so older files still read correctly.
// The parsed file is cached by path, size and modification time: editing the
// file during a run still takes effect.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <map>
#include <optional>
#include <string>

#include "platform/core/texts.h"

namespace vz {

// Files larger than this are not language files: they are not read.
inline constexpr qint64 kMaxLanguageFileBytes = 4 << 20;

class LanguageFileLookup final : public ITextLookup {
 public:
  std::string Text(const std::string& key) const override;
  // The parsed texts of a file (lower-case keys, UTF-8 texts); an unreadable
  // or missing file gives none.
  const std::map<std::string, std::string>& TextsOf(const QString& path) const;
  // The current language file's full path when that file exists but cannot
  // be used (unreadable, larger than kMaxLanguageFileBytes, or without its
  // "Form1" section); empty when it is missing or read.
  QString DamagedFile() const;

 private:
  mutable bool damaged_ = false;
  mutable QString path_;
  mutable qint64 size_ = -1;
  mutable QDateTime modified_;
  mutable std::map<std::string, std::string> texts_;
};

// The legacy code page of a language file by its name ("Thai.lng" ->
// "windows-874"); "windows-1252" for names outside the language table.
const char* LegacyCodePage(const QString& languageFileName);

// Decodes the bytes of a language file: UTF-8 when they are valid UTF-8,
// else the code page.
QString DecodeLanguageBytes(const QByteArray& bytes, const char* codePage);

// The file name of "config.ini" where it is read: the per-user copy when it
// exists, else the program folder's.
QString ConfigIniReadPath();
// Where "config.ini" is written (per-user folder).
QString ConfigIniWritePath();

// The "Language" value of section "Setting" of "config.ini"; nothing when
// the file, section or key is missing.
std::optional<std::string> ReadConfigLanguage();
// Writes Language = index into the per-user "config.ini", keeping every
// other line of the file it was read from; throws naming the file when it
// cannot be written.
void WriteConfigLanguage(int32_t index);

}  // namespace vz
