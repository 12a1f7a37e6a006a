#pragma once
// The installer download: one URL into one file, on one worker thread that
// owns its network access, its stall timer and the download log. The file is
// written through a QSaveFile and committed under its final name (mode 0700)
// only after a complete, verified transfer: HTTP 200, no error, the byte
// count of Content-Length when given, within the size limit, and the SHA-256
// computed while streaming equal to the published one. Anything else ends in
// state 4 and leaves nothing under the final name.
//
// A transfer that receives nothing for more than stallSeconds whole seconds
// (checked at work begin and then every stallCheckIntervalMs) is aborted and
// restarted from byte 0, with no limit on the passes. A cancel is sticky for
// the downloader's life.
//
// Reports reach the main thread as DownloadSnapshot through report();
// state-1 reports are coalesced, but the work-begin report and the last
// state-1 report before an end are always delivered.

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>
#include <atomic>
#include <cstdint>

#include "dialogs/update/update_core.h"

class QThread;

namespace vz {

struct DownloadSnapshot {
  int state = 0;  // 1 downloading, 2 completed, 3 cancelled, 4 failed
  int64_t bytesDone = 0;
  int64_t totalBytes = -1;  // -1: unknown
  double speed = 0;         // KB/s
  QString remainingText;
  int64_t remainingSeconds = 0, remainingMinutes = 0, remainingHours = 0;
  QString failure;  // state 4: why
};

class TQupDownloadWorker;

class TQupHTTPMD5Downloader : public QObject {
  Q_OBJECT
 public:
  explicit TQupHTTPMD5Downloader(QObject* parent = nullptr);
  // A running download is cancelled and waited for.
  ~TQupHTTPMD5Downloader() override;

  // The URL, the expected SHA-256 (64 hex digits), the log file (blank: no
  // log file) and the destination.
  void Setup(const QUrl& url, const QByteArray& expectedDigest, const QString& logFileName, const QString& destination,
             const UpdateConfig& config);
  // Starts the worker thread. With deleteWhenDone the downloader deletes
  // itself once the worker has ended.
  void Start(bool deleteWhenDone);
  // From the main thread: sets the sticky flag and aborts the transfer.
  void Cancel();
  bool Running() const;
  // Waits until the worker thread has ended.
  void Wait();

 signals:
  void report(const vz::DownloadSnapshot& snapshot);
  // The worker thread has ended (after the last report).
  void ended();

 private:
  QUrl url_;
  QByteArray digest_;
  QString logFileName_, destination_;
  UpdateConfig config_;
  QThread* thread_ = nullptr;
  TQupDownloadWorker* worker_ = nullptr;
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

}  // namespace vz

Q_DECLARE_METATYPE(vz::DownloadSnapshot)
