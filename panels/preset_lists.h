#pragma once
// The preset lists (colour brush, sepia, adjust colour) and their files
// "color.bps", "sepiapreset.sps" and "colorbalance.cps" (byte format in
// preset_format.h).
//
// Files are read from the per-user data folder, or from the program folder
// when the per-user copy is missing, and are always written to the per-user
// folder through QSaveFile, so a crash or a full disk never leaves a short
// file. A read that stops early (a value that is not a number, a file over
// the size cap) first copies the file's bytes into the per-user folder as
// "<name>.bak" (or the first free "<name>.bakN"; none when one already holds
// the same bytes), so the presets after the bad line survive the next save.
//
// The list operations return their error text; they never show a box.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/language_keys.h"

class QComboBox;

namespace vz {

// One brush slot of the main window: the group of values a colour-brush
// preset stores.
struct TBrushSlot {
  uint8_t R = 0, G = 0, B = 0;
  int32_t size = 0;
  int32_t opacity = 0;
  int32_t hardness = 0;
  bool operator==(const TBrushSlot&) const = default;
};

struct TBrushOptionPreset {
  std::string name;  // UTF-8
  int32_t multiply = 0;
  TBrushSlot brush{0, 0, 0, 150, 255, 0};  // hardness is never stored in the file
  bool operator==(const TBrushOptionPreset&) const = default;
};

struct TSepiaPreset {
  std::string name;
  int32_t hue = 0;
  int32_t saturation = 0;
  int32_t lightness = 0;
  bool operator==(const TSepiaPreset&) const = default;
};

struct TLevelPair {
  int32_t low = 0;
  int32_t high = 255;
  bool operator==(const TLevelPair&) const = default;
};

struct TColorandLevelPreset {
  std::string name;
  std::array<TLevelPair, 8> levels{};  // stored and read back; pair 4's low value is not stored
  int32_t shiftR = 0, shiftG = 0, shiftB = 0;
  int32_t brightness = 0;
  int32_t contrast = 0;
  // Red for very bright, highlight, midtone, shadow; then green; then blue.
  std::array<int32_t, 12> tones{};
  double gamma = 1.0;  // stored and read back
  uint8_t preserve = 0;
  uint8_t targetR = 255, targetG = 255, targetB = 255;
  bool operator==(const TColorandLevelPreset&) const = default;
};

// Where preset files are read and written; each folder ends in "/".
struct PresetFolders {
  std::string user;     // written here; read here first
  std::string program;  // read when the per-user copy is missing
};
// The pair in use: UserDataFolder() and ExeFolder() unless replaced.
PresetFolders CurrentPresetFolders();
// Replaces the pair (tests); nothing restores the default.
void SetPresetFolders(std::optional<PresetFolders> folders);

// Files over this size are not read.
inline constexpr int64_t kPresetFileCap = int64_t{4} << 20;

// What a load did.
struct PresetLoadResult {
  bool found = false;  // the file existed (a missing file leaves the list as it was)
  std::string error;   // empty, or the message: error text, LF, file name, LF, backup
};

// The operations every list shares.
template <typename Record>
class TPresetList {
 public:
  std::vector<Record> items;

  int32_t Count() const { return static_cast<int32_t>(items.size()); }
  void Clear() { items.clear(); }
  // Removes record Index; an index outside the list changes nothing.
  void Delete(int32_t index) {
    if (index >= 0 && index < Count()) items.erase(items.begin() + index);
  }
};

class TBrushOptionPresetList : public TPresetList<TBrushOptionPreset> {
 public:
  static constexpr const char* kFileName = "color.bps";
  // Appends "color<count + 1>", multiply 0, colour 0, size 150, opacity 255.
  TBrushOptionPreset& Add();
  // Removes the combo's items from First on, then adds every name. The
  // selection is kept when it lies before First, else cleared.
  void FillComboBox(QComboBox* combo, int32_t first) const;
  PresetLoadResult LoadFromFile(const std::string& fileName, const std::string& backupFolder);
  // Empty, or the system's text of the failing call, LF and the file name.
  std::string SaveToFile(const std::string& fileName) const;
  // The same through CurrentPresetFolders() and kFileName.
  PresetLoadResult Load();
  std::string Save() const;
};

class TSepiaPresetList : public TPresetList<TSepiaPreset> {
 public:
  static constexpr const char* kFileName = "sepiapreset.sps";
  // Appends "sepia<count + 1>" with hue, saturation and lightness 0.
  TSepiaPreset& Add();
  // Clears the combo and adds every name; no item is selected afterwards.
  void FillComboBox(QComboBox* combo) const;
  PresetLoadResult LoadFromFile(const std::string& fileName, const std::string& backupFolder);
  std::string SaveToFile(const std::string& fileName) const;
  PresetLoadResult Load();
  std::string Save() const;
};

class TColorandLevelPresetList : public TPresetList<TColorandLevelPreset> {
 public:
  static constexpr const char* kFileName = "colorbalance.cps";
  // Appends a record named by the language text "NewPreset_text" (empty
  // when missing), level pairs (0, 255), gamma 1, target (255, 255, 255).
  TColorandLevelPreset& Add();
  // Clears the combo and adds every name; no item is selected afterwards.
  void FillComboBox(QComboBox* combo) const;
  PresetLoadResult LoadFromFile(const std::string& fileName, const std::string& backupFolder);
  std::string SaveToFile(const std::string& fileName) const;
  PresetLoadResult Load();
  std::string Save() const;
  // The text of Key in the current language file; empty when missing.
  static std::string ReadLanguageText(const LangKey& key);
};

}  // namespace vz
