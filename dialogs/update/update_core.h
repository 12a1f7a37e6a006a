#pragma once
// The updater's rules without a window: where the update server is, what
// its answers may be, and the speed and remaining-time figures. The server
// is trusted only over HTTPS; everything it sends is checked before it
// becomes a URL or a path.

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>

namespace vz {

class SettingsStore;

// Times, limits and the deployment's addresses of one update check and its
// download. Tests shorten the times.
struct UpdateConfig {
  QString baseUrl;  // https://host[:port][/path]
  QString caFile;   // PEM certificates trusted for the updater's requests, added to the system's
  int checkTimeoutMs = 30000;
  int downloadTimeoutMs = 60000;
  int stallCheckIntervalMs = 5000;
  int stallSecondMs = 1000;  // the length of one "second" of the stall rule
  int stallSeconds = 5;      // whole seconds without data before a restart
  int64_t maxInstallerBytes = int64_t{1} << 30;
  int reportIntervalMs = 100;  // state-1 reports are coalesced to one per interval
  // The connection probe: false only when the system reports no connection.
  std::function<bool()> connectedProbe;
};

// The compiled-in addresses (VZ_UPDATE_BASE_URL, VZ_UPDATE_CA_FILE), each
// replaced by the store's "Update" group values "BaseUrl" and "CaFile" when
// present, and the default times.
UpdateConfig LoadUpdateConfig(const SettingsStore& store);

// The base address when it is https://host[:port][/path] with no user
// information, query or fragment, its trailing "/" dropped; else nothing.
std::optional<QUrl> ValidateUpdateBase(const QString& text);

// The version page: base + "/update/Marvane/vesta/updateZideVer.php".
QUrl VersionPageUrl(const QUrl& base);

struct InstallerAnswer {
  QUrl url;      // the installer's URL under base + "/update/Marvane/vesta/"
  QString code;  // the 8 digits after "/Glimora_VestaZide-"
};

// The version page's answer as an installer URL: trimmed of blanks, CR and
// LF; 1 to 512 characters of A-Z a-z 0-9 . _ - ~ /; no leading "/", no "//",
// no "." or ".." segment; the URL keeps the base's scheme, host and port and
// lies under the update path; the 8 characters after the first
// "/Glimora_VestaZide-" are digits. Anything else is not understood.
std::optional<InstallerAnswer> ValidateVersionAnswer(const QUrl& base, const QByteArray& body);

// The SHA-256 of a ".sha256" file: its first token must be exactly 64
// hexadecimal digits (optionally followed by blanks and a file name). The
// digest comes back in lower case.
std::optional<QByteArray> ParseSha256File(const QByteArray& body);

// Speed and remaining time of a transfer. Speed in KB/s (bytes / 1024 per
// second of elapsed time, 0 when no time has passed); the remaining seconds
// truncate (total - bytes) / 1024 / speed; the text is "Time remaining
// %d:%2d:%2d", empty when the speed is 0 or the total is unknown (<= 0) or
// already exceeded.
struct TransferStats {
  double speed = 0;
  int64_t remainingSeconds = 0;
  int64_t hours = 0, minutes = 0, seconds = 0;
  QString remainingText;
};
TransferStats computeTransferStats(int64_t bytesDone, int64_t totalBytes, int64_t elapsedMs);

// The status-bar text of a state-1 report: "Download speed %.2f KB/s %s" in
// the C locale.
QString DownloadSpeedText(double speed, const QString& remainingText);

}  // namespace vz
