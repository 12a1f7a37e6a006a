// The update timer (old installers, the reminder interval, the check and
// what follows it) and the small Help and View menu commands, on the real
// window with a scripted check, clock and update folder.

#include <sys/stat.h>

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QUrl>

#include "mainwindow/form1_fixture.h"
#include "platform/deployment.h"
#include "platform/file_version.h"
#include "platform/settings_keys.h"
#include "platform/update_folder.h"
#include "platform/update_schedule.h"

namespace vz::testing {
namespace {

// The fixture replaces the clock, the program version and the check itself, so nothing here
// depends on the real date or a network. A started check only leaves its continuation in pending;
// EndCheck() sets the status in the shell state, calls the continuation and waits for the queued
// remainder. What the window did is then read from the stored date, the message boxes, the files
// in the update folder or the caught URLs. Values that the start-up tick should see must be stored
// before Start(). All dates in the tables are measured from this day.
const QDate kToday(2026, 12, 16);

// The date is stored as binary, so expectations are compared byte for byte, including any zero
// byte inside the string.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Catches the URLs that the window hands to the desktop.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  UrlCatcher() {
    // Qt calls the handler by slot name, which is why the class needs Q_OBJECT and the moc include
    // at the end of the file.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
  }
  // Qt keeps the registration until it is removed, so a catcher left registered would be called
  // after its destruction.
  ~UrlCatcher() override {
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  }
  QList<QUrl> urls;
 public slots:
  void open(const QUrl& url) { urls << url; }
};

class UpdateTest : public Form1Test {
 protected:
  void SetUp() override {
    Form1Test::SetUp();
    QCoreApplication::setOrganizationName(QStringLiteral("Marvane"));
    QCoreApplication::setApplicationName(QStringLiteral("GlimoraVestaZide"));
    SetUpdateClockForTest([] { return kToday; });
    SetFileVersionStringForTest(QStringLiteral("0.1.0.0"));
    // The scripted check: counts its starts and keeps the continuation, so a
    // test decides when and how each check ends.
    TForm1::SetUpdateCheckStarter([this](TForm1&, std::function<void(UpdateCheckOutcome)> done) {
      ++checks;
      // Until this is called the window counts the check as running.
      pending = std::move(done);
    });
  }
  // These replacements are static and outlast the test. The check starter also captures this
  // fixture, so leaving it in place would keep a pointer to a destroyed object.
  void TearDown() override {
    Form1Test::TearDown();
    TForm1::SetUpdateCheckStarter({});
    SetUpdateClockForTest({});
    SetFileVersionStringForTest(std::nullopt);
    TForm1::SetHelpPagePathForTest(std::nullopt);
    SetWebsiteUrlForTest(std::nullopt);
  }
  // Ends the running check with these results and lets the continuation run.
  void EndCheck(int status, UpdateCheckOutcome outcome = UpdateCheckOutcome::Completed) {
    ASSERT_TRUE(pending);
    // The status travels through the shell state, not as an argument, so it must be set before the
    // continuation runs.
    Shell().UpdateStatus = status;
    // Taken out of the member before the call, so a check started from inside it could store its
    // own continuation. A moved-from function has no guaranteed state, hence the explicit nullptr.
    auto done = std::move(pending);
    pending = nullptr;
    done(outcome);
    EXPECT_TRUE(form->UpdateCheckRunning());  // queued, never run inside the call
    ASSERT_TRUE(QTest::qWaitFor([this] { return !form->UpdateCheckRunning(); }, 5000));
  }
  // One tick of the update timer, as the menu command arms it.
  void Tick() {
    // The wait runs the event loop until the timer is off again, so the caller can look at the
    // results of the tick straight away.
    form->tmrCheckUpdate->start();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !form->tmrCheckUpdate->isActive(); }, 5000));
  }
  // An empty optional means that no binary value could be read.
  std::optional<std::vector<uint8_t>> Ltv() const { return store->ReadBinary(keys::kMain, keys::kLTV); }
  void SetLtv(const std::string& text) { store->WriteBinary(keys::kMain, keys::kLTV, Bytes(text)); }

  int checks = 0;
  std::function<void(UpdateCheckOutcome)> pending;
};

TEST_F(UpdateTest, FirstStartStampsTodayAndRunsNoCheck) {
  Start();
  // The date is stamped by the timer after the start, not by Start() itself, so the test has to
  // wait for it.
  ASSERT_TRUE(QTest::qWaitFor([this] { return Ltv().has_value(); }, 5000));
  EXPECT_EQ(*Ltv(), Bytes("0/16/12/2026"));
  EXPECT_EQ(checks, 0);
  EXPECT_FALSE(form->UpdateCheckRunning());
}

TEST_F(UpdateTest, DueDecisionFollowsTheStoredIntervalAndDate) {
  store->WriteInteger(keys::kMain, keys::kAutoUpdate, 0);  // no automatic tick while the table runs
  Start();
  const struct {
    std::optional<std::string> autoUpdate;  // nullopt: missing
    std::optional<std::string> ltv;         // nullopt: missing; "text:" prefix: stored as text
    // The distance to today counts in both directions. With interval 7, 13 December is 3 days back
    // and not due, 9 December is exactly 7 and due, 19 December is 3 days ahead and not due, and
    // 30 December is 14 ahead and due. With 30, 17 November is 29 days back and 15 November is 31.
    // A missing or unreadable date is due, unless the interval is 0.
    bool due;
    // Only 0, 1, 7 and 30 come through unchanged in these rows; 5, "abc" and a missing value all
    // become 1.
    int32_t mode;
  } rows[] = {
      {"7", "0/13/12/2026", false, 7},         {"7", "0/09/12/2026", true, 7},
      {"7", "0/06/12/2026", true, 7},          {"7", "0/30/12/2026", true, 7},
      {"7", "0/19/12/2026", false, 7},         {"30", "0/17/11/2026", false, 30},
      {"30", "0/15/11/2026", true, 30},        {"1", "0/15/12/2026", true, 1},
      {"1", "0/16/12/2026", false, 1},         {"5", "0/15/12/2026", true, 1},
      {"abc", "0/16/12/2026", false, 1},       {"0", "0/01/01/2000", false, 0},
      {std::nullopt, "0/15/12/2026", true, 1}, {"7", std::nullopt, true, 7},
      {"7", "0/xx/12/2026", true, 7},          {"7", "0/", true, 7},
      {"30", "text:0/16/12/2026", true, 30},
  };
  for (const auto& row : rows) {
    if (row.autoUpdate)
      store->WriteString(keys::kMain, keys::kAutoUpdate, *row.autoUpdate);
    else
      store->DeleteValue(keys::kMain, keys::kAutoUpdate);
    if (!row.ltv)
      store->DeleteValue(keys::kMain, keys::kLTV);
    else if (row.ltv->rfind("text:", 0) == 0)
      store->WriteString(keys::kMain, keys::kLTV, row.ltv->substr(5));
    else
      SetLtv(*row.ltv);
    // A value no row expects, so a match proves that the call below wrote the mode.
    Shell().AutoUpdateMode = -5;
    const std::string name = row.autoUpdate.value_or("missing") + " / " + row.ltv.value_or("missing");
    EXPECT_EQ(form->IsUpdateCheckDue(), row.due) << name;
    EXPECT_EQ(Shell().AutoUpdateMode, row.mode) << name;
  }
}

TEST_F(UpdateTest, TickRewritesMissingZeroAndDamagedDatesOnlyAndSweepsOldInstallers) {
  store->WriteInteger(keys::kMain, keys::kAutoUpdate, 0);
  Start();
  const QString folder = UpdateFolder(true);
  ASSERT_FALSE(folder.isEmpty());
  for (const char* name : {"00010000.run", "00009999.run", "00010001.run"}) {
    QFile f(QDir(folder).filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  const struct {
    // The row with a zero byte needs its explicit length of 12, because a plain literal would end
    // at that byte and give an empty string.
    std::optional<std::string> stored;  // nullopt: missing; "text:": stored as text
    std::string after;
  } rows[] = {
      {std::nullopt, "0/16/12/2026"},
      {std::string("\0/01/01/2026", 12), "0/16/12/2026"},
      {"0/xx/12/2026", "0/16/12/2026"},
      {"0/", "0/16/12/2026"},
      {"", "0/16/12/2026"},
      {"text:0/01/12/2026", "0/16/12/2026"},
      {"0/10/12/2026", "0/10/12/2026"},  // a valid date survives
      {"0/1/2/2020", "0/1/2/2020"},
  };
  for (const auto& row : rows) {
    if (!row.stored)
      store->DeleteValue(keys::kMain, keys::kLTV);
    else if (row.stored->rfind("text:", 0) == 0)
      store->WriteString(keys::kMain, keys::kLTV, row.stored->substr(5));
    else
      SetLtv(*row.stored);
    Tick();
    // Must stop the test when the value is absent, since the next line dereferences it.
    ASSERT_TRUE(Ltv().has_value());
    EXPECT_EQ(*Ltv(), Bytes(row.after)) << row.stored.value_or("missing");
  }
  EXPECT_TRUE(boxes.errors.isEmpty());
  EXPECT_FALSE(QFile::exists(QDir(folder).filePath(QStringLiteral("00010000.run"))));
  EXPECT_FALSE(QFile::exists(QDir(folder).filePath(QStringLiteral("00009999.run"))));
  EXPECT_TRUE(QFile::exists(QDir(folder).filePath(QStringLiteral("00010001.run"))));
  // A damaged date means no automatic check at that start.
  EXPECT_EQ(checks, 0);
}

TEST_F(UpdateTest, ManualCheckReportsItsResultAndStampsAnExistingDate) {
  store->WriteInteger(keys::kMain, keys::kAutoUpdate, 0);  // a manual check runs whatever this holds
  Start();
  SetLtv("0/10/12/2026");

  form->Checkforupdate1->trigger();
  // The menu command only arms the timer; the check starts on the tick.
  ASSERT_TRUE(QTest::qWaitFor([this] { return checks == 1; }, 5000));
  EndCheck(1);
  EXPECT_EQ(boxes.messages, QStringList{QStringLiteral("No Internet Connection.")});
  // A failed connection leaves the old date, so the reminder stays as due as it was.
  EXPECT_EQ(*Ltv(), Bytes("0/10/12/2026"));
  EXPECT_FALSE(Shell().ManualUpdateCheck);

  form->Checkforupdate1->trigger();
  ASSERT_TRUE(QTest::qWaitFor([this] { return checks == 2; }, 5000));
  EndCheck(0);
  EXPECT_EQ(boxes.messages.last(), QStringLiteral("Program Already Lastest Version."));
  // A completed check with status 0 moves the date to today.
  EXPECT_EQ(*Ltv(), Bytes("0/16/12/2026"));

  // A date that is gone when the check ends is not written back.
  form->Checkforupdate1->trigger();
  ASSERT_TRUE(QTest::qWaitFor([this] { return checks == 3; }, 5000));
  // Deleted while the check is still running, which is the moment the stamp must allow for.
  store->DeleteValue(keys::kMain, keys::kLTV);
  EndCheck(0);
  // The result is still reported, although no date is written.
  EXPECT_EQ(boxes.messages.size(), 3);
  EXPECT_FALSE(Ltv().has_value());

  // Status 2 and 3: the updater's dialog has spoken.
  for (int status : {2, 3}) {
    form->Checkforupdate1->trigger();
    // Three checks have run already, so status 2 is the fourth (2 + 2) and status 3 the fifth (2 +
    // 3).
    ASSERT_TRUE(QTest::qWaitFor([&] { return checks == 2 + status; }, 5000));
    EndCheck(status);
  }
  EXPECT_EQ(boxes.messages.size(), 3);
}

TEST_F(UpdateTest, DefaultCheckWithoutAServerAddressCannotConnect) {
  Start();
  // An empty function removes the scripted starter, so the click below runs the window's own
  // default check.
  TForm1::SetUpdateCheckStarter({});
  form->Checkforupdate1->trigger();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !boxes.messages.isEmpty(); }, 5000));
  EXPECT_EQ(boxes.messages, QStringList{QStringLiteral("No Internet Connection.")});
  EXPECT_FALSE(form->UpdateCheckRunning());
}

TEST_F(UpdateTest, OnlyOneCheckRunsAndAClickMeanwhileGetsItsMessage) {
  store->WriteInteger(keys::kMain, keys::kAutoUpdate, 1);
  SetLtv("0/15/12/2026");  // due: the start-up tick checks
  Start();
  ASSERT_TRUE(QTest::qWaitFor([this] { return checks == 1; }, 5000));
  // This check came from the timer, so at this point it is not marked as manual.
  EXPECT_FALSE(Shell().ManualUpdateCheck);
  // A click and the hidden button during the check start nothing more.
  form->Checkforupdate1->trigger();
  // The tick armed by the click has to pass first; otherwise the count below could be read before
  // a second check had its chance to start.
  ASSERT_TRUE(QTest::qWaitFor([this] { return !form->tmrCheckUpdate->isActive(); }, 5000));
  emit form->checkupdate->clicked();  // hidden, and off without a picture
  EXPECT_EQ(checks, 1);
  EndCheck(1);
  // Exactly one message: the click joined the running check instead of adding its own.
  EXPECT_EQ(boxes.messages, QStringList{QStringLiteral("No Internet Connection.")});
}

TEST_F(UpdateTest, NotUnderstoodRunsNoneOfTheFollowUpSteps) {
  store->WriteInteger(keys::kMain, keys::kAutoUpdate, 0);
  Start();
  const QString installer = InstallerPathForCode(QStringLiteral("00020000"));
  ASSERT_FALSE(UpdateFolder(true).isEmpty());
  {
    QFile f(installer);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  form->Checkforupdate1->trigger();
  ASSERT_TRUE(QTest::qWaitFor([this] { return checks == 1; }, 5000));
  // Together with status 0 these values would call for a deletion, a close and a message, so each
  // skipped step has something to show.
  Shell().DownloadCancelled = true;
  Shell().InstallerPath = installer;
  Shell().CloseAndStartUpdate = true;
  QSignalSpy closed(form.get(), &TForm1::formClosed);
  EndCheck(0, UpdateCheckOutcome::NotUnderstood);
  EXPECT_TRUE(QFile::exists(installer));
  EXPECT_EQ(closed.count(), 0);
  EXPECT_TRUE(boxes.messages.isEmpty());
  // Cleared by hand so that the close request does not stay behind in the shell state.
  Shell().CloseAndStartUpdate = false;
}

TEST_F(UpdateTest, CancelledDownloadIsDeletedOnlyInsideTheUpdateFolder) {
  store->WriteInteger(keys::kMain, keys::kAutoUpdate, 0);
  Start();
  ASSERT_FALSE(UpdateFolder(true).isEmpty());
  // The three files separate the two conditions: right folder and right name, right name in
  // another folder, and right folder with another name.
  const QString inside = InstallerPathForCode(QStringLiteral("00020000"));
  const QString outside = dir.filePath(QStringLiteral("00020000.run"));
  const QString wrongName = QDir(UpdateFolderPath()).filePath(QStringLiteral("notes.txt"));
  for (const QString& path : {inside, outside, wrongName}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  const struct {
    QString path;
    bool deleted;
  } rows[] = {
      {outside, false}, {wrongName, false}, {UpdateFolderPath() + "../updates/00020000.run", false}, {inside, true}};
  // The order matters. The path with ".." leads to the same file as the last row, so that file
  // must survive until the plain path is tried.
  for (const auto& row : rows) {
    // The hidden button (off without a picture): the check without the follow-up.
    emit form->checkupdate->clicked();
    ASSERT_EQ(checks, 1);
    Shell().DownloadCancelled = true;
    Shell().InstallerPath = row.path;
    EndCheck(3);
    EXPECT_TRUE(QFile::exists(row.path)) << "the hidden button deleted " << row.path.toStdString();
    // Back to zero so that each check in the loop can be awaited as the first.
    checks = 0;
    form->Checkforupdate1->trigger();
    ASSERT_TRUE(QTest::qWaitFor([this] { return checks == 1; }, 5000));
    // The cancelled flag and the path set for the hidden button are still in place, so only the
    // way the check was started differs.
    EndCheck(3);
    checks = 0;
    EXPECT_EQ(!QFile::exists(row.path), row.deleted) << row.path.toStdString();
  }
  EXPECT_TRUE(QFile::exists(outside));
  EXPECT_TRUE(boxes.messages.isEmpty());
}

TEST_F(UpdateTest, CloseRequestClosesTheWindowThroughClose) {
  store->WriteInteger(keys::kMain, keys::kAutoUpdate, 0);
  Start();
  form->Checkforupdate1->trigger();
  ASSERT_TRUE(QTest::qWaitFor([this] { return checks == 1; }, 5000));
  Shell().CloseAndStartUpdate = true;
  // With no installer path, only the closing itself is under test.
  Shell().InstallerPath.clear();
  QSignalSpy closed(form.get(), &TForm1::formClosed);
  EndCheck(2);
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(form->isVisible());
  Shell().CloseAndStartUpdate = false;
}

TEST_F(UpdateTest, ContinuationAfterTheWindowIsGoneDoesNothing) {
  store->WriteInteger(keys::kMain, keys::kAutoUpdate, 0);
  Start();
  form->Checkforupdate1->trigger();
  ASSERT_TRUE(QTest::qWaitFor([this] { return checks == 1; }, 5000));
  // Moved into a local so that the continuation outlives the window and can be called after it is
  // gone.
  auto done = std::move(pending);
  form.reset();
  Shell().UpdateStatus = 1;
  done(UpdateCheckOutcome::Completed);
  // The continuation queues its work, so the event loop must turn before the absence of a message
  // means anything.
  QTest::qWait(50);
  EXPECT_TRUE(boxes.messages.isEmpty());
}

TEST_F(UpdateTest, HelpAndTutorialOpenTheHelpPageAsAFileUrl) {
  Start();
  UrlCatcher catcher;
  // The space and the # are deliberate: in a plain URL string the # would start a fragment and cut
  // the path short.
  const QString page = dir.filePath(QStringLiteral("my help #1/help.html"));
  ASSERT_TRUE(QDir().mkpath(QFileInfo(page).path()));
  {
    QFile f(page);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  TForm1::SetHelpPagePathForTest(page);
  form->mnuHelpVx->trigger();
  form->smHelpMovie->trigger();
  ASSERT_EQ(catcher.urls.size(), 2);
  for (const QUrl& url : catcher.urls) {
    EXPECT_EQ(url, QUrl::fromLocalFile(page));
    EXPECT_EQ(url.toLocalFile(), page);
    // An empty fragment shows that the # was encoded as part of the path.
    EXPECT_FALSE(url.hasFragment());
  }
  // F1 reaches the same item.
  QTest::keyClick(form.get(), Qt::Key_F1);
  EXPECT_EQ(catcher.urls.size(), 3);

  // A page that does not exist must give the message and open nothing, so the URL count stays at
  // 3.
  TForm1::SetHelpPagePathForTest(dir.filePath(QStringLiteral("missing/help.html")));
  form->smHelpMovie->trigger();
  EXPECT_EQ(boxes.messages, QStringList{QStringLiteral("Cannot found tutorial movie. : error 31")});
  EXPECT_EQ(catcher.urls.size(), 3);
}

TEST_F(UpdateTest, TheBuiltHelpPageIsLaidOutInTheProgramFolder) {
  // No replacement path is set here, so this is the path the program itself works out.
  const QString page = TForm1::HelpPagePath();
  EXPECT_TRUE(page.endsWith(QStringLiteral("/help/help.html")));
  QFile f(page);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << page.toStdString();
  const QByteArray html = f.readAll();
  EXPECT_TRUE(html.contains("Your first retouch"));
  EXPECT_FALSE(html.contains("<script"));
  EXPECT_FALSE(html.contains("http://"));
}

TEST_F(UpdateTest, WebSiteItemIsShownOnlyForAnHttpsAddress) {
  const struct {
    std::optional<QString> address;
    bool shown;
  } rows[] = {{QString(), false},
              {QStringLiteral("http://marvane.example/"), false},
              {QStringLiteral("file:///etc/passwd"), false},
              {QStringLiteral("https://"), false},
              {QStringLiteral("https://marvane.example/vesta"), true}};
  for (const auto& row : rows) {
    // The old window goes first, so that each row's address is in place before the next window is
    // created.
    form.reset();
    SetWebsiteUrlForTest(row.address);
    Start();
    UrlCatcher catcher;
    EXPECT_EQ(form->mnuGotowebsite->isVisible(), row.shown) << row.address->toStdString();
    form->mnuGotowebsite->trigger();
    if (row.shown) {
      EXPECT_EQ(catcher.urls, QList<QUrl>{QUrl(*row.address)});
    } else {
      EXPECT_TRUE(catcher.urls.isEmpty()) << row.address->toStdString();
    }
  }
}

TEST_F(UpdateTest, WindowCommandsSwitchTheViewCount) {
  Start();
  form->mnuTwoWindows->trigger();
  EXPECT_TRUE(form->mnuTwoWindows->isChecked());
  EXPECT_FALSE(form->mnuOneWindow->isChecked());
  form->mnuOneWindow->trigger();
  EXPECT_TRUE(form->mnuOneWindow->isChecked());
  EXPECT_FALSE(form->mnuTwoWindows->isChecked());
  // TimerCheck stops itself and clears viewSettling.
  form->viewSettling = true;
  // Started with 1 ms to keep the wait short.
  form->TimerCheck->start(1);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !form->TimerCheck->isActive(); }, 5000));
  EXPECT_FALSE(form->viewSettling);
}

}  // namespace
}  // namespace vz::testing

#include "form1_update_test.moc"
