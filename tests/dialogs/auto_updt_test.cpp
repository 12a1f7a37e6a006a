// The update dialog end to end over a local HTTPS server: the outcomes of
// the check, the dialog's texts, the interval, the download to completion
// and the close-and-install answer.

#include "dialogs/auto_updt.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "platform/core/progress.h"
#include "platform/file_version.h"
#include "platform/folders.h"
#include "platform/settings_keys.h"
#include "platform/settings_store.h"
#include "platform/shell_state.h"
#include "platform/update_folder.h"
#include "support/https_test_server.h"
#include "support/recording_message_boxes.h"

namespace vz::testing {
namespace {

const QString kDir = QStringLiteral("/update/Marvane/vesta/");
const QString kPage = kDir + QStringLiteral("updateZideVer.php");
const QString kInstaller = kDir + QStringLiteral("Glimora_VestaZide-01020305.run");

// Lowercase hex, used both for the served ".sha256" body and for the digest expected in the shell
// state.
QByteArray Sha(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(); }

// Only 200 and 302 get their own reason phrase; 404 and 500 both go out as "Error".
TestRoute Route(int status, const QByteArray& body) {
  TestRoute r;
  r.status = status;
  r.reason = status == 200 ? "OK" : status == 302 ? "Found" : "Error";
  r.body = body;
  return r;
}

class CollectingLog : public ILog {
 public:
  void AddLine(const std::string& text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

// The members are public because the table in OutcomesWithoutTheDialog reaches them through an
// AutoUpdtTest reference, which protected access would not allow from a derived test class.
class AutoUpdtTest : public ::testing::Test {
 public:
  // Also called by hand between table rows, so it has to put back whatever a row may have changed:
  // the routes, the config, the store and the shell state. The certificates and the temporary
  // folder live for the whole test.
  void SetUp() override {
    ASSERT_TRUE(QSslSocket::supportsSsl()) << "no TLS backend: the updater cannot work";
    ASSERT_TRUE(certs.ok) << certs.error.toStdString();
    ASSERT_TRUE(dir.isValid());
    ResetShellState();
    QCoreApplication::setOrganizationName(QStringLiteral("Marvane"));
    QCoreApplication::setApplicationName(QStringLiteral("GlimoraVestaZide"));
    // The old value is kept for TearDown; until then cache paths that follow XDG_CACHE_HOME fall
    // inside the temporary folder.
    savedCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", dir.filePath(QStringLiteral("cache")).toLocal8Bit());
    // Fixes the local code at 01020304, so that the served 01020305 counts as newer and a served
    // 01020304 does not.
    SetFileVersionStringForTest(QStringLiteral("1.2.3.4"));
    store = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("s.conf")));
    server = std::make_unique<HttpsTestServer>(certs.serverCert, certs.serverKey);
    installer = "#!/bin/sh\necho installer\n";
    server->SetRoute(kPage, Route(200, "Glimora_VestaZide-01020305.run\r\n"));
    server->SetRoute(kInstaller, Route(200, installer));
    // The layout of a sha256sum line: the digest, two spaces, the file name. It is computed from
    // the same bytes as the installer route, so the two agree until a test replaces one of them.
    server->SetRoute(kInstaller + ".sha256", Route(200, Sha(installer) + "  Glimora_VestaZide-01020305.run\n"));
    config.baseUrl = server->BaseUrl();
    config.caFile = certs.caFile;
    // Each row of a table starts from a connected machine and an empty log.
    connected = true;
    shown = false;
    log.lines.clear();
    // Reads the member at the time of the call, so a test can still set connected to false after
    // SetUp.
    config.connectedProbe = [this] { return connected; };
    config.checkTimeoutMs = 10000;
    SetProgressTargets(nullptr, &log);
  }
  // The log target is cleared first, as it points at a member of this fixture. The dialog goes
  // before the server it talks to, and before a repeated SetUp replaces the store it was built on.
  void TearDown() override {
    SetProgressTargets(nullptr, nullptr);
    dialog.reset();
    server.reset();
    SetFileVersionStringForTest(std::nullopt);
    qputenv("XDG_CACHE_HOME", savedCache);
    ResetShellState();
  }
  // Runs the check; a shown dialog is recorded and then closed.
  void Check() {
    // The dialog receives config here, so a test has to change the config before it calls Check.
    dialog = std::make_unique<TfrmAutoUpdt>(*store, config);
    // The spy is attached before StartCheck, so that no signal can be missed.
    QSignalSpy finished(dialog.get(), &TfrmAutoUpdt::checkFinished);
    dialog->StartCheck();
    EXPECT_EQ(finished.count(), 0);  // never from inside StartCheck
    // Two ways on: without a dialog the check finishes by itself, with one it finishes only after
    // the dialog is closed. Waiting for the signal alone would time out in the second case.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() > 0 || dialog->isVisible(); }, 20000));
    shown = dialog->isVisible();
    if (shown) {
      // The texts are copied while the dialog is still open, so the tests compare what was on show
      // and not what closing may leave.
      text = dialog->lblInform->text();
      button = dialog->btnDl->text();
      item0 = dialog->RzComboBox1->itemText(0);
      panel1 = dialog->StatusPanel1->text();
      EXPECT_TRUE(dialog->isModal());
      dialog->reject();
    }
    // For a shown dialog this waits for the signal that follows reject; otherwise the signal is
    // already there and the wait returns at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() > 0; }, 20000));
    EXPECT_EQ(finished.count(), 1);
    outcome = finished.first().first().value<UpdateCheckOutcome>();
  }
  // Puts a file where a finished download of 01020305 would lie. The QFile closes on return, so
  // the bytes are complete before the next Check looks at them.
  void WriteReadyFile(const QByteArray& bytes) {
    ASSERT_FALSE(UpdateFolder(true).isEmpty());
    QFile f(InstallerPathForCode(QStringLiteral("01020305")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }

  TestCertificates certs;
  QTemporaryDir dir;
  QByteArray savedCache;
  std::unique_ptr<SettingsStore> store;
  std::unique_ptr<HttpsTestServer> server;
  QByteArray installer;
  UpdateConfig config;
  bool connected = true;
  // Declared before the dialog and so destroyed after it. SetUp does not clear the recorded
  // messages.
  RecordingMessageBoxes boxes;
  CollectingLog log;
  std::unique_ptr<TfrmAutoUpdt> dialog;
  bool shown = false;
  QString text, button, item0, panel1;
  UpdateCheckOutcome outcome = UpdateCheckOutcome::Completed;
};

TEST_F(AutoUpdtTest, NewerInstallerIsOffered) {
  Check();
  EXPECT_EQ(Shell().UpdateStatus, 3);
  EXPECT_TRUE(shown);
  EXPECT_EQ(text, QStringLiteral("A new version is available."));
  EXPECT_EQ(button, QStringLiteral("Download"));
  EXPECT_EQ(Shell().InstallerPath, InstallerPathForCode(QStringLiteral("01020305")));
  EXPECT_EQ(Shell().InstallerDigest, Sha(installer));
  EXPECT_EQ(outcome, UpdateCheckOutcome::Completed);
  // The version page's headers, and the probe's agent is the program's name.
  const QByteArray head = server->LastRequestHead(kPage).toLower();
  // The request head was lowercased, so these comparisons do not depend on the case of header
  // names or values.
  EXPECT_TRUE(head.contains("accept: text/html, */*"));
  EXPECT_TRUE(head.contains("user-agent: mozilla/3.0 (compatible; indy library)"));
  const QByteArray probe = server->LastRequestHead(kInstaller).toLower();
  // The line end in the pattern makes sure that nothing follows the name in the agent header.
  EXPECT_TRUE(probe.contains("user-agent: dialogs_tests\r\n")) << probe.toStdString();
  EXPECT_TRUE(boxes.messages.isEmpty());
}

TEST_F(AutoUpdtTest, ReadyInstallerThatVerifiesIsStatus2) {
  // Status 2 needs both halves: the stored code equal to the offered one, and a file whose bytes
  // match the published digest.
  store->WriteString(keys::kMain, keys::kAPCV, "01020305");
  WriteReadyFile(installer);
  Check();
  EXPECT_EQ(Shell().UpdateStatus, 2);
  EXPECT_TRUE(shown);
  EXPECT_EQ(text, QStringLiteral("The download is complete."));
  EXPECT_EQ(item0, QStringLiteral("Install Now."));
  EXPECT_EQ(button, QStringLiteral("Update"));
  EXPECT_EQ(panel1, QStringLiteral("Download completed"));
}

TEST_F(AutoUpdtTest, ReadyFileThatDiffersOrOtherApcvIsStatus3) {
  // The first row has the right code but wrong bytes. The others have no file and a code that does
  // not match: the local one, a higher one, a path, seven digits and nine digits.
  const struct {
    const char* apcv;
    bool writeBad;
  } rows[] = {{"01020305", true}, {"01020304", false}, {"99999999", false},
              {"../../x", false}, {"1234567", false},  {"012345678", false}};
  for (const auto& row : rows) {
    store->WriteString(keys::kMain, keys::kAPCV, row.apcv);
    if (row.writeBad) WriteReadyFile("tampered");
    Check();
    EXPECT_EQ(Shell().UpdateStatus, 3) << row.apcv;
    EXPECT_TRUE(shown) << row.apcv;
    // In the first row this shows that the check removed the bad file; in the later rows, that a
    // wrong code does not bring one into being.
    EXPECT_FALSE(QFile::exists(InstallerPathForCode(QStringLiteral("01020305")))) << row.apcv;
  }
}

TEST_F(AutoUpdtTest, OutcomesWithoutTheDialog) {
  const QString otherCa = certs.otherCaFile;
  const struct {
    const char* name;
    std::function<void(AutoUpdtTest&)> arrange;
    // In these rows 1 means that the version page could not be fetched, and 0 that an answer came
    // but led to no offer.
    int status;
    UpdateCheckOutcome outcome;
    bool message;
    // 0 means that the check ended before it asked for the installer, 1 that the probe went out
    // and the check stopped after it.
    int installerRequests;
  } rows[] = {
      {"not newer", [](AutoUpdtTest& t) { t.server->SetRoute(kPage, Route(200, "Glimora_VestaZide-01020304.run")); }, 0,
       UpdateCheckOutcome::Completed, false, 0},
      {"installer 404", [](AutoUpdtTest& t) { t.server->SetRoute(kInstaller, Route(404, "gone")); }, 0,
       UpdateCheckOutcome::Completed, false, 1},
      {"disconnected", [](AutoUpdtTest& t) { t.connected = false; }, 1, UpdateCheckOutcome::Completed, false, 0},
      {"page 500", [](AutoUpdtTest& t) { t.server->SetRoute(kPage, Route(500, "oops")); }, 1,
       UpdateCheckOutcome::Completed, false, 0},
      {"untrusted certificate", [otherCa](AutoUpdtTest& t) { t.config.caFile = otherCa; }, 1,
       UpdateCheckOutcome::Completed, false, 0},
      {"answer not understood",
       [](AutoUpdtTest& t) { t.server->SetRoute(kPage, Route(200, "../../x/Glimora_VestaZide-01020305.run")); }, 0,
       UpdateCheckOutcome::NotUnderstood, true, 0},
      {"no marker", [](AutoUpdtTest& t) { t.server->SetRoute(kPage, Route(200, "setup.run")); }, 0,
       UpdateCheckOutcome::NotUnderstood, true, 0},
      {"sha256 missing", [](AutoUpdtTest& t) { t.server->SetRoute(kInstaller + ".sha256", Route(404, "")); }, 0,
       UpdateCheckOutcome::NotUnderstood, true, 1},
      {"sha256 malformed",
       [](AutoUpdtTest& t) { t.server->SetRoute(kInstaller + ".sha256", Route(200, "not a digest")); }, 0,
       UpdateCheckOutcome::NotUnderstood, true, 1},
      {"ca file without certificates",
       [](AutoUpdtTest& t) { t.config.caFile = t.dir.filePath(QStringLiteral("s.conf")); }, 1,
       UpdateCheckOutcome::Completed, false, 0},
  };
  // Each row gets a new server, so the request counts start at 0. The row's change comes after
  // SetUp, which would otherwise overwrite it.
  for (const auto& row : rows) {
    TearDown();
    SetUp();
    row.arrange(*this);
    Check();
    EXPECT_EQ(Shell().UpdateStatus, row.status) << row.name;
    EXPECT_FALSE(shown) << row.name;
    EXPECT_EQ(outcome, row.outcome) << row.name;
    // Compared with the flag in both directions: the box has to appear for an answer not
    // understood and stay away for the other outcomes.
    EXPECT_EQ(boxes.messages.contains(QStringLiteral("Update server answer not understood.")), row.message) << row.name;
    EXPECT_EQ(server->Requests(kInstaller), row.installerRequests) << row.name;
    EXPECT_TRUE(Shell().InstallerPath.isEmpty()) << row.name;
    // SetUp leaves the boxes alone, so a message kept here would count for the next row.
    boxes.messages.clear();
  }
}

TEST_F(AutoUpdtTest, PlainHttpAddressSendsNothing) {
  // A bare listener without TLS; port 0 lets the system choose a free one. Any connection attempt
  // would show up as pending.
  QTcpServer plain;
  ASSERT_TRUE(plain.listen(QHostAddress::LocalHost, 0));
  config.baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(plain.serverPort());
  Check();
  EXPECT_EQ(Shell().UpdateStatus, 1);
  EXPECT_FALSE(shown);
  // Gives the event loop time to take in a connection, so that the check below does not pass
  // merely because none was processed yet.
  QTest::qWait(50);
  EXPECT_FALSE(plain.hasPendingConnections());
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines.back(), "Update server address refused: " + config.baseUrl.toStdString());
}

TEST_F(AutoUpdtTest, AddressAndCaFileFromTheSettingsStore) {
  store->WriteString(keys::kUpdate, keys::kBaseUrl, server->BaseUrl().toStdString());
  store->WriteString(keys::kUpdate, keys::kCaFile, certs.caFile.toStdString());
  UpdateConfig loaded = LoadUpdateConfig(*store);
  EXPECT_EQ(loaded.baseUrl, server->BaseUrl());
  // The probe is set by hand, so the result does not depend on the network of the machine running
  // the test.
  loaded.connectedProbe = [] { return true; };
  config = loaded;
  Check();
  EXPECT_EQ(Shell().UpdateStatus, 3);
  EXPECT_TRUE(shown);
}

TEST_F(AutoUpdtTest, IntervalChoiceWritesAndCloses) {
  const struct {
    std::optional<int> stored;
    int item;
    int mode;
  } reads[] = {{0, 3, 0}, {1, 0, 1}, {7, 1, 7}, {30, 2, 30}, {5, 0, 1}, {std::nullopt, 0, 1}};
  // The intervals 0, 1, 7 and 30 select items 3, 0, 1 and 2. An unlisted 5 and a missing value
  // both fall back to item 0, mode 1. The missing case deletes the key, or the 5 of the row before
  // would still be read.
  for (const auto& row : reads) {
    if (row.stored)
      store->WriteInteger(keys::kMain, keys::kAutoUpdate, *row.stored);
    else
      store->DeleteValue(keys::kMain, keys::kAutoUpdate);
    TfrmAutoUpdt d(*store, config);
    d.FormShow();
    EXPECT_EQ(d.RzComboBox1->currentIndex(), row.item);
    EXPECT_EQ(Shell().AutoUpdateMode, row.mode);
  }
  store->WriteInteger(keys::kMain, keys::kAutoUpdate, 1);
  dialog = std::make_unique<TfrmAutoUpdt>(*store, config);
  QSignalSpy finished(dialog.get(), &TfrmAutoUpdt::checkFinished);
  dialog->StartCheck();
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isVisible(); }, 20000));
  dialog->RzComboBox1->setCurrentIndex(2);
  // Setting the index from code does not emit activated, which Qt keeps for a choice by the user,
  // so the test emits it itself.
  emit dialog->RzComboBox1->activated(2);
  // With the interval changed from 1 to 30, the press saves and closes instead of downloading; the
  // absent APCV and the single installer request below confirm it.
  QTest::mouseClick(dialog->btnDl, Qt::LeftButton);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(store->ReadInteger(keys::kMain, keys::kAutoUpdate), 30);
  EXPECT_EQ(Shell().AutoUpdateSetting, 30);
  EXPECT_FALSE(store->ValueExists(keys::kMain, keys::kAPCV));
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 5000));
  EXPECT_EQ(server->Requests(kInstaller), 1);  // only the probe
}

TEST_F(AutoUpdtTest, DownloadToCompletionThenCloseAndInstall) {
  // The interval stays as stored, so the press on the button starts the download.
  store->WriteInteger(keys::kMain, keys::kAutoUpdate, 1);
  dialog = std::make_unique<TfrmAutoUpdt>(*store, config);
  QSignalSpy finished(dialog.get(), &TfrmAutoUpdt::checkFinished);
  dialog->StartCheck();
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isVisible(); }, 20000));
  QTest::mouseClick(dialog->btnDl, Qt::LeftButton);
  // During the download APCV holds the local code; the new code is written only on completion, so
  // an unfinished file is not recorded as ready.
  EXPECT_EQ(store->ReadString(keys::kMain, keys::kAPCV), std::optional<std::string>("01020304"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Shell().UpdateStatus == 2; }, 20000));
  EXPECT_EQ(dialog->btnDl->text(), QStringLiteral("Update"));
  EXPECT_EQ(dialog->lblInform->text(), QStringLiteral("The download is complete."));
  EXPECT_EQ(store->ReadString(keys::kMain, keys::kAPCV), std::optional<std::string>("01020305"));
  QFile f(Shell().InstallerPath);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), installer);
  // The answer has to be set before the click, since the question is asked and answered inside it.
  boxes.answer = MsgAnswer::Yes;
  QTest::mouseClick(dialog->btnDl, Qt::LeftButton);
  EXPECT_EQ(boxes.questions.last(), QStringLiteral("Close and Install"));
  EXPECT_TRUE(Shell().CloseAndStartUpdate);
  EXPECT_FALSE(dialog->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 5000));
}

// A download that fails (the served bytes no longer match the published
// SHA-256) offers the download again: the box, "File Error!", the bar back at
// 0, the status-3 texts, "APCV" still the local code, and no file.
TEST_F(AutoUpdtTest, FailedDownloadOffersTheDownloadAgain) {
  store->WriteInteger(keys::kMain, keys::kAutoUpdate, 1);
  dialog = std::make_unique<TfrmAutoUpdt>(*store, config);
  dialog->StartCheck();
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isVisible(); }, 20000));
  const QString offer = dialog->lblInform->text();
  // Swapped after the check has fetched the digest, so the download itself succeeds over the
  // network but its bytes no longer match.
  server->SetRoute(kInstaller, Route(200, "#!/bin/sh\necho tampered\n"));
  QTest::mouseClick(dialog->btnDl, Qt::LeftButton);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return boxes.messages.contains(QStringLiteral("Error in file download.")); }, 20000));
  EXPECT_EQ(dialog->StatusPanel1->text(), QStringLiteral("File Error!"));
  EXPECT_EQ(dialog->pgbDL->value(), 0);
  EXPECT_EQ(dialog->btnDl->text(), QStringLiteral("Download"));
  EXPECT_TRUE(dialog->btnDl->isEnabled());
  EXPECT_EQ(dialog->lblInform->text(), offer);
  EXPECT_EQ(Shell().UpdateStatus, 3);
  EXPECT_EQ(store->ReadString(keys::kMain, keys::kAPCV), std::optional<std::string>("01020304"));
  EXPECT_FALSE(QFile::exists(Shell().InstallerPath));
  EXPECT_FALSE(dialog->Downloading());
  dialog->reject();
}

TEST_F(AutoUpdtTest, PressDuringDownloadAsksAndYesCancels) {
  store->WriteInteger(keys::kMain, keys::kAutoUpdate, 1);
  TestRoute slow = Route(200, installer + QByteArray(200000, 'x'));
  // The server sends 10 bytes and then rests for 1.5 seconds, which leaves time to press the
  // button while the download is running.
  slow.pauseAfterBytes = 10;
  slow.pauseMs = 1500;
  server->SetRoute(kInstaller, slow);
  // The digest has to fit the longer body, or the download would fail for another reason than the
  // cancel.
  server->SetRoute(kInstaller + ".sha256", Route(200, Sha(slow.body)));
  // Far above the pause, so that the pause is not taken for a stalled transfer.
  config.stallSeconds = 1000;
  dialog = std::make_unique<TfrmAutoUpdt>(*store, config);
  dialog->StartCheck();
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isVisible(); }, 20000));
  QTest::mouseClick(dialog->btnDl, Qt::LeftButton);
  ASSERT_TRUE(dialog->Downloading());
  boxes.answer = MsgAnswer::No;
  QTest::mouseClick(dialog->btnDl, Qt::LeftButton);
  EXPECT_EQ(boxes.questions.last(), QStringLiteral("Stop Dowload and Update ?"));
  EXPECT_TRUE(dialog->Downloading());
  boxes.answer = MsgAnswer::Yes;
  QTest::mouseClick(dialog->btnDl, Qt::LeftButton);
  EXPECT_TRUE(Shell().DownloadCancelled);
  // After Yes the button stays disabled until the worker has stopped, which keeps a second
  // download from starting beside the first.
  EXPECT_FALSE(dialog->btnDl->isEnabled());
  EXPECT_EQ(dialog->btnDl->text(), QStringLiteral("Download"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->btnDl->isEnabled(); }, 20000));
  EXPECT_EQ(dialog->lblInform->text(), QStringLiteral("Do you want to cancel the download?"));
  EXPECT_EQ(dialog->StatusPanel1->text(), QStringLiteral("Cancel Download"));
  // Esc during a download asks the same question; closing with Yes, then
  // deleting the dialog, leaves the worker to end on its own.
  QTest::mouseClick(dialog->btnDl, Qt::LeftButton);
  ASSERT_TRUE(dialog->Downloading());
  // The QPointer turns null when the worker is deleted, so its end can be observed after the
  // dialog is gone.
  QPointer<TQupHTTPMD5Downloader> worker = dialog->Downloader();
  boxes.answer = MsgAnswer::No;
  QTest::keyClick(dialog.get(), Qt::Key_Escape);
  EXPECT_TRUE(dialog->isVisible());
  boxes.answer = MsgAnswer::Yes;
  QTest::keyClick(dialog.get(), Qt::Key_Escape);
  EXPECT_FALSE(dialog->isVisible());
  dialog.reset();
  ASSERT_TRUE(QTest::qWaitFor([&] { return worker.isNull(); }, 20000));
  QFile logFile(QString::fromStdString(WritableDataPath("log.txt")));
  ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
  // Trimming removes the final newline, without which the last piece of the split would be empty.
  // The closing line shows that the worker finished its log without the dialog.
  EXPECT_TRUE(logFile.readAll().trimmed().split('\n').last().contains("Log finish on"));
}

}  // namespace
}  // namespace vz::testing
