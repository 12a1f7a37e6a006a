#pragma once
// Single-instance lock of the user's session: a lock file in the per-user
// runtime folder (the per-user cache folder when there is none), never in a
// shared folder where another user could block the program. Taken before
// the application object exists. A crashed owner is detected by its process
// id; the lock never goes stale by age.

#include <QString>
#include <memory>

class QLockFile;

namespace vz {

class InstanceLock {
 public:
  enum class Result {
    Acquired,     // we hold it
    HeldByOther,  // another instance runs
    Failed,       // the lock could not be made (folder missing, no rights ...)
  };

  InstanceLock();
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Needs the organisation and application names set first.
  Result TryAcquire();
  QString Path() const { return path_; }

  // <runtime folder>/Digitrove-Tornix.lock
  static QString DefaultPath();

 private:
  QString path_;
  std::unique_ptr<QLockFile> lock_;
};

}  // namespace vz
