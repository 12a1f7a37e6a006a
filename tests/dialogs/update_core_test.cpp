// The updater's rules without a network: the base address, the version
// page's answer, the ".sha256" file, the transfer figures, the download log
// and the verified installer checks.

#include "dialogs/update/update_core.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <thread>
#include <vector>

#include "dialogs/update/qup_logger.h"
#include "dialogs/update/verified_start.h"
#include "platform/update_folder.h"

namespace vz {
namespace {

TEST(UpdateRules, BaseAddressMustBePlainHttps) {
  // In the accepted rows a trailing slash is dropped, while a port and a path stay, so later paths
  // can be appended with one slash. The refused rows each break one rule: the scheme, user info, a
  // query, a fragment, a missing host or a missing scheme.
  const struct {
    const char* text;
    const char* base;  // nullptr: refused
  } rows[] = {
      {"https://updates.example", "https://updates.example"},
      {"https://updates.example/", "https://updates.example"},
      {"https://updates.example:8443/vz/", "https://updates.example:8443/vz"},
      {"https://127.0.0.1:4000", "https://127.0.0.1:4000"},
      {"", nullptr},
      {"http://updates.example", nullptr},
      {"file:///tmp/x", nullptr},
      {"https://user:pw@updates.example", nullptr},
      {"https://updates.example/?a=1", nullptr},
      {"https://updates.example/#top", nullptr},
      {"https://", nullptr},
      {"updates.example", nullptr},
  };
  for (const auto& row : rows) {
    const std::optional<QUrl> base = ValidateUpdateBase(QString::fromLatin1(row.text));
    if (row.base) {
      ASSERT_TRUE(base.has_value()) << row.text;
      EXPECT_EQ(base->toString(), QString::fromLatin1(row.base)) << row.text;
    } else {
      EXPECT_FALSE(base.has_value()) << row.text;
    }
  }
  // The page path is appended to the base's own path: "/vz" must survive, which resolving an
  // absolute path against the base would not give.
  EXPECT_EQ(VersionPageUrl(QUrl("https://h.example:9/vz")).toString(),
            QStringLiteral("https://h.example:9/vz/update/Marvane/vesta/updateZideVer.php"));
}

TEST(UpdateRules, VersionAnswerIsCheckedBeforeItBecomesAUrl) {
  const QUrl base("https://h.example:8443/vz");
  // Accepted answers are trimmed of white space and placed in the folder of the version page, with
  // subfolders allowed; the code is the eight digits after the dash. Refused are dot segments,
  // empty segments, a leading slash, another host or scheme, a percent escape, a query and inner
  // blanks. The row with the NUL passes its size of 32 explicitly, because a length taken from the
  // literal would stop at the NUL, after 30 characters, and leave a valid name.
  const struct {
    QByteArray body;
    const char* url;  // nullptr: not understood
    const char* code;
  } rows[] = {
      {"Glimora_VestaZide-01020305.run\r\n",
       "https://h.example:8443/vz/update/Marvane/vesta/Glimora_VestaZide-01020305.run", "01020305"},
      {"files/Glimora_VestaZide-01020305.run",
       "https://h.example:8443/vz/update/Marvane/vesta/files/Glimora_VestaZide-01020305.run", "01020305"},
      {"  Glimora_VestaZide-99999999.AppImage \n",
       "https://h.example:8443/vz/update/Marvane/vesta/Glimora_VestaZide-99999999.AppImage", "99999999"},
      {"../../x/Glimora_VestaZide-01020305.run", nullptr, nullptr},
      {"a/../Glimora_VestaZide-01020305.run", nullptr, nullptr},
      {"./Glimora_VestaZide-01020305.run", nullptr, nullptr},
      {"//evil.example/Glimora_VestaZide-01020305.run", nullptr, nullptr},
      {"/Glimora_VestaZide-01020305.run", nullptr, nullptr},
      {"a//Glimora_VestaZide-01020305.run", nullptr, nullptr},
      {"https://evil.example/Glimora_VestaZide-01020305.run", nullptr, nullptr},
      {"a@evil/Glimora_VestaZide-01020305.run", nullptr, nullptr},
      {"Glimora_VestaZide-1234567/.run", nullptr, nullptr},
      {"Glimora_VestaZide-0102030x.run", nullptr, nullptr},
      {"Glimora_VestaZide-0102030", nullptr, nullptr},
      {"Glimora_VestaZide-01020305.run?x=1", nullptr, nullptr},
      {"Glimora_VestaZide-01020305%2erun", nullptr, nullptr},
      {QByteArray("Glimora_VestaZide-01020305.run\0x", 32), nullptr, nullptr},
      {"Glimora_VestaZide-01020305 .run", nullptr, nullptr},
      {"Setup-01020305.run", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"\r\n", nullptr, nullptr},
      {QByteArray(5000, 'a'), nullptr, nullptr},
      {"Glimora_VestaZide-" + QByteArray(495, '1'), nullptr, nullptr},  // 513 characters
  };
  for (const auto& row : rows) {
    const std::optional<InstallerAnswer> answer = ValidateVersionAnswer(base, row.body);
    // Cut to 60 bytes so that the row of 5000 letters does not flood a failure message.
    const std::string name = row.body.left(60).toStdString();
    if (row.url) {
      ASSERT_TRUE(answer.has_value()) << name;
      EXPECT_EQ(answer->url.toString(), QString::fromLatin1(row.url)) << name;
      EXPECT_EQ(answer->code, QString::fromLatin1(row.code)) << name;
    } else {
      EXPECT_FALSE(answer.has_value()) << name;
    }
  }
  // 512 characters are still accepted.
  const QByteArray longest = "Glimora_VestaZide-01020305" + QByteArray(512 - 26, 'a');
  // The prefix and its eight digits take 26 characters, so 486 letters fill the answer up to
  // exactly 512. It also shows that no dot or extension has to follow the digits.
  EXPECT_TRUE(ValidateVersionAnswer(base, longest).has_value());
}

TEST(UpdateRules, Sha256FileNeedsExactly64HexDigitsFirst) {
  const QByteArray hex(64, 'a');
  const QByteArray upper = QByteArray(32, 'A') + QByteArray(32, '0');
  EXPECT_EQ(ParseSha256File(hex), hex);
  EXPECT_EQ(ParseSha256File(hex + "  Glimora_VestaZide-01020305.run\n"), hex);
  // The digest comes back in lower case, the form QByteArray::toHex produces, so a file written in
  // upper case can still be compared byte for byte.
  EXPECT_EQ(ParseSha256File(upper + "\n"), upper.toLower());
  // Digit 64 must be followed by the end or by white space: 65 digits and "x" right after the
  // digest are both refused, although their first 64 characters are valid. Text before the digest
  // is refused too.
  for (const QByteArray& bad : {QByteArray(), QByteArray(63, 'a'), QByteArray(65, 'a'), QByteArray(63, 'a') + "g",
                                hex + "x  file", QByteArray("sha256: ") + hex, QByteArray(64, ' ')})
    EXPECT_FALSE(ParseSha256File(bad).has_value()) << bad.toStdString();
}

TEST(UpdateRules, TransferStatsAreExactAndSafe) {
  // Speed is in units of 1024 bytes per second. First row: 1024 units in 4 s give 256, and the
  // 2048 units left take 8 s. With no elapsed time the speed is 0, so nothing is divided by zero.
  // A total that is zero, negative or below the bytes received gives no remaining time, but the
  // speed still counts. In the long row 102400000 bytes at 1024 per second take 100000 s, which is
  // 27:46:40. The last row needs 64-bit figures and rounds 0.2 s down to 0.
  const struct {
    int64_t bytes, total, elapsedMs;
    double speed;
    const char* text;
  } rows[] = {
      {1048576, 3145728, 4000, 256.0, "Time remaining 0: 0: 8"},
      {1048576, 3145728, 0, 0.0, ""},
      {1048576, 0, 4000, 256.0, ""},
      {1048576, -1, 4000, 256.0, ""},
      {2048, 1024, 1000, 2.0, ""},  // more than the total
      {1024, 1024 + 102400000, 1000, 1.0, "Time remaining 27:46:40"},
      {int64_t{5} << 40, int64_t{6} << 40, 1000, 5368709120.0, "Time remaining 0: 0: 0"},
  };
  for (const auto& row : rows) {
    const TransferStats stats = computeTransferStats(row.bytes, row.total, row.elapsedMs);
    EXPECT_DOUBLE_EQ(stats.speed, row.speed) << row.bytes << " " << row.total << " " << row.elapsedMs;
    EXPECT_EQ(stats.remainingText, QString::fromLatin1(row.text)) << row.bytes << " " << row.total;
  }
  const TransferStats eight = computeTransferStats(1048576, 3145728, 4000);
  // remainingSeconds is the whole time left, while seconds and minutes are its parts for display;
  // below one minute the first two agree.
  EXPECT_EQ(eight.remainingSeconds, 8);
  EXPECT_EQ(eight.seconds, 8);
  EXPECT_EQ(eight.minutes, 0);
  // A default-constructed QLocale holds the current default, which is process-wide and has to be
  // put back for the tests that follow. German would write 256,00, so the expected point shows
  // that the text does not follow the locale.
  const QLocale saved;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(DownloadSpeedText(256.0, eight.remainingText),
            QStringLiteral("Download speed 256.00 KB/s Time remaining 0: 0: 8"));
  QLocale::setDefault(saved);
}

// ---- the download log -------------------------------------------------------

QDateTime FixedNow() { return QDateTime(QDate(2026, 12, 16), QTime(9, 5, 7)); }

// A file that cannot be opened reads as empty, so the caller's comparison with the expected text
// fails without a check of its own.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(DownloadLog, LinesStartFinishAndControlCharacters) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("log.txt"));
  {
    // The inner block closes the file, and so writes it out, before the log opens the same path.
    // The expected contents begin with the start line, so opening has to truncate.
    QFile stale(path);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("old contents that must go\n");
  }
  const QLocale saved;
  // The finish line spells the month as a name. The fixed default locale keeps the expected "Dec"
  // independent of the machine's language.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
  {
    // The end of this block destroys the log, and that writes the finish line. Hence the file is
    // read after the block, and the locale is put back after it too.
    auto log = OpenDownloadLog(path, FixedNow);
    ASSERT_TRUE(log->HasFile());
    log->Log(QStringLiteral("Download start."));
    // Each control character becomes one blank: CR and LF leave two blanks after "bad", and the
    // escape character leaves one before "[2J". A message can therefore never start a line of its
    // own, even when it carries a copied time stamp. Line ends are LF first, then CR.
    log->Log(QStringLiteral("bad\r\n[16-12-2026 09:05:07] forged\x1b[2J"));
  }
  QLocale::setDefault(saved);
  EXPECT_EQ(ReadAll(path), QByteArray("[16-12-2026 09:05:07] Log start on 16-12-2026 09:05\n\r"
                                      "[16-12-2026 09:05:07] Download start.\n\r"
                                      "[16-12-2026 09:05:07] bad  [16-12-2026 09:05:07] forged [2J\n\r"
                                      "[16-12-2026 09:05:07] Log finish on 16-Dec-2026 09:05\n\r"));
}

TEST(DownloadLog, BlankNameOrUnwritableFileGivesALogWithoutFile) {
  QTemporaryDir dir;
  const QString savedCurrent = QDir::currentPath();
  // The working folder is moved to an empty one, so a file created from a blank relative name
  // would land there and show up in the listing below. It is moved back before the temporary
  // folder is removed.
  QDir::setCurrent(dir.path());
  for (const QString& name : {QString(), QStringLiteral("   ")}) {
    auto log = OpenDownloadLog(name, FixedNow);
    EXPECT_FALSE(log->HasFile());
    log->Log(QStringLiteral("nothing"));
  }
  QDir::setCurrent(savedCurrent);
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
  // The parent folder does not exist, so opening fails. The caller still gets a log object and may
  // call Log on it without checking HasFile first.
  auto log = OpenDownloadLog(dir.filePath(QStringLiteral("missing/log.txt")), FixedNow);
  EXPECT_FALSE(log->HasFile());
  log->Log(QStringLiteral("goes nowhere"));
}

TEST(DownloadLog, EightThreadsWriteWholeLines) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("log.txt"));
  {
    // The threads hold a reference to this pointer, so they are joined inside the block, before
    // the log is destroyed and writes its last line.
    auto log = OpenDownloadLog(path, FixedNow);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&log, t] {
        // The thread number t is captured by value, because the loop variable goes on changing
        // while the threads run.
        for (int i = 0; i < 1000; ++i) log->Log(QStringLiteral("thread %1 line %2").arg(t).arg(i));
      });
    for (auto& thread : threads) thread.join();
  }
  const QList<QByteArray> lines = ReadAll(path).split('\n');
  int body = 0;
  // Splitting at LF gives the start line as element 0 and a lone CR as the last element, so both
  // are skipped. The finish line is visited but holds no "thread" and is not counted.
  for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
    // Each line after the first starts with the CR of the line before it.
    const QByteArray line = lines[i].mid(1);
    if (line.contains("thread")) {
      ++body;
      EXPECT_TRUE(line.startsWith("[16-12-2026 09:05:07] thread ")) << line.toStdString();
    }
  }
  // 8 threads with 1000 lines each. Two messages run together on one line would lower this count,
  // and a torn line would fail the prefix check above.
  EXPECT_EQ(body, 8000);
}

// ---- the verified installer ----------------------------------------------------

class VerifiedInstaller : public ::testing::Test {
 protected:
  // The names and the cache variable are set before UpdateFolder is first called, so the folder it
  // creates lies inside the temporary directory and not in the user's real cache.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    QCoreApplication::setOrganizationName(QStringLiteral("Marvane"));
    QCoreApplication::setApplicationName(QStringLiteral("GlimoraVestaZide"));
    savedCache = qgetenv("XDG_CACHE_HOME");
    // The blank and the "$(x)" have a meaning to a shell, so the tests run with a path that would
    // come apart if it were ever pasted into a command line unquoted.
    qputenv("XDG_CACHE_HOME", dir.filePath(QStringLiteral("cache $(x)")).toLocal8Bit());
    ASSERT_FALSE(UpdateFolder(true).isEmpty());
  }
  void TearDown() override { qputenv("XDG_CACHE_HOME", savedCache); }
  // Returns the SHA-256 of the bytes as lower-case hex, so a caller can write a file and pass its
  // matching digest in one expression; as an argument it runs before the check is entered. EXPECT
  // is used because a fatal ASSERT needs a function that returns void.
  QByteArray Write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
  }
  QTemporaryDir dir;
  QByteArray savedCache;
};

TEST_F(VerifiedInstaller, OnlyAVerifiedInstallerInThePrivateFolderPasses) {
  const QString good = InstallerPathForCode(QStringLiteral("01020305"));
  const QByteArray digest = Write(good, "#!/bin/sh\nexit 0\n");
  EXPECT_TRUE(VerifyInstaller(good, digest, 1 << 20));
  EXPECT_TRUE(VerifyInstaller(good, digest.toUpper(), 1 << 20));
  // The script is 17 bytes long, so a limit of 4 refuses it although the digest matches.
  EXPECT_FALSE(VerifyInstaller(good, digest, 4));  // above the size limit
  EXPECT_FALSE(VerifyInstaller(good, QByteArray(64, '0'), 1 << 20));
  // An empty digest is a refusal and does not mean that the comparison is skipped.
  EXPECT_FALSE(VerifyInstaller(good, QByteArray(), 1 << 20));

  const QString outside = dir.filePath(QStringLiteral("01020305.run"));
  // Here and for the wrong name below, the digest belongs to the file itself, so the place or the
  // name alone must cause the refusal.
  EXPECT_FALSE(VerifyInstaller(outside, Write(outside, "x"), 1 << 20));
  const QString wrongName = QDir(UpdateFolderPath()).filePath(QStringLiteral("setup.run"));
  EXPECT_FALSE(VerifyInstaller(wrongName, Write(wrongName, "x"), 1 << 20));
  const QString link = InstallerPathForCode(QStringLiteral("01020306"));
  ASSERT_TRUE(QFile::link(good, link));
  // The link has a valid installer name and leads to the good file with the right digest, so it
  // can be refused just for being a link.
  EXPECT_FALSE(VerifyInstaller(link, digest, 1 << 20));
  const QString folder = InstallerPathForCode(QStringLiteral("01020307"));
  ASSERT_TRUE(QDir().mkdir(folder));
  EXPECT_FALSE(VerifyInstaller(folder, digest, 1 << 20));

  // A shared update folder trusts nothing.
  ::chmod(QFile::encodeName(UpdateFolderPath()).constData(), 0755);
  // The same file and digest passed at the top, so the folder's mode is the one thing that
  // differs. The mode goes back to 0700 before the deletions are tested.
  EXPECT_FALSE(VerifyInstaller(good, digest, 1 << 20));
  ::chmod(QFile::encodeName(UpdateFolderPath()).constData(), 0700);

  // Deleting touches only a regular file at an installer path.
  DeleteInstallerFile(outside);
  DeleteInstallerFile(wrongName);
  DeleteInstallerFile(link);
  DeleteInstallerFile(folder);
  EXPECT_TRUE(QFile::exists(outside));
  EXPECT_TRUE(QFile::exists(wrongName));
  // isSymLink looks at the link itself, whereas QFile::exists would follow it and report on its
  // target.
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_TRUE(QFileInfo(folder).isDir());
  DeleteInstallerFile(good);
  EXPECT_FALSE(QFile::exists(good));
}

}  // namespace
}  // namespace vz
