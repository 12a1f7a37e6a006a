#pragma once
// The private folder of downloaded installers and the only way a version
// code becomes a path in it. The installer of version code C is the file
// "C.run" in the folder; C is always exactly 8 decimal digits, so a code from
// the network or from an edited settings file can never name another file.

#include <QString>
#include <cstdint>

namespace vz {

// True for exactly 8 ASCII decimal digits.
bool IsVersionCode(const QString& code);

// The code as the 8 digits of an installer name ("00010000"); empty when it
// is negative or longer than 8 digits.
QString VersionCodeText(int64_t code);

// <CacheLocation>/updates/ , unchecked; empty when the cache location is
// unknown.
QString UpdateFolderPath();

// UpdateFolderPath() once it passes the private-folder checks (mode 0700,
// owned by the user, not a symbolic link); with `create` a missing folder is
// made first. Empty when the folder cannot be used.
QString UpdateFolder(bool create);

// UpdateFolderPath() + code + ".run"; empty for a code that is not 8 digits
// or without a folder path, so that a relative "C.run" never comes out.
QString InstallerPathForCode(const QString& code);

// True when `path` is exactly InstallerPathForCode of some valid code.
bool IsInstallerPath(const QString& path);

// Deletes the installers of versions not newer than the running one: each
// regular file (not a symbolic link) of the update folder, not recursively,
// whose whole name is 8 digits + ".run" with a code <= runningCode. Nothing
// else is touched and the folder is never created. A negative runningCode
// deletes nothing; a folder that fails the checks deletes nothing and is
// logged. Returns the number of files deleted.
int SweepOldInstallers(int64_t runningCode);

}  // namespace vz
