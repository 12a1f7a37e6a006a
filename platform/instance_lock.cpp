#include "platform/instance_lock.h"

#include <QLockFile>
#include <QStandardPaths>

namespace vz {

InstanceLock::InstanceLock() = default;
InstanceLock::~InstanceLock() = default;

QString InstanceLock::DefaultPath() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  return folder + QStringLiteral("/Digitrove-Tornix.lock");
}

InstanceLock::Result InstanceLock::TryAcquire() {
  path_ = DefaultPath();
  lock_ = std::make_unique<QLockFile>(path_);
  // The default stale time (30 s) would let a later start take over a lock
  // that is still held.
  lock_->setStaleLockTime(0);
  if (lock_->tryLock(0)) return Result::Acquired;
  const QLockFile::LockError error = lock_->error();
  lock_.reset();
  return error == QLockFile::LockFailedError ? Result::HeldByOther : Result::Failed;
}

}  // namespace vz
