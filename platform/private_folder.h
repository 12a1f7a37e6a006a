#pragma once
// Private per-user folders (the editing state, downloaded updates): a folder
// that another user could read, swap or plant files in is refused.

#include <QString>

namespace vz {

// True when `folder` is a directory owned by the current user, not a
// symbolic link, with no permission bits for group or others. With `create`,
// a missing folder is made first (parents included), the last one with mode
// 0700. An existing folder is never changed.
bool PreparePrivateFolder(const QString& folder, bool create);

}  // namespace vz
