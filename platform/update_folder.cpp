/*
 * Turns version codes into installer paths inside a private cache folder and deletes outdated
 * installers from it. IsVersionCode guards both directions: building a path from a code, and
 * recognising a path or a directory entry as an installer. UpdateFolderPath only computes the
 * location, while UpdateFolder also runs the privacy check, which the sweep needs to pass before
 * it deletes.
 */
#include "platform/update_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "platform/core/progress.h"
#include "platform/private_folder.h"

namespace vz {
namespace {

constexpr qsizetype kCodeLength = 8;
const QLatin1StringView kInstallerSuffix(".run");

bool LstatPath(const QString& path, struct stat& st) { return ::lstat(QFile::encodeName(path).constData(), &st) == 0; }

}  // namespace

bool IsVersionCode(const QString& code) {
  if (code.size() != kCodeLength) return false;
  // QChar::isDigit would also accept digits of other scripts, hence the plain range test.
  for (QChar c : code)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  return true;
}

QString VersionCodeText(int64_t code) {
  if (code < 0 || code > 99999999) return {};
  return QStringLiteral("%1").arg(code, static_cast<int>(kCodeLength), 10, QLatin1Char('0'));
}

QString UpdateFolderPath() {
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  if (cache.isEmpty()) return {};
  return QDir(cache).filePath(QStringLiteral("updates")) + QLatin1Char('/');
}

QString UpdateFolder(bool create) {
  const QString path = UpdateFolderPath();
  if (path.isEmpty() || !PreparePrivateFolder(path, create)) return {};
  return path;
}

QString InstallerPathForCode(const QString& code) {
  const QString folder = UpdateFolderPath();
  if (!IsVersionCode(code) || folder.isEmpty()) return {};
  return QDir(folder).filePath(code + kInstallerSuffix);
}

bool IsInstallerPath(const QString& path) {
  const QString name = path.section(QLatin1Char('/'), -1);
  if (name.size() != kCodeLength + kInstallerSuffix.size() || !name.endsWith(kInstallerSuffix)) return false;
  const QString code = name.left(kCodeLength);
  // Rebuilding the path from the code and comparing whole strings rejects other folders, relative
  // paths and detours through "..".
  return IsVersionCode(code) && path == InstallerPathForCode(code);
}

int SweepOldInstallers(int64_t runningCode) {
  if (runningCode < 0) return 0;
  const QString folder = UpdateFolder(false);
  if (folder.isEmpty()) {
    struct stat st {};
    const QString path = UpdateFolderPath();
    // UpdateFolder returns the same empty text for a missing folder and a refused one, so lstat
    // tells them apart and only an existing one is logged. The trailing slash is cut off because
    // with it lstat would follow a symbolic link.
    if (!path.isEmpty() && LstatPath(path.chopped(1), st))
      Log().AddLine("The update folder " + path.toStdString() + " is not private; old installers are kept.");
    return 0;
  }
  int deleted = 0;
  const QStringList names =
      QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QString& name : names) {
    if (name.size() != kCodeLength + kInstallerSuffix.size() || !name.endsWith(kInstallerSuffix)) continue;
    const QString code = name.left(kCodeLength);
    if (!IsVersionCode(code) || code.toLongLong() > runningCode) continue;
    const QString path = QDir(folder).filePath(name);
    struct stat st {};
    // QDir::Files also lists links that point to files; lstat looks at the link itself, so such
    // entries are skipped here.
    if (!LstatPath(path, st) || !S_ISREG(st.st_mode)) continue;
    if (::unlink(QFile::encodeName(path).constData()) == 0) ++deleted;
  }
  return deleted;
}

}  // namespace vz
