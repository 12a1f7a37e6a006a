#pragma once
// Checks a downloaded installer before it is trusted: it must be the
// installer file of an 8-digit code in the private update folder, a regular
// file (not a link) owned by the user, within the size limit, whose SHA-256
// read now equals the published one.

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace vz {

// The SHA-256 (lower-case hex) of the regular file at `path`, opened without
// following a link, when it is owned by the user and at most maxBytes long;
// empty otherwise.
QByteArray HashRegularFile(const QString& path, int64_t maxBytes);

// True when every check above holds for `path` and `digestHex` (64 hex
// digits, any case).
bool VerifyInstaller(const QString& path, const QByteArray& digestHex, int64_t maxBytes);

// Deletes `path` only when it is an installer path of the usable update
// folder and a regular file; anything else is left alone.
void DeleteInstallerFile(const QString& path);

// The verified start: when VerifyInstaller holds, sets mode 0700 and starts
// the program with no arguments and no shell, without waiting. Otherwise
// starts nothing and deletes the file when it lies at a valid installer
// path. Returns whether the installer started.
bool StartVerifiedInstaller(const QString& path, const QByteArray& digestHex, int64_t maxBytes);

}  // namespace vz
