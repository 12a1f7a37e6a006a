/*
 * Checks when an update check is due and how downloaded installers are kept on disk. The schedule
 * tests cover the stored last-check date, from bytes to QDate and back, the interval rule and a
 * replaceable clock. The folder tests redirect the cache folder to a temporary one, then check
 * which paths count as installers, that the folder must be private and no link, and that a sweep
 * deletes just the installers up to a given version code. The default locale, the clock and the
 * environment are process-wide, so each test that changes one puts it back.
 */
#include "platform/update_schedule.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include "platform/private_folder.h"
#include "platform/update_folder.h"

namespace vz {
namespace {

// Copies by iterator, so a zero byte inside the text is kept.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(UpdateSchedule, LastCheckBytesAreAsciiWhateverTheLocale) {
  // A default-constructed QLocale takes the current default, which is restored at the end for
  // later tests.
  const QLocale saved;
  for (const QLocale& locale : {QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::Arabic, QLocale::Egypt),
                                QLocale(QLocale::English, QLocale::UnitedStates)}) {
    QLocale::setDefault(locale);
    // Day and month are padded to two digits and the digits stay ASCII, also under the Arabic
    // locale.
    EXPECT_EQ(LastCheckBytes(QDate(2026, 12, 16)), Bytes("0/16/12/2026")) << locale.name().toStdString();
    EXPECT_EQ(LastCheckBytes(QDate(2027, 1, 5)), Bytes("0/05/01/2027")) << locale.name().toStdString();
  }
  QLocale::setDefault(saved);
}

// Day and month may lack the leading zero: "0/1/2/2026" is 1 February. Empty parts, signs, stray
// characters and days missing from the calendar, such as 29 February 2026, give no date. The row
// starting with a zero byte passes its length of 12, because a plain C string would end at that
// byte.
TEST(UpdateSchedule, DecodeLastCheckAcceptsOnlyRealDates) {
  const struct {
    std::optional<std::string> stored;
    QDate date;  // invalid: nothing decoded
  } rows[] = {
      {"0/16/12/2026", QDate(2026, 12, 16)},
      {"0/1/2/2026", QDate(2026, 2, 1)},
      {std::string("\0/16/12/2026", 12), QDate(2026, 12, 16)},  // the first two bytes are not read
      {"0/29/02/2024", QDate(2024, 2, 29)},
      {std::nullopt, {}},
      {"", {}},
      {"0/", {}},
      {"0/xx/12/2026", {}},
      {"0/16/12/20x6", {}},
      {"0/16/12", {}},
      {"0/16//2026", {}},
      {"0/31/02/2026", {}},
      {"0/29/02/2026", {}},
      {"0/16/13/2026", {}},
      {"0/16/12/2026 trailing", {}},  // 20 bytes read: the year is "2026 trailin"
      {"0/+1/12/2026", {}},
      {"0/16/12/9999999999999", {}},
  };
  for (const auto& row : rows) {
    std::optional<std::vector<uint8_t>> stored;
    if (row.stored) stored = Bytes(*row.stored);
    const std::optional<QDate> date = DecodeLastCheck(stored);
    const std::string name = row.stored ? *row.stored : "(missing)";
    if (row.date.isValid()) {
      ASSERT_TRUE(date.has_value()) << name;
      EXPECT_EQ(*date, row.date) << name;
    } else {
      EXPECT_FALSE(date.has_value()) << name;
    }
  }
}

// Interval 0 is never due, and any other interval is due when there is no last date. Otherwise the
// distance in days counts in both directions: with interval 7, a last date 7 days ahead is due,
// but one 3 days ahead is not.
TEST(UpdateSchedule, DueFollowsTheIntervalRule) {
  const QDate today(2026, 12, 16);
  const struct {
    int32_t interval;
    // Negative values put the last check in the future, as after the clock was set back.
    std::optional<int> daysSinceLast;  // nullopt: no last date
    bool due;
  } rows[] = {
      {7, 3, false},  {7, 7, true},   {7, 10, true},   {7, -14, true}, {7, -3, false}, {7, 0, false}, {30, 29, false},
      {30, 31, true}, {30, 60, true}, {30, -30, true}, {1, 1, true},   {1, -1, true},  {1, 0, false}, {0, 100, false},
      {0, {}, false}, {1, {}, true},  {7, {}, true},   {30, {}, true}, {7, 6, false},  {7, -7, true}, {7, 8, true},
  };
  for (const auto& row : rows) {
    std::optional<QDate> last;
    if (row.daysSinceLast) last = today.addDays(-*row.daysSinceLast);
    // The 999 only marks a missing date in the failure message.
    EXPECT_EQ(UpdateCheckDue(row.interval, last, today), row.due)
        << "interval " << row.interval << " d " << (row.daysSinceLast ? *row.daysSinceLast : 999);
  }
}

// Only 0, 1, 7 and 30 are kept; other values and a missing one become 1. Day 0 is 30 December
// 1899, so 31 December is 1 and 1 January 1900 is 2.
TEST(UpdateSchedule, IntervalIsNormalisedAndDayNumbersCountFrom1899) {
  const std::pair<std::optional<int32_t>, int32_t> rows[] = {{0, 0}, {1, 1},  {7, 7},  {30, 30},
                                                             {5, 1}, {-1, 1}, {31, 1}, {std::nullopt, 1}};
  for (const auto& [stored, interval] : rows) EXPECT_EQ(NormaliseUpdateInterval(stored), interval);
  EXPECT_EQ(DayNumber(QDate(1899, 12, 30)), 0);
  EXPECT_EQ(DayNumber(QDate(1900, 1, 1)), 2);
  EXPECT_EQ(DayNumber(QDate(2026, 12, 16)), 46372);
}

TEST(UpdateSchedule, ClockSeamReplacesToday) {
  SetUpdateClockForTest([] { return QDate(2026, 12, 16); });
  EXPECT_EQ(UpdateClockToday(), QDate(2026, 12, 16));
  // An empty function brings back the real date; without this call later tests would keep the
  // fixed day.
  SetUpdateClockForTest({});
  EXPECT_EQ(UpdateClockToday(), QDate::currentDate());
}

// The update folder in a temporary cache folder.
class UpdateFolderTest : public ::testing::Test {
 protected:
  // The cache variable and both application names form the expected path, so they must be set
  // before any update folder function runs. The member folder has no trailing "/", unlike the
  // paths UpdateFolderPath() and UpdateFolder() return.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    QCoreApplication::setOrganizationName(QStringLiteral("Marvane"));
    QCoreApplication::setApplicationName(QStringLiteral("GlimoraVestaZide"));
    savedCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", dir.filePath(QStringLiteral("cache")).toLocal8Bit());
    folder = dir.filePath(QStringLiteral("cache/Marvane/GlimoraVestaZide/updates"));
  }
  void TearDown() override { qputenv("XDG_CACHE_HOME", savedCache); }
  void Touch(const QString& name) {
    QFile f(QDir(folder).filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << name.toStdString();
    f.write("x");
  }
  // lstat does not follow links, so a link counts as present by itself, whatever its target.
  bool Exists(const QString& name) const {
    struct stat st {};
    return ::lstat(QFile::encodeName(QDir(folder).filePath(name)).constData(), &st) == 0;
  }

  QTemporaryDir dir;
  QByteArray savedCache;
  QString folder;
};

TEST_F(UpdateFolderTest, PathsComeOnlyFromEightDigitCodes) {
  EXPECT_EQ(UpdateFolderPath(), folder + "/");
  EXPECT_EQ(InstallerPathForCode(QStringLiteral("00010000")), folder + "/00010000.run");
  // Several of these have eight characters, so a length check alone would let them through. The
  // last one consists of full-width digits, which are Unicode digits but not ASCII.
  for (const char* bad :
       {"", "0001000", "000100000", "0001000x", "../../x", "0001000/", "-0010000", "１２３４５６７８"})
    EXPECT_TRUE(InstallerPathForCode(QString::fromUtf8(bad)).isEmpty()) << bad;
  EXPECT_TRUE(IsInstallerPath(folder + "/01020305.run"));
  // The path is judged as written: the forms with "/../updates/" and "//" lead to the same file,
  // yet are refused.
  for (const QString& bad : {folder + "/0102030.run", folder + "/01020305.exe", folder + "/../updates/01020305.run",
                             folder + "//01020305.run", QStringLiteral("01020305.run"),
                             QStringLiteral("/tmp/01020305.run"), folder + "/01020305.run/", QString()})
    EXPECT_FALSE(IsInstallerPath(bad)) << bad.toStdString();
  EXPECT_EQ(VersionCodeText(10000), QStringLiteral("00010000"));
  EXPECT_TRUE(VersionCodeText(-1).isEmpty());
  // 100000000 needs nine digits and so has no code text.
  EXPECT_TRUE(VersionCodeText(100000000).isEmpty());
}

TEST_F(UpdateFolderTest, PrivateFolderIsMadeWith0700AndRefusedWhenShared) {
  EXPECT_TRUE(UpdateFolder(false).isEmpty());  // never created by a check alone
  EXPECT_FALSE(QFileInfo::exists(folder));
  EXPECT_EQ(UpdateFolder(true), folder + "/");
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(UpdateFolder(false), folder + "/");

  ::chmod(QFile::encodeName(folder).constData(), 0755);
  EXPECT_TRUE(UpdateFolder(true).isEmpty());  // an existing folder is not changed
  ::chmod(QFile::encodeName(folder).constData(), 0700);

  // A link to a private folder is refused, with or without a trailing "/".
  const QString target = dir.filePath(QStringLiteral("elsewhere"));
  ASSERT_TRUE(PreparePrivateFolder(target, true));
  const QString link = dir.filePath(QStringLiteral("link"));
  ASSERT_TRUE(QFile::link(target, link));
  EXPECT_FALSE(PreparePrivateFolder(link, false));
  // With a trailing "/" the system resolves the link, so an lstat on this path would see the
  // private target instead of the link.
  EXPECT_FALSE(PreparePrivateFolder(link + "/", true));
  EXPECT_FALSE(PreparePrivateFolder(QString(), true));
}

// A file goes if its name is exactly eight digits plus ".run" and its code is not above the given
// one. For 10000 that is 00010000, 00009999 and 00000000, hence the count of 3.
TEST_F(UpdateFolderTest, SweepDeletesOnlyOldInstallerFiles) {
  ASSERT_FALSE(UpdateFolder(true).isEmpty());
  const QString outside = dir.filePath(QStringLiteral("outside.txt"));
  {
    QFile f(outside);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  for (const char* name : {"00010000.run", "00009999.run", "00000000.run", "00010001.run", "99999999.run",
                           "0001000.run", "00010000", "00010000.exe", "00010000.RUN", ".00010000.run"})
    Touch(QString::fromLatin1(name));
  // This folder and the link after it have names that qualify, but they are not regular files and
  // must stay.
  ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("00000001.run")));
  ASSERT_TRUE(QFile::link(outside, QDir(folder).filePath(QStringLiteral("00000002.run"))));

  EXPECT_EQ(SweepOldInstallers(-1), 0);  // no running code: nothing goes
  EXPECT_EQ(SweepOldInstallers(10000), 3);
  for (const char* gone : {"00010000.run", "00009999.run", "00000000.run"})
    EXPECT_FALSE(Exists(QString::fromLatin1(gone))) << gone;
  for (const char* kept : {"00010001.run", "99999999.run", "0001000.run", "00010000", "00010000.exe", "00010000.RUN",
                           ".00010000.run", "00000001.run", "00000002.run"})
    EXPECT_TRUE(Exists(QString::fromLatin1(kept))) << kept;
  EXPECT_TRUE(QFileInfo::exists(outside));
}

TEST_F(UpdateFolderTest, SweepLeavesAFolderThatIsALinkAlone) {
  const QString real = dir.filePath(QStringLiteral("real"));
  ASSERT_TRUE(PreparePrivateFolder(real, true));
  {
    QFile f(QDir(real).filePath(QStringLiteral("00000001.run")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // Creates just the parent, because the last path component has to be free for the link.
  ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).path()));
  ASSERT_TRUE(QFile::link(real, folder));
  EXPECT_EQ(SweepOldInstallers(10000), 0);
  EXPECT_TRUE(QFileInfo::exists(QDir(real).filePath(QStringLiteral("00000001.run"))));
  // A missing folder is not created.
  ASSERT_TRUE(QFile::remove(folder));
  EXPECT_EQ(SweepOldInstallers(10000), 0);
  EXPECT_FALSE(QFileInfo::exists(folder));
}

}  // namespace
}  // namespace vz
