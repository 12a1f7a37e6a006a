// Start-up of the program as a whole process, to the first shown window:
// vestazide --quit-after-show on the offscreen platform, with its own
// runtime folder and a settings folder prepared like a second start (colour
// management already settled, no argument). The yardstick is a bare
// maximised QMainWindow that quits after its first show.
//   startup/ours  the program (includes the 500 ms splash wait)
//   startup/ref   the bare window
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "bench/quick.h"
#include "platform/folders.h"

namespace {

// Runs a program in a fresh environment; returns the wall time in seconds,
// or a negative value when it failed.
double RunOnce(const QString& program, const QStringList& args, const QTemporaryDir& home) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  const QString runtime = home.filePath(QStringLiteral("runtime"));
  QDir().mkpath(runtime);
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
  env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
  env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  QProcess p;
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::ForwardedChannels);
  QElapsedTimer timer;
  timer.start();
  p.start(program, args);
  if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return -1;
  return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

void PrepareSecondStart(const QTemporaryDir& home) {
  const QString folder = home.filePath(QStringLiteral("config/Marvane"));
  QDir().mkpath(folder);
  QFile conf(folder + QStringLiteral("/GlimoraVestaZide.conf"));
  if (conf.open(QIODevice::WriteOnly)) conf.write("[General]\nPath=/\n\n[CMS]\nEnableCMS=false\n");
}

void Measure(benchmark::State& state, const QString& program, const QStringList& args) {
  QTemporaryDir home;
  PrepareSecondStart(home);
  for (auto _ : state) {
    const double seconds = RunOnce(program, args, home);
    if (seconds < 0) {
      state.SkipWithError("the program did not start and end normally");
      return;
    }
    state.SetIterationTime(seconds);
  }
}

QString BinFolder() { return QString::fromStdString(vz::ExeFolder()) + QStringLiteral("../bin/"); }

void StartupOurs(benchmark::State& state) {
  Measure(state, BinFolder() + QStringLiteral("vestazide"), {QStringLiteral("--quit-after-show")});
}
void StartupRef(benchmark::State& state) { Measure(state, BinFolder() + QStringLiteral("vz_bare_window"), {}); }

// Medians over repetitions of a few whole-process runs each.
BENCHMARK(StartupOurs)
    ->Name("startup/ours")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(vzbench::Count(4))
    ->Repetitions(vzbench::Count(3))
    ->ReportAggregatesOnly(true);
BENCHMARK(StartupRef)
    ->Name("startup/ref")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(vzbench::Count(4))
    ->Repetitions(vzbench::Count(3))
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
