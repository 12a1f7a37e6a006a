// The profile catalogue over a generated tree of real lcms2 profiles: the
// five combo lists (text, path, order) against a hand-written table and
// against the plain loop that opens every file once per combo.

#include "engine/profile_catalogue.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>

#include "support/icc_fixtures.h"

namespace vz {
namespace {

using testing::WriteCmykProfile;
using testing::WriteGrayProfile;
using testing::WriteLabAbstractProfile;
using testing::WriteRgbProfile;

// The plain loop: for one combo, list the folders and open every profile file
// with cmsOpenProfileFromFile, test space and class, read the description.
std::vector<ProfileItem> PlainLoop(const QStringList& folders, uint32_t mask, uint32_t space) {
  std::vector<ProfileItem> items;
  // Kept across folders, so a file reached twice, directly or through a link, is listed once under
  // the first path found.
  QSet<QString> seen;
  for (const QString& folder : folders) {
    // Collected and sorted folder by folder: QDirIterator promises no order, while the order of
    // the folders themselves must survive.
    QStringList paths;
    // QDir::System makes the walk report FIFOs too. With FollowSymlinks, Qt detects link loops
    // itself, so sub/loop does not recurse for ever. A missing folder yields no entries.
    QDirIterator it(QDir::cleanPath(folder), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (it.hasNext()) {
      const QString p = it.next();
      // Lower-cased so that Upper.ICM counts as a profile.
      const QString suffix = QFileInfo(p).suffix().toLower();
      if (suffix == "icc" || suffix == "icm") paths << p;
    }
    std::sort(paths.begin(), paths.end());
    for (const QString& p : paths) {
      // Has to come before the open: opening a FIFO for reading blocks until a writer appears. The
      // test follows links, so zlink.icc passes here and is dropped by the canonical path below.
      if (!std::filesystem::is_regular_file(p.toStdString())) continue;
      const QString canonical = QFileInfo(p).canonicalFilePath();
      if (seen.contains(canonical)) continue;
      seen.insert(canonical);
      cmsHPROFILE h = cmsOpenProfileFromFile(QFile::encodeName(p).constData(), "r");
      // corrupt.icc ends here; there is no handle to close.
      if (!h) continue;
      // Stays 0 for classes not named below, such as device links, and 0 passes no mask.
      uint32_t bit = 0;
      // Masks add these bits: 7 is input, display and colour space, 15 adds output. Abstract
      // profiles have 16, outside both, which keeps lab.icc out of the lists.
      switch (cmsGetDeviceClass(h)) {
        case cmsSigInputClass:
          bit = 1;
          break;
        case cmsSigDisplayClass:
          bit = 2;
          break;
        case cmsSigColorSpaceClass:
          bit = 4;
          break;
        case cmsSigOutputClass:
          bit = 8;
          break;
        case cmsSigAbstractClass:
          bit = 16;
          break;
        default:
          break;
      }
      // A space of 0 accepts any colour space, which is how grey, RGB and CMYK meet in the proof
      // list.
      const bool spaceOk = space == 0 || static_cast<uint32_t>(cmsGetColorSpace(h)) == space;
      if (spaceOk && (bit & mask)) {
        wchar_t buf[256] = {};
        // lcms2 takes the buffer size in bytes, not characters, hence sizeof. The zeroed buffer
        // reads as an empty string if no text is delivered.
        cmsGetProfileInfo(h, cmsInfoDescription, "en", "US", buf, sizeof buf);
        QString d = QString::fromWCharArray(buf);
        // The fallback comes before the space is appended, so nodesc.icc is listed as "nodesc.icc
        // " like the others.
        if (d.isEmpty()) d = QFileInfo(p).fileName();
        items.push_back({d + " ", p});
      }
      cmsCloseProfile(h);
    }
  }
  return items;
}

// Swallows the lcms2 error messages that corrupt.icc would otherwise cause.
void Quiet(cmsContext, cmsUInt32Number, const char*) {}

// Builds a new tree for each test in a temporary folder, which QTemporaryDir removes again, so a
// test may replace files without affecting the next. A fatal failure in SetUp keeps the test body
// from running.
class ProfileCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cmsSetLogErrorHandler(Quiet);
    ASSERT_TRUE(tmp.isValid());
    root = tmp.path() + "/a";
    other = tmp.path() + "/b";
    QDir().mkpath(root + "/sub/deeper");
    QDir().mkpath(other);
    ASSERT_TRUE(WriteRgbProfile(root + "/input.icc", cmsSigInputClass, L"Input RGB"));
    // Letters outside ASCII show that the description survives as wide text.
    ASSERT_TRUE(WriteRgbProfile(root + "/display.icc", cmsSigDisplayClass, L"Display RGB \u00e9\u65e5"));
    ASSERT_TRUE(WriteRgbProfile(root + "/space.icc", cmsSigColorSpaceClass, L"Space RGB"));
    ASSERT_TRUE(WriteRgbProfile(root + "/Upper.ICM", cmsSigDisplayClass, L"Upper display"));
    ASSERT_TRUE(WriteRgbProfile(root + "/nodesc.icc", cmsSigOutputClass, L""));
    ASSERT_TRUE(WriteGrayProfile(root + "/gray.icc", L"Grey display"));
    ASSERT_TRUE(WriteLabAbstractProfile(root + "/lab.icc", L"Lab abstract"));
    ASSERT_TRUE(WriteCmykProfile(root + "/sub/cmyk.icc", L"CMYK press"));
    ASSERT_TRUE(WriteRgbProfile(root + "/sub/deeper/nested.icc", cmsSigColorSpaceClass, L"Nested"));
    ASSERT_TRUE(WriteRgbProfile(other + "/second.icc", cmsSigDisplayClass, L"Second folder"));
    // Has the right suffix but 31 bytes, less than the 128 of an ICC header, so only opening it
    // can reveal that it is no profile.
    QFile bad(root + "/corrupt.icc");
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a profile at all, only text");
    bad.close();
    QFile txt(root + "/readme.txt");
    ASSERT_TRUE(txt.open(QIODevice::WriteOnly));
    txt.close();
    // A loop, a linked file (listed once) and a FIFO that must never be opened.
    ASSERT_TRUE(QFile::link(root, root + "/sub/loop"));
    ASSERT_TRUE(QFile::link(root + "/display.icc", other + "/zlink.icc"));
    ASSERT_EQ(mkfifo(QFile::encodeName(root + "/x.icc").constData(), 0600), 0);
    // The third folder does not exist and must simply add nothing.
    folders = {root, other, tmp.path() + "/missing"};
  }

  QTemporaryDir tmp;
  QString root, other;
  QStringList folders;
};

TEST_F(ProfileCatalogueTest, FiveListsMatchTheTableAndThePlainLoop) {
  const ProfileComboLists lists = BuildProfileComboLists(folders);
  using V = std::vector<ProfileItem>;
  const ProfileItem display{QString::fromWCharArray(L"Display RGB \u00e9\u65e5 "), root + "/display.icc"};
  const ProfileItem upper{"Upper display ", root + "/Upper.ICM"};
  const ProfileItem gray{"Grey display ", root + "/gray.icc"};
  const ProfileItem input{"Input RGB ", root + "/input.icc"};
  const ProfileItem nodesc{"nodesc.icc ", root + "/nodesc.icc"};
  const ProfileItem space{"Space RGB ", root + "/space.icc"};
  const ProfileItem cmyk{"CMYK press ", root + "/sub/cmyk.icc"};
  const ProfileItem nested{"Nested ", root + "/sub/deeper/nested.icc"};
  const ProfileItem second{"Second folder ", other + "/second.icc"};
  // Path order within a folder ("U" sorts before lower case), folders in order.
  EXPECT_EQ(lists.working, (V{upper, display, input, space, nested, second}));
  EXPECT_EQ(lists.rgbIn, lists.working);
  EXPECT_EQ(lists.cmykIn, (V{cmyk}));
  EXPECT_EQ(lists.monitor, (V{upper, display, second}));
  // The widest list still lacks lab.icc, the corrupt file, the FIFO and zlink.icc, whose target
  // was already listed from the first folder.
  EXPECT_EQ(lists.proof, (V{upper, display, gray, input, nodesc, space, cmyk, nested, second}));

  // The table fixes the exact result; the loop repeats the selection independently, so an error in
  // one of them shows as a disagreement.
  EXPECT_EQ(lists.working, PlainLoop(folders, 7, kSpaceRgb));
  EXPECT_EQ(lists.cmykIn, PlainLoop(folders, 15, kSpaceCmyk));
  EXPECT_EQ(lists.monitor, PlainLoop(folders, 2, kSpaceRgb));
  EXPECT_EQ(lists.proof, PlainLoop(folders, 15, kSpaceAny));
}

TEST_F(ProfileCatalogueTest, ReadProfileInfoRefusesWhatIsNotARegularProfileFile) {
  EXPECT_FALSE(ReadProfileInfo(root + "/x.icc").opened);  // FIFO: never opened
  EXPECT_FALSE(ReadProfileInfo(root + "/corrupt.icc").opened);
  EXPECT_FALSE(ReadProfileInfo(root + "/sub").opened);
  EXPECT_FALSE(ReadProfileInfo(root + "/none.icc").opened);
  const ProfileInfo cmyk = ReadProfileInfo(root + "/sub/cmyk.icc");
  EXPECT_TRUE(cmyk.opened);
  EXPECT_EQ(cmyk.colourSpace, kSpaceCmyk);
  EXPECT_EQ(cmyk.classBit, kClassOutput);
}

TEST_F(ProfileCatalogueTest, ReplacedProfileIsReadAgain) {
  // This build reads the CMYK file, so anything remembered about its path is out of date after the
  // replacement below.
  EXPECT_EQ(BuildProfileComboLists(folders).cmykIn.size(), 1u);
  ASSERT_TRUE(QFile::remove(root + "/sub/cmyk.icc"));
  ASSERT_TRUE(WriteRgbProfile(root + "/sub/cmyk.icc", cmsSigDisplayClass, L"Now RGB"));
  const ProfileComboLists lists = BuildProfileComboLists(folders);
  EXPECT_TRUE(lists.cmykIn.empty());
  // Upper, display and second, plus the new RGB display profile at the old CMYK path.
  EXPECT_EQ(lists.monitor.size(), 4u);
}

TEST(ProfileCatalogue, DefaultCandidatesAndFolders) {
  // The given folders come first, in order, then the fixed system paths. "/x/" and "/y" must both
  // join with a single slash.
  const QStringList rgb = DefaultRgbProfileCandidates({"/x/", "/y"});
  EXPECT_EQ(rgb, (QStringList{"/x/sRGB Color Space Profile.icm", "/y/sRGB Color Space Profile.icm",
                              "/usr/share/color/icc/sRGB.icc", "/usr/share/color/icc/colord/sRGB.icc",
                              "/usr/share/color/icc/ghostscript/srgb.icc"}));
  EXPECT_EQ(DefaultCmykProfileCandidates({"/x"}),
            (QStringList{"/x/USWebCoatedSWOP.icc", "/usr/share/color/icc/ghostscript/default_cmyk.icc"}));
  // An empty list brings the default folders back.
  SetColourFoldersForTest({});
  const QStringList defaults = ColourFolders();
  ASSERT_EQ(defaults.size(), 3);
  EXPECT_EQ(defaults[0], "/usr/share/color/icc");
  EXPECT_EQ(defaults[2], QDir::homePath() + "/.color/icc");
  SetColourFoldersForTest({"/t"});
  EXPECT_EQ(ColourFolders(), QStringList{"/t"});
  // The override outlasts the test, so it is taken back for tests that run later in the same
  // process.
  SetColourFoldersForTest({});
}

}  // namespace
}  // namespace vz
