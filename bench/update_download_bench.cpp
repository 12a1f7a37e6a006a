// The installer download over loopback HTTPS (the tests' local server on its
// own thread, a certificate made at start-up): the downloader end to end into
// the private update folder (QSaveFile, streaming SHA-256, coalesced reports,
// commit, chmod) against a plain GET on a worker thread that only hashes each
// chunk; the verified start's checks on the committed file against hashing
// the same bytes in memory; and a bare GET that discards the bytes. The
// set-up checks (untimed) that the committed file equals the served bytes.
//
// Pairs: installer_download/ours vs /ref, verify_file/ours vs /ref. Times and
// bytes per second are wall-clock: the transfers run on other threads.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <memory>

#include "dialogs/update/qup_downloader.h"
#include "dialogs/update/update_network.h"
#include "dialogs/update/verified_start.h"
#include "platform/update_folder.h"
#include "tests/support/https_test_server.h"

namespace {

using namespace vz;
using vz::testing::HttpsTestServer;
using vz::testing::TestCertificates;
using vz::testing::TestRoute;

// State shared by every benchmark here. The server is built from certs, and body and digest
// describe what it currently serves, so Serve replaces them together. Call Serve before reading
// either one.
struct Fixture {
  TestCertificates certs;
  std::unique_ptr<HttpsTestServer> server;
  QTemporaryDir cache;
  QByteArray body;
  QByteArray digest;
  UpdateConfig config;
};

// Builds the fixture on the first call and never deletes it, so the reference stays valid until
// the process ends. Failed certificates abort the run, since no benchmark can work without the
// server.
Fixture& TheFixture() {
  static Fixture* f = [] {
    auto* x = new Fixture;
    if (!x->certs.ok) {
      std::fprintf(stderr, "certificates: %s\n", x->certs.error.toLocal8Bit().constData());
      std::abort();
    }
    x->server = std::make_unique<HttpsTestServer>(x->certs.serverCert, x->certs.serverKey);
    // Set before a benchmark asks for the update folder, because each one calls Serve, and so this
    // function, first.
    qputenv("XDG_CACHE_HOME", x->cache.path().toLocal8Bit());
    x->config.caFile = x->certs.caFile;
    return x;
  }();
  return *f;
}

// The content depends on the size alone, so a repeated size keeps the body, digest and route
// already in place.
void Serve(qsizetype size) {
  Fixture& f = TheFixture();
  if (f.body.size() == size) return;
  f.body = QByteArray(size, Qt::Uninitialized);
  // The low byte of i * 131 runs through all 256 values, and i >> 12 shifts that pattern by one
  // every 4096 bytes: offsets 0, 1 and 2 give 0, 131 and 6, while offset 4096 gives 1 instead of
  // 0.
  for (qsizetype i = 0; i < size; ++i) f.body[i] = static_cast<char>((i * 131 + (i >> 12)) & 0xff);
  f.digest = QCryptographicHash::hash(f.body, QCryptographicHash::Sha256).toHex();
  TestRoute route;
  route.body = f.body;
  f.server->SetRoute(QStringLiteral("/i.run"), route);
}

QUrl InstallerUrl() { return QUrl(TheFixture().server->BaseUrl() + QStringLiteral("/i.run")); }

// Reads the process's peak resident size: "VmHWM:   5120 kB" yields 5120. Returns 0 when the file
// or the line is absent.
long PeakRssKb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLong();
  return 0;
}

// Ours: the downloader, start to the committed, verified file.
void Ours(benchmark::State& state) {
  Serve(state.range(0) << 20);
  Fixture& f = TheFixture();
  const QString destination = InstallerPathForCode(QStringLiteral("01020305"));
  UpdateFolder(true);
  // Taken after Serve, so the body's own allocation is not counted as growth. The mark is a peak,
  // so only memory beyond the earlier maximum shows up: 4096 kB more is reported as 4 MiB.
  const long rssBefore = PeakRssKb();
  for (auto _ : state) {
    // Each iteration starts without the file committed by the previous one.
    QFile::remove(destination);
    TQupHTTPMD5Downloader d;
    int endState = 0;
    // Keeps the state of the latest report, which is tested once the loop has ended.
    QObject::connect(&d, &TQupHTTPMD5Downloader::report, [&](const DownloadSnapshot& s) { endState = s.state; });
    QEventLoop loop;
    QObject::connect(&d, &TQupHTTPMD5Downloader::ended, &loop, &QEventLoop::quit);
    d.Setup(InstallerUrl(), f.digest, QString(), destination, f.config);
    d.Start(false);
    loop.exec();
    if (endState != 2) state.SkipWithError("the download did not complete");
  }
  state.counters["rss_growth_MiB"] = static_cast<double>(PeakRssKb() - rssBefore) / 1024.0;
  state.SetBytesProcessed(state.iterations() * f.body.size());
  // Runs after the timed loop and compares the file left by the last iteration.
  QFile check(destination);
  if (!check.open(QIODevice::ReadOnly) || check.readAll() != f.body) state.SkipWithError("the committed file differs");
}

// The unavoidable work: a GET on a worker thread that hashes each chunk.
void Ref(benchmark::State& state) {
  Serve(state.range(0) << 20);
  Fixture& f = TheFixture();
  const std::optional<QSslConfiguration> tls = UpdateSslConfiguration(f.config);
  for (auto _ : state) {
    QThread thread;
    QByteArray result;
    // Has no parent, since an object with a parent cannot be moved to another thread. As the
    // context of the connections below, it makes their handlers run on the worker thread.
    auto* worker = new QObject;
    worker->moveToThread(&thread);
    QObject::connect(&thread, &QThread::started, worker, [&, worker] {
      // Created inside the handler so that the manager and its reply belong to the worker thread.
      // Deleting worker deletes the manager too.
      auto* nam = new QNetworkAccessManager(worker);
      auto* hash = new QCryptographicHash(QCryptographicHash::Sha256);
      QNetworkReply* reply =
          nam->get(MakeUpdateRequest(InstallerUrl(), *tls, QNetworkRequest::NoLessSafeRedirectPolicy, 60000));
      // Caps what the reply holds at 256 KiB. The readyRead handler has to keep draining it, or
      // the transfer stalls.
      reply->setReadBufferSize(256 * 1024);
      QObject::connect(reply, &QNetworkReply::readyRead, worker, [reply, hash] {
        char buffer[64 * 1024];
        qint64 n;
        while ((n = reply->read(buffer, sizeof buffer)) > 0) hash->addData(QByteArrayView(buffer, n));
      });
      QObject::connect(reply, &QNetworkReply::finished, worker, [&, reply, hash, worker] {
        result = hash->result().toHex();
        delete hash;
        reply->deleteLater();
        worker->deleteLater();
        thread.quit();
      });
    });
    thread.start();
    // Blocks until the worker thread has ended, which keeps the locals captured by reference alive
    // and makes result ready to read. The server can still answer because it has its own thread.
    thread.wait();
    if (result != f.digest) state.SkipWithError("the hash differs");
  }
  state.SetBytesProcessed(state.iterations() * f.body.size());
}

// Transfers on the calling thread through one manager for all iterations, so a connection may be
// reused, whereas Ref makes a new manager each time.
void BareGet(benchmark::State& state) {
  Serve(state.range(0) << 20);
  Fixture& f = TheFixture();
  const std::optional<QSslConfiguration> tls = UpdateSslConfiguration(f.config);
  QNetworkAccessManager nam;
  for (auto _ : state) {
    QNetworkReply* reply =
        nam.get(MakeUpdateRequest(InstallerUrl(), *tls, QNetworkRequest::NoLessSafeRedirectPolicy, 60000));
    reply->setReadBufferSize(256 * 1024);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply] {
      char buffer[64 * 1024];
      // Discards the bytes, but must still read them to free room in the limited buffer.
      while (reply->read(buffer, sizeof buffer) > 0) {
      }
    });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Direct deletion is fine here, as the event loop has returned and no handler of the reply is
    // running.
    delete reply;
  }
  state.SetBytesProcessed(state.iterations() * f.body.size());
}

// Writes the file once, before timing. The inner scope closes it, so all bytes are flushed before
// the first check opens it.
void VerifyOurs(benchmark::State& state) {
  Serve(state.range(0) << 20);
  Fixture& f = TheFixture();
  UpdateFolder(true);
  const QString path = InstallerPathForCode(QStringLiteral("01020306"));
  {
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    out.write(f.body);
  }
  for (auto _ : state)
    if (!VerifyInstaller(path, f.digest, int64_t{1} << 40)) state.SkipWithError("the file does not verify");
  state.SetBytesProcessed(state.iterations() * f.body.size());
}

void VerifyRef(benchmark::State& state) {
  Serve(state.range(0) << 20);
  Fixture& f = TheFixture();
  // DoNotOptimize keeps the otherwise unused hash from being dropped.
  for (auto _ : state) benchmark::DoNotOptimize(QCryptographicHash::hash(f.body, QCryptographicHash::Sha256));
  state.SetBytesProcessed(state.iterations() * f.body.size());
}

}  // namespace

// Argument: the installer's size in MiB.
BENCHMARK(Ours)
    ->Name("installer_download/ours")
    ->Unit(benchmark::kMillisecond)
    ->Arg(16)
    ->Arg(256)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(Ref)
    ->Name("installer_download/ref")
    ->Unit(benchmark::kMillisecond)
    ->Arg(16)
    ->Arg(256)
    ->Iterations(3)
    ->UseRealTime();
// By default runs follow registration order, so sizes alternate between 16 and 256 and Serve
// rebuilds the body before each timed loop.
BENCHMARK(BareGet)->Name("bare_get")->Unit(benchmark::kMillisecond)->Arg(16)->Arg(256)->Iterations(3)->UseRealTime();
BENCHMARK(VerifyOurs)
    ->Name("verify_file/ours")
    ->Unit(benchmark::kMillisecond)
    ->Arg(16)
    ->Arg(256)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK(VerifyRef)
    ->Name("verify_file/ref")
    ->Unit(benchmark::kMillisecond)
    ->Arg(16)
    ->Arg(256)
    ->Iterations(5)
    ->UseRealTime();

// Written out because the event loops and network classes need an application object first.
// Initialize removes the benchmark flags it knows, so anything left over ends the program with 1.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Marvane");
  QCoreApplication::setApplicationName("GlimoraVestaZide");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
