/*
 * Hashes a downloaded installer, compares the result with the expected digest and starts the
 * program only on a match. VerifyInstaller checks the path and folder before HashRegularFile opens
 * anything, and StartVerifiedInstaller repeats the whole check itself, so it needs no earlier
 * call.
 */
#include "dialogs/update/verified_start.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <vector>

#include "platform/core/progress.h"
#include "platform/run_program.h"
#include "platform/update_folder.h"

namespace vz {

QByteArray HashRegularFile(const QString& path, int64_t maxBytes) {
  // O_NONBLOCK keeps the open from hanging when the path is a FIFO. The type is then checked on
  // the open descriptor, so the file checked is the file read.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  QByteArray result;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() && st.st_size <= maxBytes) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> buffer(1 << 20);
    int64_t total = 0;
    bool ok = true;
    while (true) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      total += n;
      // The size check above saw one moment; a file still growing is stopped here.
      if (total > maxBytes) {
        ok = false;
        break;
      }
      hash.addData(QByteArrayView(buffer.data(), n));
    }
    if (ok) result = hash.result().toHex();
  }
  ::close(fd);
  return result;
}

bool VerifyInstaller(const QString& path, const QByteArray& digestHex, int64_t maxBytes) {
  if (digestHex.size() != 64 || !IsInstallerPath(path) || UpdateFolder(false).isEmpty()) return false;
  const QByteArray actual = HashRegularFile(path, maxBytes);
  // An empty hash means the file was refused or could not be read.
  return !actual.isEmpty() && actual == digestHex.toLower();
}

void DeleteInstallerFile(const QString& path) {
  if (!IsInstallerPath(path) || UpdateFolder(false).isEmpty()) return;
  struct stat st {};
  const QByteArray native = QFile::encodeName(path);
  // lstat does not follow a link, so a link is left in place.
  if (::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(native.constData());
}

bool StartVerifiedInstaller(const QString& path, const QByteArray& digestHex, int64_t maxBytes) {
  if (!VerifyInstaller(path, digestHex, maxBytes)) {
    Log().AddLine("The installer was not started: it failed its checks: " + path.toStdString());
    DeleteInstallerFile(path);
    return false;
  }
  if (::chmod(QFile::encodeName(path).constData(), 0700) != 0) return false;
  return RunProgram(path, {}, 0);
}

}  // namespace vz
