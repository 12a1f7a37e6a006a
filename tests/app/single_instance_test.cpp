// The program as a process: one instance per user, a normal start and end.

#include <gtest/gtest.h>

#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QSettings>
#include <QSysInfo>
#include <QTemporaryDir>

#include "platform/folders.h"

namespace vz {
namespace {

struct RunResult {
  bool finished = false;
  int exitCode = -1;
};

class ProgramProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    runtime = home.filePath(QStringLiteral("runtime"));
    config = home.filePath(QStringLiteral("config"));
    cache = home.filePath(QStringLiteral("cache"));
    for (const QString& d : {runtime, config, cache}) ASSERT_TRUE(QDir().mkpath(d));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Colour management settled once, so that the first-run question, a
    // modal box, does not hold the program up.
    ASSERT_TRUE(QDir().mkpath(config + QStringLiteral("/Marvane")));
    QFile conf(ConfFile());
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write("[CMS]\nEnableCMS=false\n");
  }

  RunResult Run(const QStringList& args, int timeoutMs = 60000) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QString::fromStdString(ProgramPath("vestazide")), args);
    RunResult r;
    if (!p.waitForStarted(10000)) return r;
    r.finished = p.waitForFinished(timeoutMs);
    if (!r.finished) {
      p.kill();
      p.waitForFinished(5000);
      return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
  }

  QString ConfFile() const { return config + QStringLiteral("/Marvane/GlimoraVestaZide.conf"); }
  QString StoredPath() const { return QSettings(ConfFile(), QSettings::IniFormat).value("Path").toString(); }

  QTemporaryDir home;
  QString runtime, config, cache;
};

TEST_F(ProgramProcess, ASecondInstanceEndsSilentlyWithCodeZero) {
  QLockFile held(runtime + QStringLiteral("/Digitrove-Tornix.lock"));
  ASSERT_TRUE(held.tryLock(0));
  const RunResult r = Run({QStringLiteral("--quit-after-show")}, 20000);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.exitCode, 0);
  // FormCreate never ran: no "Path" was written.
  EXPECT_TRUE(StoredPath().isEmpty());
  held.unlock();
  // Once the first instance has ended, the next start goes through.
  const RunResult again = Run({QStringLiteral("--quit-after-show")});
  ASSERT_TRUE(again.finished);
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_FALSE(StoredPath().isEmpty());
}

TEST_F(ProgramProcess, ALockThatCannotBeMadeDoesNotStopTheProgram) {
  // Folders under a regular file cannot exist, whoever we are.
  QFile blocker(home.filePath(QStringLiteral("not-a-folder")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  runtime = blocker.fileName() + QStringLiteral("/runtime");
  cache = blocker.fileName() + QStringLiteral("/cache");
  const RunResult r = Run({QStringLiteral("--quit-after-show")});
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(StoredPath().isEmpty());
}

TEST_F(ProgramProcess, AStaleLockOfADeadInstanceIsTakenOver) {
  // A lock file whose owner process is gone (as after a crash).
  QFile stale(runtime + QStringLiteral("/Digitrove-Tornix.lock"));
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.write("999999\nvestazide\n" + QSysInfo::machineHostName().toUtf8() + "\n");
  stale.close();
  const RunResult r = Run({QStringLiteral("--quit-after-show")});
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(StoredPath().isEmpty());
}

}  // namespace
}  // namespace vz
