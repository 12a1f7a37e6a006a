/*
 * Finds ICC profile files below a list of folders, reads class, colour space and description from
 * each through lcms, and filters the results into lists for the combos. ScanProfileFolders does
 * the disk work and BuildProfileComboLists calls it once; FilterProfiles then works purely on the
 * entries in memory. Both the scan and ReadProfileInfo read through ReadWith, the scan sharing one
 * lcms context across its files and ReadProfileInfo making one per call. The folder override is
 * process-wide state that reaches a scan only when the caller passes in the result of
 * ColourFolders.
 */
#include "engine/profile_catalogue.h"

#include <lcms2.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "engine/picture_limits.h"

namespace vz {
namespace {

QStringList& FolderOverride() {
  static QStringList folders;
  return folders;
}

// lcms errors of the scan are only counted, never shown.
void RecordError(cmsContext, cmsUInt32Number, const char*) {}

// One private lcms context for the calling thread's scan.
class SilentContext {
 public:
  // Creation can fail and leave ctx_ null. To lcms a null context means the global one, so without
  // the test the handler would be replaced for the whole process.
  SilentContext() : ctx_(cmsCreateContext(nullptr, nullptr)) {
    if (ctx_) cmsSetLogErrorHandlerTHR(ctx_, RecordError);
  }
  ~SilentContext() {
    if (ctx_) cmsDeleteContext(ctx_);
  }
  // A copy would delete the same context a second time.
  SilentContext(const SilentContext&) = delete;
  SilentContext& operator=(const SilentContext&) = delete;
  cmsContext get() const { return ctx_; }

 private:
  cmsContext ctx_;
};

uint32_t ClassBit(cmsProfileClassSignature cls) {
  switch (cls) {
    case cmsSigInputClass:
      return kClassInput;
    case cmsSigDisplayClass:
      return kClassDisplay;
    case cmsSigColorSpaceClass:
      return kClassColorSpace;
    case cmsSigOutputClass:
      return kClassOutput;
    case cmsSigAbstractClass:
      return kClassAbstract;
    // Device links and named colour profiles end here. Bit 0 matches no mask, so FilterProfiles
    // drops them.
    default:
      return 0;
  }
}

// Follows symbolic links, so a link to a regular file passes while a dangling link, a folder or a
// FIFO does not. ReadWith tests this before opening because opening a FIFO can block.
bool IsRegularFile(const QString& path) {
  std::error_code ec;
  const auto st = std::filesystem::status(std::filesystem::path(path.toStdString()), ec);
  return !ec && std::filesystem::is_regular_file(st);
}

bool HasProfileSuffix(const QString& fileName) {
  const QString suffix = QFileInfo(fileName).suffix().toLower();
  return suffix == u"icc" || suffix == u"icm";
}

ProfileInfo ReadWith(cmsContext ctx, const QString& path) {
  ProfileInfo info;
  if (!ctx || !IsRegularFile(path)) return info;
  QFile file(path);
  if (file.size() > kMaxProfileFileBytes || !file.open(QIODevice::ReadOnly)) return info;
  // Asks for one byte more than the limit, so a file that grew after the size test is still
  // recognised as too large.
  const QByteArray bytes = file.read(kMaxProfileFileBytes + 1);
  if (bytes.isEmpty() || bytes.size() > kMaxProfileFileBytes) return info;
  cmsHPROFILE h = cmsOpenProfileFromMemTHR(ctx, bytes.constData(), static_cast<cmsUInt32Number>(bytes.size()));
  if (!h) return info;
  info.opened = true;
  info.colourSpace = static_cast<uint32_t>(cmsGetColorSpace(h));
  info.classBit = ClassBit(cmsGetDeviceClass(h));
  const cmsUInt32Number needed = cmsGetProfileInfo(h, cmsInfoDescription, "en", "US", nullptr, 0);
  if (needed > 0) {
    // The size from lcms is in bytes. With a four-byte wchar_t, 40 bytes give 11 elements, the
    // last being a spare for the terminator that fromWCharArray needs.
    std::vector<wchar_t> text(needed / sizeof(wchar_t) + 1, L'\0');
    cmsGetProfileInfo(h, cmsInfoDescription, "en", "US", text.data(),
                      static_cast<cmsUInt32Number>(text.size() * sizeof(wchar_t)));
    text.back() = L'\0';
    info.description = QString::fromWCharArray(text.data());
  }
  cmsCloseProfile(h);
  return info;
}

// The default candidates use the same cleaning as the scan, so their paths can be compared with
// listed paths as plain strings.
QString CleanFolder(const QString& folder) { return QDir::cleanPath(QDir(folder).absolutePath()); }

}  // namespace

ProfileInfo ReadProfileInfo(const QString& path) {
  SilentContext ctx;
  return ReadWith(ctx.get(), path);
}

QString ProfileItemText(const ProfileInfo& info, const QString& path) {
  const QString name = info.description.isEmpty() ? QFileInfo(path).fileName() : info.description;
  return name + QLatin1Char(' ');
}

QStringList ColourFolders() {
  if (!FolderOverride().isEmpty()) return FolderOverride();
  QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
  // A variable that is set but empty counts as unset.
  if (dataHome.isEmpty()) dataHome = QDir::homePath() + QStringLiteral("/.local/share");
  return {QStringLiteral("/usr/share/color/icc"), dataHome + QStringLiteral("/icc"),
          QDir::homePath() + QStringLiteral("/.color/icc")};
}

void SetColourFoldersForTest(const QStringList& folders) { FolderOverride() = folders; }

std::vector<CatalogueEntry> ScanProfileFolders(const QStringList& folders) {
  std::vector<CatalogueEntry> entries;
  // Shared by all folders, so a file reachable from two of them is kept only under the first.
  QSet<QString> seen;
  SilentContext ctx;
  for (const QString& rawFolder : folders) {
    const QString folder = CleanFolder(rawFolder);
    if (!QFileInfo(folder).isDir()) continue;
    QStringList paths;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (it.hasNext()) {
      const QString path = it.next();
      if (HasProfileSuffix(path)) paths << path;
    }
    // Directory iteration has no fixed order. Sorting makes the lists repeatable and decides which
    // of several links to one file is kept.
    std::sort(paths.begin(), paths.end());
    for (const QString& path : paths) {
      if (!IsRegularFile(path)) continue;
      const QString canonical = QFileInfo(path).canonicalFilePath();
      if (canonical.isEmpty() || seen.contains(canonical)) continue;
      seen.insert(canonical);
      // Files that failed to open are entered too, with opened false; FilterProfiles removes them.
      entries.push_back({path, ReadWith(ctx.get(), path)});
    }
  }
  return entries;
}

std::vector<ProfileItem> FilterProfiles(const std::vector<CatalogueEntry>& entries, uint32_t classMask,
                                        uint32_t colourSpace) {
  std::vector<ProfileItem> items;
  for (const CatalogueEntry& e : entries) {
    if (!e.info.opened) continue;
    if (colourSpace != kSpaceAny && e.info.colourSpace != colourSpace) continue;
    // With mask 7 a display profile passes (2 & 7 = 2) and an output profile does not (8 & 7 = 0).
    if ((e.info.classBit & classMask) == 0) continue;
    items.push_back({ProfileItemText(e.info, e.path), e.path});
  }
  return items;
}

ProfileComboLists BuildProfileComboLists(const QStringList& folders) {
  const std::vector<CatalogueEntry> entries = ScanProfileFolders(folders);
  constexpr uint32_t kRgbMask = kClassInput | kClassDisplay | kClassColorSpace;
  constexpr uint32_t kAllMask = kRgbMask | kClassOutput;
  ProfileComboLists lists;
  lists.working = FilterProfiles(entries, kRgbMask, kSpaceRgb);
  lists.rgbIn = lists.working;
  lists.cmykIn = FilterProfiles(entries, kAllMask, kSpaceCmyk);
  lists.monitor = FilterProfiles(entries, kClassDisplay, kSpaceRgb);
  lists.proof = FilterProfiles(entries, kAllMask, kSpaceAny);
  return lists;
}

QStringList DefaultRgbProfileCandidates(const QStringList& folders) {
  QStringList c;
  for (const QString& f : folders) c << CleanFolder(f) + QStringLiteral("/sRGB Color Space Profile.icm");
  // Added whatever the folders are, so the list is not empty even without folders. Existence is
  // not checked here.
  c << QStringLiteral("/usr/share/color/icc/sRGB.icc") << QStringLiteral("/usr/share/color/icc/colord/sRGB.icc")
    << QStringLiteral("/usr/share/color/icc/ghostscript/srgb.icc");
  return c;
}

QStringList DefaultCmykProfileCandidates(const QStringList& folders) {
  QStringList c;
  for (const QString& f : folders) c << CleanFolder(f) + QStringLiteral("/USWebCoatedSWOP.icc");
  c << QStringLiteral("/usr/share/color/icc/ghostscript/default_cmyk.icc");
  return c;
}

}  // namespace vz
