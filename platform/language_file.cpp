/*
 * Serves language texts from one parsed file held in mutable members, and reads and writes the
 * language setting in "config.ini". Text and DamagedFile both go through TextsOf, which checks the
 * file's state on each call but parses again only when path, size or modification time differ.
 * Const methods change this cache without locking, so a lookup object must stay on one thread.
 */
#include "platform/language_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <stdexcept>

#include "platform/core/globals.h"
#include "platform/folders.h"
#include "platform/ini_file.h"

namespace vz {
namespace {

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const QByteArray& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  const qsizetype n = bytes.size();
  qsizetype i = 0;
  while (i < n) {
    const unsigned c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    qsizetype len = 0;
    // lo and hi bound the second byte only; the lead bytes E0, ED, F0 and F4 narrow them. ED A0 80
    // would be the surrogate U+D800, so hi = 9F rejects it; E0 9F BF would be an overlong U+07FF,
    // so lo = A0 rejects that.
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i + len > n) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (qsizetype k = 2; k < len; ++k)
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    i += len;
  }
  return true;
}

QString LanguageFilePath() {
  const ProcessGlobals& g = Globals();
  if (g.LanguageFile.empty()) return {};
  QString folder = QString::fromStdString(g.LanguageFolder);
  if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  return folder + QString::fromStdString(g.LanguageFile);
}

}  // namespace

const char* LegacyCodePage(const QString& languageFileName) {
  struct Row {
    const char* file;
    const char* codePage;
  };
  static constexpr Row kRows[] = {
      {"Thai.lng", "windows-874"},   {"English.lng", "windows-1252"},   {"Chinese_PRC.lng", "GBK"},
      {"Korean.lng", "windows-949"}, {"Chinese_tradition.lng", "Big5"}, {"Spanish.lng", "windows-1252"},
      {"Japanese.lng", "Shift_JIS"}, {"Italian.lng", "windows-1252"},   {"Indo.lng", "windows-1252"},
  };
  for (const Row& r : kRows)
    if (languageFileName.compare(QLatin1String(r.file), Qt::CaseInsensitive) == 0) return r.codePage;
  return "windows-1252";
}

QString DecodeLanguageBytes(const QByteArray& bytes, const char* codePage) {
  if (IsValidUtf8(bytes)) return QString::fromUtf8(bytes);
  QStringDecoder decoder(codePage);
  if (!decoder.isValid()) return QString::fromLatin1(bytes);
  return decoder.decode(bytes);
}

// The reference leads into the cache: a later call for another path or a changed file replaces its
// contents.
const std::map<std::string, std::string>& LanguageFileLookup::TextsOf(const QString& path) const {
  const QFileInfo info(path);
  const bool exists = !path.isEmpty() && info.isFile();
  // -1 stands for a missing file, so its later appearance changes the comparison below and gets it
  // read.
  const qint64 size = exists ? info.size() : -1;
  const QDateTime modified = exists ? info.lastModified() : QDateTime();
  if (path == path_ && size == size_ && modified == modified_) return texts_;
  path_ = path;
  size_ = size;
  modified_ = modified;
  texts_.clear();
  damaged_ = false;
  if (!exists) return texts_;
  // Assumed damaged until the section is found, so the early returns below leave the flag set.
  damaged_ = true;
  if (size > kMaxLanguageFileBytes) return texts_;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return texts_;
  // Asks for one byte beyond the limit to notice a file that grew after its size was taken.
  const QByteArray bytes = f.read(kMaxLanguageFileBytes + 1);
  if (bytes.size() > kMaxLanguageFileBytes) return texts_;
  // Decided once for the whole file: a short legacy value can look like valid UTF-8 on its own.
  const bool utf8 = IsValidUtf8(bytes);
  QStringDecoder decoder(LegacyCodePage(info.fileName()));
  const IniFile ini = IniFile::Parse(bytes);
  if (const auto* section = ini.Section("Form1")) {
    damaged_ = false;
    for (const auto& [key, value] : *section) {
      QString text = utf8 || !decoder.isValid() ? QString::fromUtf8(value) : QString(decoder.decode(value));
      texts_.emplace(key.toStdString(), text.toStdString());
    }
  }
  return texts_;
}

std::string LanguageFileLookup::Text(const std::string& key) const {
  const auto& texts = TextsOf(LanguageFilePath());
  std::string lower = key;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const auto it = texts.find(lower);
  return it == texts.end() ? std::string() : it->second;
}

QString LanguageFileLookup::DamagedFile() const {
  const QString path = LanguageFilePath();
  // Called for its side effect: it brings damaged_ up to date for this path.
  TextsOf(path);
  return damaged_ ? path : QString();
}

QString ConfigIniReadPath() { return QString::fromStdString(FindDataFile("config.ini")); }
QString ConfigIniWritePath() { return QString::fromStdString(WritableDataPath("config.ini")); }

std::optional<std::string> ReadConfigLanguage() {
  const auto value = IniFile::Load(ConfigIniReadPath()).Value("Setting", "Language");
  if (!value) return std::nullopt;
  return value->toStdString();
}

void WriteConfigLanguage(int32_t index) {
  QByteArray bytes;
  {
    // The scope closes the input before the write, as both paths can name the same file. On the
    // first write this may be the program folder's copy, whose other lines then carry over to the
    // per-user one.
    QFile in(ConfigIniReadPath());
    if (in.open(QIODevice::ReadOnly)) bytes = in.readAll();
  }
  const QByteArray out = IniSetValue(bytes, "Setting", "Language", QByteArray::number(index));
  const QString path = ConfigIniWritePath();
  // QSaveFile replaces the target only at commit, so a failed write leaves the old file whole.
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(out) != out.size() || !f.commit())
    throw std::runtime_error("Cannot write file " + path.toStdString());
}

}  // namespace vz
