/*
 * Launches a detached child and, on request, polls its process id until it ends or the time runs
 * out.
 */
#include "platform/run_program.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <cerrno>
#include <csignal>

#include "platform/core/progress.h"

namespace vz {

bool RunProgram(const QString& program, const QStringList& arguments, unsigned waitMs) {
  qint64 pid = 0;
  // A detached start: no QProcess object survives to kill the child.
  if (!QProcess::startDetached(program, arguments, QString(), &pid)) {
    Log().AddLine("RunProgram: cannot start " + program.toStdString());
    return false;
  }
  if (waitMs > 0 && pid > 0) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < static_cast<qint64>(waitMs)) {
      // Signal 0 delivers nothing and only tests whether the id exists; ESRCH means that no such
      // process is left.
      if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) break;
      QThread::msleep(10);
    }
  }
  return true;
}

}  // namespace vz
