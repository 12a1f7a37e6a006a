#pragma once
// The catalogue of installed ICC profiles that the colour settings dialog
// lists. The colour folders are scanned recursively (symbolic links followed,
// each file listed once by its canonical path), only regular files with the
// suffix "icc" or "icm" (any case) and at most kMaxProfileFileBytes are read,
// and each is opened once, from its bytes, with a private lcms context whose
// errors are only recorded: a file that does not open is left out silently.
// The five combo lists are filtered from that one scan.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace vz {

// Device-class bits of the combo masks.
inline constexpr uint32_t kClassInput = 1;       // 'scnr'
inline constexpr uint32_t kClassDisplay = 2;     // 'mntr'
inline constexpr uint32_t kClassColorSpace = 4;  // 'spac'
inline constexpr uint32_t kClassOutput = 8;      // 'prtr'
inline constexpr uint32_t kClassAbstract = 16;   // 'abst'

// Colour spaces as their ICC signatures; 0 wants any.
inline constexpr uint32_t kSpaceAny = 0;
inline constexpr uint32_t kSpaceRgb = 0x52474220;   // 'RGB '
inline constexpr uint32_t kSpaceCmyk = 0x434D594B;  // 'CMYK'

// What one profile file holds.
struct ProfileInfo {
  bool opened = false;
  uint32_t colourSpace = 0;  // ICC signature
  uint32_t classBit = 0;     // one of kClass..., 0 for the other classes
  QString description;       // the English description, may be empty
};

// One combo item: the description followed by one blank (the file name when
// the profile has no description) and the profile's full path.
struct ProfileItem {
  QString text;
  QString path;
  bool operator==(const ProfileItem&) const = default;
};

// Reads one profile silently. Only an existing regular file of at most
// kMaxProfileFileBytes is opened; anything else gives opened = false.
ProfileInfo ReadProfileInfo(const QString& path);

// The combo text of a profile that opened.
QString ProfileItemText(const ProfileInfo& info, const QString& path);

// The colour folders in scan order: /usr/share/color/icc,
// $XDG_DATA_HOME/icc (default ~/.local/share/icc) and ~/.color/icc, unless
// tests replaced them.
QStringList ColourFolders();
// Replaces the colour folders (tests); an empty list restores the defaults.
void SetColourFoldersForTest(const QStringList& folders);

// One scanned profile.
struct CatalogueEntry {
  QString path;
  ProfileInfo info;
};

// The profile files of the folders, in folder order and path order within a
// folder, each canonical file once (first occurrence), each opened once.
std::vector<CatalogueEntry> ScanProfileFolders(const QStringList& folders);

// The items of one combo: the profiles that opened whose colour space is the
// wanted one (or any) and whose class bit is in the mask, in scan order.
std::vector<ProfileItem> FilterProfiles(const std::vector<CatalogueEntry>& entries, uint32_t classMask,
                                        uint32_t colourSpace);

// The five combo lists of the colour settings dialog.
struct ProfileComboLists {
  std::vector<ProfileItem> working;  // mask 7, RGB
  std::vector<ProfileItem> rgbIn;    // mask 7, RGB
  std::vector<ProfileItem> cmykIn;   // mask 15, CMYK
  std::vector<ProfileItem> monitor;  // mask 2, RGB
  std::vector<ProfileItem> proof;    // mask 15, any
};
ProfileComboLists BuildProfileComboLists(const QStringList& folders);

// The default candidates, in order: the first one that a combo lists is
// selected when no stored profile applies.
QStringList DefaultRgbProfileCandidates(const QStringList& folders);
QStringList DefaultCmykProfileCandidates(const QStringList& folders);

}  // namespace vz
