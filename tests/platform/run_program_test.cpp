#include "platform/run_program.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

namespace vz {
namespace {

bool WaitForFile(const QString& path, int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    if (QFile::exists(path)) return true;
    QThread::msleep(20);
  }
  return QFile::exists(path);
}

TEST(RunProgram, ArgumentsReachTheChildUnchangedAndTheCallDoesNotWait) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString out = dir.filePath(QStringLiteral("arg out"));
  const QString done = dir.filePath(QStringLiteral("done"));
  const QString go = dir.filePath(QStringLiteral("go"));
  const QString tricky = QStringLiteral("a b; $(x) \"q\"");
  // The helper writes its first argument, then waits until the test creates
  // "go" (giving up after about 20 s) and only then ends: the call cannot
  // have waited for it when "done" is still missing on return.
  const QString script = QStringLiteral(
      "printf '%s' \"$1\" > \"$2.tmp\" && mv \"$2.tmp\" \"$2\"; i=0; "
      "while [ ! -e \"$4\" ] && [ $i -lt 1000 ]; do sleep 0.02; i=$((i+1)); done; touch \"$3\"");
  ASSERT_TRUE(RunProgram(QStringLiteral("/bin/sh"),
                         {QStringLiteral("-c"), script, QStringLiteral("helper"), tricky, out, done, go}));
  EXPECT_FALSE(QFile::exists(done));
  ASSERT_TRUE(WaitForFile(out, 10000));
  ASSERT_TRUE(QFile(go).open(QIODevice::WriteOnly));
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(f.readAll()), tricky);
  EXPECT_TRUE(WaitForFile(done, 30000));
}

TEST(RunProgram, WaitingPollsUntilTheChildEnds) {
  QTemporaryDir dir;
  const QString done = dir.filePath(QStringLiteral("done"));
  ASSERT_TRUE(RunProgram(
      QStringLiteral("/bin/sh"),
      {QStringLiteral("-c"), QStringLiteral("sleep 0.3; touch \"$1\""), QStringLiteral("helper"), done}, 10000));
  EXPECT_TRUE(QFile::exists(done));
}

TEST(RunProgram, AProgramThatCannotStartReportsFalse) {
  EXPECT_FALSE(RunProgram(QStringLiteral("/nonexistent/program with blanks")));
}

}  // namespace
}  // namespace vz
