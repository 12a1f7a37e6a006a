#pragma once
// Process-wide state of the program shell that the main window, the update
// dialog and the start-up share.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace vz {

// How an update check ended: Completed leaves its results in ShellState;
// NotUnderstood (the server's answer made no sense) leaves nothing to act on.
enum class UpdateCheckOutcome { Completed, NotUnderstood };

struct ShellState {
  int32_t AutoUpdateSetting = 0;   // "AutoUpdate" as read at start-up
  int32_t AutoUpdateMode = 1;      // reminder interval in days
  bool ManualUpdateCheck = false;  // the user asked for a check
  bool MainFormClosing = false;    // set when the main window is destroyed
  bool CloseAndStartUpdate = false;
  bool DownloadCancelled = false;
  int32_t UpdateStatus = 0;
  QString InstallerPath;
  // The published SHA-256 (64 lower-case hex digits) of the installer at
  // InstallerPath; empty when none was found.
  QByteArray InstallerDigest;
  // The command-line arguments after the program's own flags, set by main().
  QStringList Arguments;
};

ShellState& Shell();
void ResetShellState();

}  // namespace vz
