/*
 * Accepts a folder only when it is a real directory of the current user, closed to group and
 * others, creating it on request.
 */
#include "platform/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

namespace vz {

bool PreparePrivateFolder(const QString& folder, bool create) {
  QString path = folder;
  // "x/" would make lstat follow a link named x.
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  if (path.isEmpty()) return false;
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  if (::lstat(native.constData(), &st) != 0) {
    if (!create) return false;
    // chmod is needed because mkpath leaves the mode to the umask.
    if (!QDir().mkpath(path) || ::chmod(native.constData(), 0700) != 0 || ::lstat(native.constData(), &st) != 0)
      return false;
  }
  // Mode 0750 gives 050 in the last test and is refused.
  return !S_ISLNK(st.st_mode) && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

}  // namespace vz
