// The installer download over a local HTTPS server with a certificate made
// at test time: the outcomes, the stall restart, cancel and the lifetime of
// the worker. Nothing here reaches the network.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

#include "dialogs/update/qup_downloader.h"
#include "platform/update_folder.h"
#include "support/https_test_server.h"

namespace vz::testing {
namespace {

QByteArray Sha(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(); }

QByteArray Body(qsizetype size) {
  QByteArray b(size, Qt::Uninitialized);
  // The plain pattern i * 7 repeats every 256 bytes; the i / 251 part shifts it, so byte 0 is 0
  // but byte 256 is 1. A block that is lost, doubled or written at the wrong offset therefore
  // changes the comparison and the digest.
  for (qsizetype i = 0; i < size; ++i) b[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return b;
}

TestRoute Route(int status, const QByteArray& body, std::function<void(TestRoute&)> more = {}) {
  TestRoute r;
  r.status = status;
  r.reason = status == 200 ? "OK" : status == 302 ? "Found" : "Not Found";
  r.body = body;
  // The callback runs last, so it can override anything set above, for example declare a length
  // that differs from the body.
  if (more) more(r);
  return r;
}

class DownloadTest : public ::testing::Test {
 protected:
  // The certificates come first because the server needs them, and the client is pointed at their
  // CA file below. The cache variable must be set before the update folder is created and the
  // destination path is taken from it.
  void SetUp() override {
    ASSERT_TRUE(QSslSocket::supportsSsl()) << "no TLS backend: the updater cannot work";
    ASSERT_TRUE(certs.ok) << certs.error.toStdString();
    server = std::make_unique<HttpsTestServer>(certs.serverCert, certs.serverKey);
    ASSERT_TRUE(dir.isValid());
    QCoreApplication::setOrganizationName(QStringLiteral("Marvane"));
    QCoreApplication::setApplicationName(QStringLiteral("GlimoraVestaZide"));
    savedCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", dir.filePath(QStringLiteral("cache")).toLocal8Bit());
    ASSERT_FALSE(UpdateFolder(true).isEmpty());
    destination = InstallerPathForCode(QStringLiteral("01020305"));
    logPath = dir.filePath(QStringLiteral("log.txt"));
    config.caFile = certs.caFile;
    config.stallCheckIntervalMs = 100;
    // A stall "second" lasts 50 ms here, so five of them make 250 ms without data, looked at every
    // 100 ms. The 20 s download limit stays below the 30 s that Run waits, so a download that
    // times out can still report its end.
    config.stallSecondMs = 50;
    config.stallSeconds = 5;
    config.downloadTimeoutMs = 20000;
    config.reportIntervalMs = 100;
  }
  void TearDown() override {
    server.reset();
    qputenv("XDG_CACHE_HOME", savedCache);
  }
  QUrl Url(const QString& path) const { return QUrl(server->BaseUrl() + path); }

  // Runs one download to its end; returns the states reported.
  QList<int> Run(const QString& path, const QByteArray& digest,
                 std::function<void(TQupHTTPMD5Downloader&)> during = {}) {
    // Start(false) leaves the downloader with its caller, so it is deleted here by hand. That
    // happens before states goes out of scope, because the report handler writes to that local by
    // reference.
    auto* d = new TQupHTTPMD5Downloader;
    QList<int> states;
    QObject::connect(d, &TQupHTTPMD5Downloader::report, d, [&](const DownloadSnapshot& s) {
      states << s.state;
      last = s;
    });
    // The spy is attached before Start so that a quick end cannot be missed.
    QSignalSpy ended(d, &TQupHTTPMD5Downloader::ended);
    d->Setup(Url(path), digest, logPath, destination, config);
    d->Start(false);
    if (during) during(*d);
    // wait looks for a further signal; the count covers an end that was already delivered while
    // during was running the event loop.
    EXPECT_TRUE(ended.wait(30000) || ended.count() > 0);
    delete d;
    return states;
  }
  QStringList LogLines() const {
    QFile f(logPath);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList lines;
    for (const QByteArray& line : f.readAll().split('\n')) {
      // Lines end in LF and CR, so after splitting at LF each line but the first begins with the
      // CR of the one before.
      const QByteArray text = line.startsWith('\r') ? line.mid(1) : line;
      // The stamp "[dd-mm-yyyy hh:mm:ss] " is 22 characters long and is cut off. Anything not
      // longer than that, such as the lone CR at the end of the file, is dropped.
      if (text.size() > 22) lines << QString::fromUtf8(text.mid(22));
    }
    return lines;
  }
  QStringList FolderEntries() const {
    // Hidden entries are included so that a leftover partial file would be seen even if its name
    // starts with a dot.
    return QDir(UpdateFolderPath()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
  }

  TestCertificates certs;
  std::unique_ptr<HttpsTestServer> server;
  QTemporaryDir dir;
  QByteArray savedCache;
  QString destination, logPath;
  UpdateConfig config;
  // The newest snapshot, refreshed by Run's report handler. A during callback can poll it, as the
  // event loop delivers the reports while it waits.
  DownloadSnapshot last;
};

TEST_F(DownloadTest, OutcomesCommitOnlyAVerifiedFile) {
  const QByteArray body = Body(300000);
  // State 2 is a committed download and 4 a failed one. The row without a length can hit its limit
  // just by counting the bytes that arrive, since nothing is declared in advance. A null failure
  // text means that the state and the empty folder are checked but not the wording.
  const struct {
    const char* name;
    TestRoute route;
    QByteArray digest;
    int64_t limit;
    int state;
    const char* failure;
  } rows[] = {
      {"success", Route(200, body), Sha(body), 1 << 30, 2, ""},
      {"cut short", Route(200, body.left(1000), [](TestRoute& r) { r.declaredLength = 2000; }), Sha(body), 1 << 30, 4,
       "received 1000 of 2000 bytes"},
      {"404", Route(404, "no such file"), Sha(body), 1 << 30, 4, "HTTP status 404"},
      {"wrong sha", Route(200, body), Sha("other"), 1 << 30, 4, "SHA-256 mismatch"},
      {"length above the limit", Route(200, body), Sha(body), 1000, 4, "size limit exceeded"},
      {"no length, passes the limit", Route(200, body, [](TestRoute& r) { r.contentLength = false; }), Sha(body), 1000,
       4, "size limit exceeded"},
      {"302 to http",
       Route(302, "",
             [](TestRoute& r) {
               r.headers = {{"Location", "http://127.0.0.1:9/x.run"}};
             }),
       Sha(body), 1 << 30, 4, nullptr},
  };
  for (const auto& row : rows) {
    server->SetRoute(QStringLiteral("/i.run"), row.route);
    config.maxInstallerBytes = row.limit;
    const QList<int> states = Run(QStringLiteral("/i.run"), row.digest);
    ASSERT_FALSE(states.isEmpty()) << row.name;
    EXPECT_EQ(states.last(), row.state) << row.name;
    // The final state must be reported exactly once, not repeated by a late progress report.
    EXPECT_EQ(states.count(row.state), 1) << row.name;
    const QStringList log = LogLines();
    ASSERT_GE(log.size(), 3) << row.name;
    EXPECT_TRUE(log.first().startsWith(QStringLiteral("Log start on "))) << row.name;
    EXPECT_TRUE(log.last().startsWith(QStringLiteral("Log finish on "))) << row.name;
    EXPECT_TRUE(log.contains(QStringLiteral("Download start."))) << row.name;
    if (row.state == 2) {
      QFile f(destination);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << row.name;
      EXPECT_EQ(f.readAll(), body);
      struct stat st {};
      ASSERT_EQ(::stat(QFile::encodeName(destination).constData(), &st), 0);
      // Exactly 0700: the owner can run the installer and nobody else can read or replace it.
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      EXPECT_TRUE(log.contains(QStringLiteral("Download succesfully completed.")));
      EXPECT_EQ(FolderEntries(), QStringList{QStringLiteral("01020305.run")});
      // The file is removed because the rows after this one expect an empty folder, and a leftover
      // would look like a failed download that was kept.
      QFile::remove(destination);
    } else {
      EXPECT_FALSE(log.contains(QStringLiteral("Download succesfully completed."))) << row.name;
      if (row.failure) {
        EXPECT_TRUE(log.contains(QStringLiteral("Download failed: ") + QString::fromLatin1(row.failure)))
            << row.name << "\n"
            << log.join('\n').toStdString();
      }
      EXPECT_TRUE(FolderEntries().isEmpty()) << row.name << ": " << FolderEntries().join(' ').toStdString();
    }
  }
}

TEST_F(DownloadTest, StallRestartsFromByteZero) {
  const QByteArray body = Body(200000);
  TestRoute route = Route(200, body);
  route.pauseAfterBytes = 50000;
  route.pauseMs = 3000;  // far beyond 5 "seconds" of 50 ms
  // The second request has to run through, or the download would stall again after its restart.
  route.pauseOnFirstRequestOnly = true;
  server->SetRoute(QStringLiteral("/i.run"), route);
  const QList<int> states = Run(QStringLiteral("/i.run"), Sha(body));
  EXPECT_EQ(states.last(), 2);
  EXPECT_EQ(server->Requests(QStringLiteral("/i.run")), 2);
  QFile f(destination);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // Equality shows that the 50000 bytes of the first attempt were thrown away: kept in front of
  // the second body, they would make the file longer and break its digest.
  EXPECT_EQ(f.readAll(), body);
  const QStringList log = LogLines();
  const qsizetype stall = log.indexOf(QStringLiteral("Download stall detected. Aborting..."));
  ASSERT_GE(stall, 0) << log.join('\n').toStdString();
  // Guards the three lines read by index below. Their order is the point: the abort has to finish,
  // with its network error logged, before the new start.
  ASSERT_LT(stall + 3, log.size());
  EXPECT_EQ(log[stall + 1], QStringLiteral("Aborted"));
  EXPECT_TRUE(log[stall + 2].startsWith(QStringLiteral("QNetworkReply::OperationCanceledError: ")))
      << log[stall + 2].toStdString();
  EXPECT_EQ(log[stall + 3], QStringLiteral("Download start."));
}

TEST_F(DownloadTest, CancelMidTransferReportsCancelledOnce) {
  const QByteArray body = Body(200000);
  TestRoute route = Route(200, body);
  route.pauseAfterBytes = 50000;
  route.pauseMs = 2000;
  server->SetRoute(QStringLiteral("/i.run"), route);
  // 1000 x 50 ms is 50 s, so the 2 s pause is not taken for a stall and the cancel is what ends
  // the download.
  config.stallSeconds = 1000;
  const QList<int> states = Run(QStringLiteral("/i.run"), Sha(body), [&](TQupHTTPMD5Downloader& d) {
    // Waiting for the first bytes puts the cancel into the middle of the transfer, and the pause
    // after 50000 bytes keeps it open meanwhile. A failed ASSERT leaves just this lambda, after
    // which Run still waits for the end and deletes the downloader.
    ASSERT_TRUE(QTest::qWaitFor([&] { return last.bytesDone > 0; }, 10000));
    d.Cancel();
  });
  EXPECT_EQ(states.count(3), 1);
  EXPECT_EQ(states.last(), 3);
  const QStringList log = LogLines();
  EXPECT_TRUE(log.contains(QStringLiteral("Download canceled.")));
  EXPECT_FALSE(log.contains(QStringLiteral("Download succesfully completed.")));
  EXPECT_TRUE(FolderEntries().isEmpty());
}

TEST_F(DownloadTest, CancelAtTheStallAbortStaysCancelled) {
  const QByteArray body = Body(200000);
  TestRoute route = Route(200, body);
  route.pauseAfterBytes = 50000;
  route.pauseMs = 3000;
  server->SetRoute(QStringLiteral("/i.run"), route);
  const QList<int> states = Run(QStringLiteral("/i.run"), Sha(body), [&](TQupHTTPMD5Downloader& d) {
    // The cancel is aimed at the gap between the abort and the restart. The log file is polled
    // while the worker is still writing it, so this depends on a line reaching the file at once
    // and not when the log closes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return LogLines().contains(QStringLiteral("Aborted")); }, 10000));
    d.Cancel();
  });
  EXPECT_EQ(states.last(), 3);
  EXPECT_FALSE(LogLines().contains(QStringLiteral("Download succesfully completed.")));
  EXPECT_TRUE(FolderEntries().isEmpty());
}

TEST_F(DownloadTest, ReceiverGoneMidDownloadTheWorkerStillEnds) {
  const QByteArray body = Body(200000);
  TestRoute route = Route(200, body);
  route.pauseAfterBytes = 50000;
  route.pauseMs = 1500;
  server->SetRoute(QStringLiteral("/i.run"), route);
  config.stallSeconds = 1000;
  auto* d = new TQupHTTPMD5Downloader;
  // The QPointer turns null when the object is destroyed, which makes the self-deletion visible
  // without touching freed memory. After Start(true) the test must not delete the downloader
  // itself.
  QPointer<TQupHTTPMD5Downloader> alive(d);
  auto receiver = std::make_unique<QObject>();
  int reports = 0;
  // The receiver is the context of the connection, so destroying it also removes the handler, and
  // the reports after the cancel have nowhere to go.
  QObject::connect(d, &TQupHTTPMD5Downloader::report, receiver.get(), [&](const DownloadSnapshot&) { ++reports; });
  d->Setup(Url(QStringLiteral("/i.run")), Sha(body), logPath, destination, config);
  d->Start(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return reports > 0; }, 10000));
  d->Cancel();
  receiver.reset();
  ASSERT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, 10000));  // deleted itself after its end
  EXPECT_TRUE(LogLines().last().startsWith(QStringLiteral("Log finish on ")));
}

// The program quitting mid-download: the downloader cancels and waits for its
// worker inside the application's aboutToQuit, so nothing runs on after it.
// (The signal is emitted by name; this test's process does not quit.)
TEST_F(DownloadTest, QuittingMidDownloadCancelsAndWaitsForTheWorker) {
  const QByteArray body = Body(200000);
  TestRoute route = Route(200, body);
  route.pauseAfterBytes = 50000;
  route.pauseMs = 3000;
  server->SetRoute(QStringLiteral("/i.run"), route);
  config.stallSeconds = 1000;
  TQupHTTPMD5Downloader d;
  QList<int> states;
  QObject::connect(&d, &TQupHTTPMD5Downloader::report, &d, [&](const DownloadSnapshot& s) { states.append(s.state); });
  d.Setup(Url(QStringLiteral("/i.run")), Sha(body), logPath, destination, config);
  d.Start(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !states.isEmpty(); }, 10000));
  // Checked first, since a download that had already ended would make the check after the signal
  // pass without proving anything.
  ASSERT_TRUE(d.Running());
  // A direct call runs the connected slots before it returns, so the next line sees the state at
  // the very end of the signal, with no event loop in between.
  ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
  EXPECT_FALSE(d.Running());  // the worker thread has ended within the signal
  const QStringList log = LogLines();
  EXPECT_TRUE(log.join('\n').contains(QStringLiteral("Download canceled."))) << log.join('\n').toStdString();
  EXPECT_TRUE(log.last().startsWith(QStringLiteral("Log finish on "))) << log.join('\n').toStdString();
  EXPECT_FALSE(QFile::exists(destination));
}

}  // namespace
}  // namespace vz::testing
