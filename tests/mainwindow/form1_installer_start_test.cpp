// Closing the window with a close-and-install request: the downloaded
// installer starts only when it verifies, never through a shell.

#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include "mainwindow/form1_fixture.h"
#include "platform/update_folder.h"

namespace vz::testing {
namespace {

// Closes the main window with an update request and checks whether the installer was started,
// refused or deleted. The tests write small shell scripts as installers, set the path, digest and
// request flag on the shell object, and only then close the form. A script that ran leaves a
// marker file beside itself, and the tests judge a start by that marker. The digest is the hex
// SHA-256 of the script's bytes.
QByteArray Sha(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(); }

class InstallerStartTest : public Form1Test {
 protected:
  void SetUp() override {
    // The base set-up runs first because the cache path is built from dir, and the variable must
    // be set before UpdateFolder is asked for its folder.
    Form1Test::SetUp();
    // A cache folder with a blank and "$(x)": a shell would split or expand it.
    qputenv("XDG_CACHE_HOME", dir.filePath(QStringLiteral("cache dir $(x)")).toLocal8Bit());
    ASSERT_FALSE(UpdateFolder(true).isEmpty());
  }
  // A script that creates "<itself> ran" beside itself.
  QByteArray WriteScript(const QString& path) {
    // $0 is the path the script was started with; the quotes keep its blank and "$(x)" in one
    // word, so touch creates a single marker.
    const QByteArray script = "#!/bin/sh\ntouch \"$0 ran\"\n";
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(script);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);  // the start sets the executable bit
    return Sha(script);
  }
};

TEST_F(InstallerStartTest, RefusedInstallersStartNothingAndOnlyAValidPathIsDeleted) {
  const QString valid = InstallerPathForCode(QStringLiteral("01020305"));
  const QString outside = dir.filePath(QStringLiteral("01020305.run"));
  const QString wrongName = QDir(UpdateFolderPath()).filePath(QStringLiteral("setup.run"));
  const QString link = InstallerPathForCode(QStringLiteral("01020306"));
  const QString folder = InstallerPathForCode(QStringLiteral("01020307"));
  const struct {
    const char* name;
    QString path;
    bool wrongDigest;
    bool emptyDigest;
    bool deleted;
  } rows[] = {
      {"outside the folder", outside, false, false, false}, {"not 8 digits", wrongName, false, false, false},
      {"symbolic link", link, false, false, false},         {"folder", folder, false, false, false},
      {"wrong digest", valid, true, false, true},           {"empty digest", valid, false, true, true},
  };
  for (const auto& row : rows) {
    // The framework calls SetUp once per test, so each row renews the fixture by hand.
    TearDown();
    SetUp();
    Start();
    const QByteArray digest = WriteScript(valid);
    WriteScript(outside);
    WriteScript(wrongName);
    // Creating a link fails if the name is taken, so one left by the previous row has to go first.
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(valid, link));
    QDir().mkpath(folder);
    Shell().CloseAndStartUpdate = true;
    Shell().InstallerPath = row.path;
    // 64 zeros have the length of a hex SHA-256, so that row fails on the value and not on the
    // length.
    Shell().InstallerDigest = row.emptyDigest ? QByteArray() : row.wrongDigest ? QByteArray(64, '0') : digest;
    QSignalSpy closed(form.get(), &TForm1::formClosed);
    EXPECT_TRUE(form->close()) << row.name;
    EXPECT_EQ(closed.count(), 1) << row.name;
    EXPECT_EQ(boxes.messages, QStringList{QStringLiteral("Error in file download.")}) << row.name;
    QTest::qWait(300);
    for (const QString& p : {valid, outside, wrongName, link})
      EXPECT_FALSE(QFile::exists(p + " ran")) << row.name << ": " << p.toStdString();
    // The link row points at this file too, yet it must survive there.
    EXPECT_EQ(!QFile::exists(valid), row.deleted) << row.name;
    EXPECT_TRUE(QFile::exists(outside)) << row.name;
    EXPECT_TRUE(QFile::exists(wrongName)) << row.name;
    EXPECT_TRUE(QFileInfo(folder).isDir()) << row.name;
    form.reset();
    boxes.messages.clear();
  }
}

TEST_F(InstallerStartTest, VerifiedInstallerStartsWithoutShellAndWithItsExecutableBit) {
  Start();
  const QString valid = InstallerPathForCode(QStringLiteral("01020305"));
  ASSERT_TRUE(valid.contains(QStringLiteral("cache dir $(x)")));
  Shell().InstallerDigest = WriteScript(valid);
  Shell().InstallerPath = valid;
  Shell().CloseAndStartUpdate = true;
  EXPECT_TRUE(form->close());
  EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(valid + " ran"); }, 20000));
  EXPECT_TRUE(boxes.messages.isEmpty());
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(valid).constData(), &st), 0);
  // WriteScript left the mode at 0600, so the owner's execute bit in 0700 can only come from the
  // start.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace vz::testing
