/*
 * Keeps three preset lists in step with their text files and with combo boxes. Loading picks a
 * path, reads the whole file, has ParsePresetBytes split it into raw records, and turns each into
 * a preset through the list's own lambda. Saving appends the list line by line to one string,
 * which WriteWhole commits in a single replacement. Reader and writer must both follow the list's
 * layout array in preset_format.h. The lists share the folder pair held in g_folders.
 */
#include "panels/preset_lists.h"

#include <QBuffer>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <span>

#include "panels/preset_format.h"
#include "platform/core/globals.h"
#include "platform/core/texts.h"
#include "platform/folders.h"
#include "platform/language_file.h"

namespace vz {
namespace {

std::optional<PresetFolders> g_folders;

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string SystemText(int error) { return std::strerror(error); }

// Names are UTF-8 when the whole file is; otherwise they are decoded in the
// legacy code page of the current language's files.
class NameDecoder {
 public:
  explicit NameDecoder(bool utf8) : utf8_(utf8) {
    // One decoder serves all names of the file; Stateless keeps an incomplete multi-byte sequence
    // at the end of one name from being carried into the next.
    if (!utf8_)
      decoder_ = QStringDecoder(LegacyCodePage(QString::fromStdString(Globals().LanguageFile)),
                                QStringDecoder::Flag::Stateless);
  }
  std::string operator()(const std::string& bytes) {
    if (utf8_) return bytes;
    // When Qt has no decoder for the code page, Latin-1 takes over: it maps each byte to one
    // character, so no byte of the name is dropped.
    if (!decoder_.isValid())
      return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
    QString text = decoder_.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return text.toStdString();
  }

 private:
  bool utf8_;
  QStringDecoder decoder_;
};

// True when the file at Path holds exactly Source's bytes.
bool SameBytes(QIODevice& source, const std::string& path) {
  QFile other(Q(path));
  // Comparing sizes first spares reading files that cannot match.
  if (!other.open(QIODevice::ReadOnly) || other.size() != source.size() || !source.seek(0)) return false;
  constexpr qint64 kChunk = 1 << 16;
  for (;;) {
    const QByteArray a = source.read(kChunk);
    const QByteArray b = other.read(kChunk);
    if (a != b) return false;
    if (a.isEmpty()) return true;
  }
}

// Copies Source to Path through QSaveFile; empty, or the error text.
std::string CopyTo(QIODevice& source, const std::string& path) {
  QSaveFile out(Q(path));
  // SameBytes may have moved the source, so it is rewound before copying; otherwise the copy would
  // miss its beginning.
  if (!out.open(QIODevice::WriteOnly) || !source.seek(0)) return out.errorString().toStdString();
  constexpr qint64 kChunk = 1 << 16;
  for (;;) {
    const QByteArray chunk = source.read(kChunk);
    if (chunk.isEmpty()) break;
    if (out.write(chunk) != chunk.size()) {
      const std::string error = out.errorString().toStdString();
      out.cancelWriting();
      return error;
    }
  }
  // Only commit puts the data under the final name; an earlier return leaves that path untouched.
  if (!out.commit()) return out.errorString().toStdString();
  return {};
}

// Backs Source up in Folder as "<BaseName>.bak", or the first free
// "<BaseName>.bakN" (N from 2), unless one of those already holds the same
// bytes. Gives the backup's path, or the system's text of the failure and the
// path tried.
std::string BackUp(QIODevice& source, const std::string& folder, const std::string& baseName) {
  constexpr int kMaxBackups = 1000;
  const std::string first = folder + baseName + ".bak";
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(folder), ec);
  if (ec) return ec.message() + ": " + first;
  for (int k = 1; k <= kMaxBackups; ++k) {
    const std::string path = k == 1 ? first : first + std::to_string(k);
    const QFileInfo info(Q(path));
    // isSymLink catches a link whose target is missing: exists() follows the link and reports
    // false, yet the name is taken.
    if (info.exists() || info.isSymLink()) {
      // Loading the same bad file again finds its earlier backup here, so repeated loads add no
      // further copies.
      if (info.isFile() && SameBytes(source, path)) return path;
      continue;
    }
    const std::string error = CopyTo(source, path);
    // A failed copy ends the search; higher numbers are not tried.
    return error.empty() ? path : error + ": " + path;
  }
  return SystemText(EEXIST) + ": " + first + std::to_string(kMaxBackups);
}

// Writes Bytes as the whole file, creating its folder; empty, or the
// system's text of the failing call, LF and the file name.
std::string WriteWhole(const std::string& fileName, const std::string& bytes) {
  const std::filesystem::path path(fileName);
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return ec.message() + "\n" + fileName;
  QSaveFile file(Q(fileName));
  if (!file.open(QIODevice::WriteOnly)) return file.errorString().toStdString() + "\n" + fileName;
  if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
    const std::string error = file.errorString().toStdString();
    file.cancelWriting();
    return error + "\n" + fileName;
  }
  if (!file.commit()) return file.errorString().toStdString() + "\n" + fileName;
  return {};
}

// Reads FileName into records through Convert(raw, name). A missing file
// changes nothing; a file over the cap leaves the list as it was; otherwise
// the list is replaced by the records read before any bad value line.
template <typename Record, typename Convert>
PresetLoadResult LoadRecords(std::vector<Record>& items, const std::string& fileName, const std::string& backupFolder,
                             std::span<const PresetField> layout, Convert convert) {
  PresetLoadResult result;
  const QFileInfo info(Q(fileName));
  if (!info.exists()) return result;
  result.found = true;
  if (info.isDir()) {
    result.error = SystemText(EISDIR) + "\n" + fileName;
    return result;
  }
  QFile file(Q(fileName));
  if (!file.open(QIODevice::ReadOnly)) {
    result.error = file.errorString().toStdString() + "\n" + fileName;
    return result;
  }
  const std::string baseName = info.fileName().toStdString();
  // Both size checks end here before items is touched. The device must still be open, because
  // BackUp reads it from the start.
  const auto tooLarge = [&](QIODevice& source) {
    result.error = SystemText(EFBIG) + "\n" + fileName + "\n" + BackUp(source, backupFolder, baseName);
    return result;
  };
  if (file.size() > kPresetFileCap) return tooLarge(file);
  // Asking for one byte past the cap reveals a file that grew after the size check: 4194305 bytes
  // read is too large, 4194304 is still accepted.
  QByteArray bytes = file.read(kPresetFileCap + 1);
  if (file.error() != QFileDevice::NoError) {
    result.error = file.errorString().toStdString() + "\n" + fileName;
    return result;
  }
  if (bytes.size() > kPresetFileCap) return tooLarge(file);
  file.close();

  const PresetParseResult parsed =
      ParsePresetBytes(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), layout);
  // One verdict covers the whole file: a single invalid sequence anywhere sends every name through
  // the legacy decoder.
  NameDecoder decode(parsed.utf8);
  // The old list is dropped only now, after the last return that must leave it unchanged.
  items.clear();
  items.reserve(parsed.records.size());
  for (const PresetRawRecord& raw : parsed.records) items.push_back(convert(raw, decode(raw.name)));
  if (parsed.badValue) {
    // The backup is made from the bytes in memory, so it matches what was parsed even if the file
    // on disk has changed since.
    QBuffer source(&bytes);
    source.open(QIODevice::ReadOnly);
    result.error = "Invalid numeric format\n" + fileName + "\n" + BackUp(source, backupFolder, baseName);
  }
  return result;
}

// The choice is made per file, so one list can come from the user folder while another comes from
// the program folder. When neither copy exists, the program path is returned and the load reports
// found as false.
std::string ReadPath(const char* name) {
  const PresetFolders f = CurrentPresetFolders();
  const std::string user = f.user + name;
  return QFileInfo::exists(Q(user)) ? user : f.program + name;
}
std::string WritePath(const char* name) { return CurrentPresetFolders().user + name; }

// Value I of a raw record, or Default when the record was cut short.
double At(const PresetRawRecord& r, std::size_t i, double fallback) {
  return i < r.values.size() ? r.values[i] : fallback;
}
int32_t IntAt(const PresetRawRecord& r, std::size_t i, int32_t fallback) {
  return static_cast<int32_t>(At(r, i, fallback));
}
// For Byte fields of the layout only: their values arrive clamped to 0..255, so the narrowing cast
// keeps them.
uint8_t ByteAt(const PresetRawRecord& r, std::size_t i, uint8_t fallback) {
  return static_cast<uint8_t>(At(r, i, fallback));
}

template <typename List>
void FillNames(const List& list, QComboBox* combo) {
  combo->clear();
  for (const auto& p : list.items) combo->addItem(Q(p.name));
  // Adding the first item to an empty combo can select it, so the selection is cleared last.
  combo->setCurrentIndex(-1);
}

}  // namespace

PresetFolders CurrentPresetFolders() {
  if (g_folders) return *g_folders;
  return PresetFolders{UserDataFolder(), ExeFolder()};
}

// Passing std::nullopt makes CurrentPresetFolders use the default folders again.
void SetPresetFolders(std::optional<PresetFolders> folders) { g_folders = std::move(folders); }

// ---- Colour-brush presets ----

TBrushOptionPreset& TBrushOptionPresetList::Add() {
  TBrushOptionPreset p;
  // The number comes from the count, not from the names in use: after deleting color1 of three
  // presets, the next is named color3 too. Names are therefore not unique keys.
  p.name = "color" + std::to_string(Count() + 1);
  items.push_back(std::move(p));
  return items.back();
}

void TBrushOptionPresetList::FillComboBox(QComboBox* combo, int32_t first) const {
  const int selected = combo->currentIndex();
  while (combo->count() > first && first >= 0) combo->removeItem(first);
  for (const auto& p : items) combo->addItem(Q(p.name));
  // With first = 2, a selection of 1 is kept, while 2 becomes -1, because rows from first on now
  // hold newly added names.
  combo->setCurrentIndex(selected >= 0 && selected < first ? selected : -1);
}

PresetLoadResult TBrushOptionPresetList::LoadFromFile(const std::string& fileName, const std::string& backupFolder) {
  // The indices follow kBrushPresetLayout, and the last argument fills in for a record cut short:
  // with four values read, size becomes 150 and opacity 255.
  return LoadRecords(items, fileName, backupFolder, kBrushPresetLayout, [](const PresetRawRecord& r, std::string name) {
    TBrushOptionPreset p;
    p.name = std::move(name);
    p.multiply = IntAt(r, 0, 0);
    p.brush.R = ByteAt(r, 1, 0);
    p.brush.G = ByteAt(r, 2, 0);
    p.brush.B = ByteAt(r, 3, 0);
    p.brush.size = IntAt(r, 4, 150);
    p.brush.opacity = IntAt(r, 5, 255);
    return p;
  });
}

std::string TBrushOptionPresetList::SaveToFile(const std::string& fileName) const {
  std::string out;
  // Same order as the lambda in LoadFromFile; a line added or moved here alone would shift the
  // values read back.
  for (const auto& p : items) {
    AppendPresetName(out, p.name);
    AppendPresetInt(out, p.multiply);
    AppendPresetInt(out, p.brush.R);
    AppendPresetInt(out, p.brush.G);
    AppendPresetInt(out, p.brush.B);
    AppendPresetInt(out, p.brush.size);
    AppendPresetInt(out, p.brush.opacity);
  }
  return WriteWhole(fileName, out);
}

PresetLoadResult TBrushOptionPresetList::Load() {
  // The file may come from the program folder, but a backup goes to the user folder either way.
  return LoadFromFile(ReadPath(kFileName), CurrentPresetFolders().user);
}
std::string TBrushOptionPresetList::Save() const { return SaveToFile(WritePath(kFileName)); }

// ---- Sepia presets ----

TSepiaPreset& TSepiaPresetList::Add() {
  TSepiaPreset p;
  p.name = "sepia" + std::to_string(Count() + 1);
  items.push_back(std::move(p));
  return items.back();
}

void TSepiaPresetList::FillComboBox(QComboBox* combo) const { FillNames(*this, combo); }

PresetLoadResult TSepiaPresetList::LoadFromFile(const std::string& fileName, const std::string& backupFolder) {
  return LoadRecords(items, fileName, backupFolder, kSepiaPresetLayout, [](const PresetRawRecord& r, std::string name) {
    TSepiaPreset p;
    p.name = std::move(name);
    p.hue = IntAt(r, 0, 0);
    p.saturation = IntAt(r, 1, 0);
    p.lightness = IntAt(r, 2, 0);
    return p;
  });
}

std::string TSepiaPresetList::SaveToFile(const std::string& fileName) const {
  std::string out;
  for (const auto& p : items) {
    AppendPresetName(out, p.name);
    AppendPresetInt(out, p.hue);
    AppendPresetInt(out, p.saturation);
    AppendPresetInt(out, p.lightness);
  }
  return WriteWhole(fileName, out);
}

PresetLoadResult TSepiaPresetList::Load() { return LoadFromFile(ReadPath(kFileName), CurrentPresetFolders().user); }
std::string TSepiaPresetList::Save() const { return SaveToFile(WritePath(kFileName)); }

// ---- Adjust-colour presets ----

std::string TColorandLevelPresetList::ReadLanguageText(const LangKey& key) { return vz::ReadLanguageText(key); }

TColorandLevelPreset& TColorandLevelPresetList::Add() {
  TColorandLevelPreset p;
  p.name = ReadLanguageText(lang::NewPreset_text);
  items.push_back(std::move(p));
  return items.back();
}

void TColorandLevelPresetList::FillComboBox(QComboBox* combo) const { FillNames(*this, combo); }

PresetLoadResult TColorandLevelPresetList::LoadFromFile(const std::string& fileName, const std::string& backupFolder) {
  // The name always comes from the file, so the default name (a language
  // lookup) is not needed here.
  return LoadRecords(items, fileName, backupFolder, kColorBalancePresetLayout,
                     [](const PresetRawRecord& r, std::string name) {
                       TColorandLevelPreset p;
                       p.name = std::move(name);
                       std::size_t i = 0;
                       for (int pair = 0; pair < 8; ++pair) {
                         TLevelPair& l = p.levels[static_cast<std::size_t>(pair)];
                         // The fourth pair has only its high value in the file, so its low keeps
                         // the default 0 and i advances by one instead of two. Pairs 0 to 2 take
                         // values 0 to 5, pair 3 takes 6, pairs 4 to 7 take 7 to 14.
                         if (pair != 3) l.low = IntAt(r, i++, 0);
                         l.high = IntAt(r, i++, 255);
                       }
                       // i is 15 here, the one Real slot of the layout.
                       p.gamma = At(r, i++, 1.0);
                       p.shiftR = IntAt(r, i++, 0);
                       p.shiftG = IntAt(r, i++, 0);
                       p.shiftB = IntAt(r, i++, 0);
                       p.brightness = IntAt(r, i++, 0);
                       p.contrast = IntAt(r, i++, 0);
                       for (int32_t& t : p.tones) t = IntAt(r, i++, 0);
                       // i is 33 after the twelve tones, where the layout's Byte fields begin, so
                       // ByteAt applies from here on.
                       p.preserve = ByteAt(r, i++, 0);
                       p.targetR = ByteAt(r, i++, 255);
                       p.targetG = ByteAt(r, i++, 255);
                       p.targetB = ByteAt(r, i++, 255);
                       return p;
                     });
}

std::string TColorandLevelPresetList::SaveToFile(const std::string& fileName) const {
  std::string out;
  out.reserve(items.size() * 160);
  for (const auto& p : items) {
    AppendPresetName(out, p.name);
    for (int pair = 0; pair < 8; ++pair) {
      const TLevelPair& l = p.levels[static_cast<std::size_t>(pair)];
      // Must skip the same value as the loader; writing this low would push gamma off index 15.
      if (pair != 3) AppendPresetInt(out, l.low);
      AppendPresetInt(out, l.high);
    }
    // Written with 15 significant digits, so a gamma that needs more comes back slightly rounded.
    AppendPresetReal(out, p.gamma);
    AppendPresetInt(out, p.shiftR);
    AppendPresetInt(out, p.shiftG);
    AppendPresetInt(out, p.shiftB);
    AppendPresetInt(out, p.brightness);
    AppendPresetInt(out, p.contrast);
    for (int32_t t : p.tones) AppendPresetInt(out, t);
    AppendPresetInt(out, p.preserve);
    AppendPresetInt(out, p.targetR);
    AppendPresetInt(out, p.targetG);
    AppendPresetInt(out, p.targetB);
  }
  return WriteWhole(fileName, out);
}

PresetLoadResult TColorandLevelPresetList::Load() {
  return LoadFromFile(ReadPath(kFileName), CurrentPresetFolders().user);
}
// Goes to the user folder even when the list was read from the program folder; ReadPath then
// prefers the new copy on the next Load.
std::string TColorandLevelPresetList::Save() const { return SaveToFile(WritePath(kFileName)); }

}  // namespace vz
