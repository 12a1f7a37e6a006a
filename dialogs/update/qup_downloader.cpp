#include "dialogs/update/qup_downloader.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSaveFile>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "dialogs/update/qup_logger.h"
#include "dialogs/update/update_network.h"

namespace vz {

// A timer that calls back with its data at a fixed interval while enabled.
class TQupTimer : public QTimer {
 public:
  using Callback = void (*)(void*);
  void Setup(int intervalMs, Callback callback, void* data) {
    setInterval(intervalMs);
    callback_ = callback;
    data_ = data;
    enabled_ = true;
    connect(this, &QTimer::timeout, this, [this] {
      if (enabled_ && callback_) callback_(data_);
    });
  }

 private:
  Callback callback_ = nullptr;
  void* data_ = nullptr;
  bool enabled_ = false;
};

// Lives on the download thread: everything it holds is used only there.
class TQupDownloadWorker : public QObject {
  Q_OBJECT
 public:
  using Clock = std::chrono::steady_clock;

  TQupDownloadWorker(QUrl url, QByteArray digest, QString logFileName, QString destination, UpdateConfig config,
                     std::shared_ptr<std::atomic<bool>> cancelled)
      : url_(std::move(url)),
        digest_(digest.toLower()),
        logFileName_(std::move(logFileName)),
        destination_(std::move(destination)),
        config_(std::move(config)),
        cancelled_(std::move(cancelled)) {}

  static void CheckDownloadStall(void* data) { static_cast<TQupDownloadWorker*>(data)->CheckStall(); }

 public slots:
  void Execute() {
    log_ = OpenDownloadLog(logFileName_);
    nam_ = new QNetworkAccessManager(this);
    stall_ = new TQupTimer;
    stall_->setParent(this);
    stall_->Setup(config_.stallCheckIntervalMs, &TQupDownloadWorker::CheckDownloadStall, this);
    const std::optional<QSslConfiguration> tls = UpdateSslConfiguration(config_);
    if (!tls) {
      Fail(QStringLiteral("no certificate in the CA file"));
      return;
    }
    tls_ = *tls;
    snapshot_.state = 1;
    StartPass();
  }

  // Queued from Cancel(): the transfer is aborted; the pass then ends.
  void AbortForCancel() {
    if (ended_) return;
    LogCancel();
    if (reply_) reply_->abort();
  }

 signals:
  void report(const vz::DownloadSnapshot& snapshot);
  void finished();

 private:
  void StartPass() {
    if (cancelled_->load()) {
      LogCancel();
      End(3);
      return;
    }
    retry_ = false;
    failure_.clear();
    workBegun_ = false;
    bytes_ = 0;
    hash_.reset();
    snapshot_.bytesDone = 0;
    snapshot_.totalBytes = -1;
    // QSaveFile would write through a link at the final name.
    struct stat st {};
    if (::lstat(QFile::encodeName(destination_).constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
      Fail(QStringLiteral("the destination is not a regular file"));
      return;
    }
    save_ = std::make_unique<QSaveFile>(destination_);
    if (!save_->open(QIODevice::WriteOnly)) {
      Fail(QStringLiteral("cannot write ") + destination_);
      return;
    }
    Log(QStringLiteral("Download start."));
    QNetworkRequest request =
        MakeUpdateRequest(url_, tls_, QNetworkRequest::NoLessSafeRedirectPolicy, config_.downloadTimeoutMs);
    reply_ = nam_->get(request);
    reply_->setReadBufferSize(kReadBuffer);
    connect(reply_, &QNetworkReply::metaDataChanged, this, &TQupDownloadWorker::HandleWorkBegin);
    connect(reply_, &QNetworkReply::readyRead, this, &TQupDownloadWorker::HandleWork);
    // abort() may emit finished before it returns: the pass ends from the
    // event loop, after "Aborted" is logged.
    connect(reply_, &QNetworkReply::finished, this, &TQupDownloadWorker::HandleWorkEnd, Qt::QueuedConnection);
  }

  void HandleWorkBegin() {
    if (!reply_ || workBegun_) return;
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 && status < 400) return;  // a redirect being followed
    workBegun_ = true;
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    total_ = length.isValid() ? length.toLongLong() : -1;
    if (total_ > config_.maxInstallerBytes) {
      failure_ = QStringLiteral("size limit exceeded");
      reply_->abort();
      return;
    }
    start_ = lastData_ = Clock::now();
    snapshot_.bytesDone = 0;
    snapshot_.totalBytes = total_;
    snapshot_.speed = 0;
    snapshot_.remainingText.clear();
    Notify(true);
    stall_->start();
    CheckStall();
  }

  void HandleWork() {
    if (!reply_) return;
    if (!workBegun_) HandleWorkBegin();
    if (!failure_.isEmpty()) return;
    char buffer[kChunk];
    while (reply_->bytesAvailable() > 0) {
      const qint64 n = reply_->read(buffer, sizeof buffer);
      if (n <= 0) break;
      bytes_ += n;
      if (bytes_ > config_.maxInstallerBytes) {
        failure_ = QStringLiteral("size limit exceeded");
        reply_->abort();
        return;
      }
      hash_.addData(QByteArrayView(buffer, n));
      if (save_->write(buffer, n) != n) {
        failure_ = QStringLiteral("cannot write ") + destination_;
        reply_->abort();
        return;
      }
    }
    lastData_ = Clock::now();
    const int64_t elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(lastData_ - start_).count();
    const TransferStats stats = computeTransferStats(bytes_, total_, elapsedMs);
    snapshot_.bytesDone = bytes_;
    snapshot_.speed = stats.speed;
    snapshot_.remainingText = stats.remainingText;
    snapshot_.remainingSeconds = stats.seconds;
    snapshot_.remainingMinutes = stats.minutes;
    snapshot_.remainingHours = stats.hours;
    Notify(false);
  }

  // The pass has ended: a stall restarts it, a cancel or a failure ends the
  // download, and only a complete, verified transfer is committed.
  void HandleWorkEnd() {
    if (ended_) return;
    stall_->stop();
    snapshot_.speed = 0;
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    if (!reply) return;
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) Log(ReplyErrorLine(reply->error(), reply->errorString()));
    if (cancelled_->load()) {
      save_->cancelWriting();
      LogCancel();
      End(3);
      return;
    }
    if (retry_) {
      save_->cancelWriting();
      StartPass();
      return;
    }
    QString reason = failure_;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool cutShort = status == 200 && total_ >= 0 && bytes_ != total_;
    if (reason.isEmpty() && cutShort) reason = QStringLiteral("received %1 of %2 bytes").arg(bytes_).arg(total_);
    if (reason.isEmpty() && reply->error() != QNetworkReply::NoError)
      reason = status >= 400 ? QStringLiteral("HTTP status %1").arg(status) : reply->errorString();
    if (reason.isEmpty() && status != 200) reason = QStringLiteral("HTTP status %1").arg(status);
    if (reason.isEmpty() && hash_.result().toHex() != digest_) reason = QStringLiteral("SHA-256 mismatch");
    if (!reason.isEmpty()) {
      Fail(reason);
      return;
    }
    struct stat st {};
    if (::lstat(QFile::encodeName(destination_).constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
      Fail(QStringLiteral("the destination is not a regular file"));
      return;
    }
    if (cancelled_->load()) {
      save_->cancelWriting();
      LogCancel();
      End(3);
      return;
    }
    if (!save_->commit()) {
      Fail(QStringLiteral("cannot write ") + destination_);
      return;
    }
    save_.reset();
    QFile::setPermissions(destination_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Log(QStringLiteral("Download succesfully completed."));
    End(2);
  }

  void CheckStall() {
    if (!reply_ || !workBegun_ || config_.stallSecondMs <= 0) return;
    const int64_t idleMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastData_).count();
    if (idleMs / config_.stallSecondMs <= config_.stallSeconds) return;
    Log(QStringLiteral("Download stall detected. Aborting..."));
    retry_ = true;
    stall_->stop();
    reply_->abort();
    Log(QStringLiteral("Aborted"));
  }

  void Fail(const QString& reason) {
    if (save_) save_->cancelWriting();
    Log(QStringLiteral("Download failed: ") + reason);
    snapshot_.failure = reason;
    End(4);
  }

  void End(int state) {
    if (ended_) return;
    ended_ = true;
    // The thread's own objects go while it still runs.
    delete stall_;
    stall_ = nullptr;
    delete nam_;
    nam_ = nullptr;
    reply_ = nullptr;
    save_.reset();
    if (pendingReport_) emit report(snapshot_);  // the last progress before the end
    pendingReport_ = false;
    log_.reset();  // writes "Log finish on" and closes the file before the end is reported
    snapshot_.state = state;
    emit report(snapshot_);
    emit finished();
  }

  // Sends the snapshot; state-1 reports at most once per report interval
  // unless forced (a skipped one is kept for the end).
  void Notify(bool force) {
    const auto now = Clock::now();
    const auto interval = std::chrono::milliseconds(config_.reportIntervalMs);
    if (!force && lastReport_ && now - *lastReport_ < interval) {
      // Kept, and sent when the interval is over unless a newer one went first.
      if (!pendingReport_) {
        pendingReport_ = true;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*lastReport_ + interval - now);
        QTimer::singleShot(std::max<int64_t>(0, wait.count()), this, [this] {
          if (!pendingReport_ || ended_) return;
          pendingReport_ = false;
          lastReport_ = Clock::now();
          emit report(snapshot_);
        });
      }
      return;
    }
    lastReport_ = now;
    pendingReport_ = false;
    emit report(snapshot_);
  }

  void LogCancel() {
    if (cancelLogged_) return;
    cancelLogged_ = true;
    Log(QStringLiteral("Download canceled."));
  }

  void Log(const QString& text) {
    if (log_) log_->Log(text);
  }

  static constexpr qint64 kReadBuffer = 256 * 1024;
  static constexpr qint64 kChunk = 64 * 1024;

  const QUrl url_;
  const QByteArray digest_;
  const QString logFileName_, destination_;
  const UpdateConfig config_;
  std::shared_ptr<std::atomic<bool>> cancelled_;
  std::unique_ptr<TQupStreamLogger> log_;
  QNetworkAccessManager* nam_ = nullptr;
  TQupTimer* stall_ = nullptr;
  QSslConfiguration tls_;
  QNetworkReply* reply_ = nullptr;
  std::unique_ptr<QSaveFile> save_;
  QCryptographicHash hash_{QCryptographicHash::Sha256};
  bool retry_ = false, workBegun_ = false, ended_ = false, cancelLogged_ = false, pendingReport_ = false;
  QString failure_;
  int64_t bytes_ = 0, total_ = -1;
  Clock::time_point start_, lastData_;
  std::optional<Clock::time_point> lastReport_;
  DownloadSnapshot snapshot_;
};

TQupHTTPMD5Downloader::TQupHTTPMD5Downloader(QObject* parent)
    : QObject(parent), cancelled_(std::make_shared<std::atomic<bool>>(false)) {
  qRegisterMetaType<vz::DownloadSnapshot>();
}

TQupHTTPMD5Downloader::~TQupHTTPMD5Downloader() {
  if (thread_) {
    Cancel();
    thread_->wait();
  }
  delete worker_;
}

void TQupHTTPMD5Downloader::Setup(const QUrl& url, const QByteArray& expectedDigest, const QString& logFileName,
                                  const QString& destination, const UpdateConfig& config) {
  url_ = url;
  digest_ = expectedDigest;
  logFileName_ = logFileName;
  destination_ = destination;
  config_ = config;
}

void TQupHTTPMD5Downloader::Start(bool deleteWhenDone) {
  if (thread_) return;
  thread_ = new QThread(this);
  worker_ = new TQupDownloadWorker(url_, digest_, logFileName_, destination_, config_, cancelled_);
  worker_->moveToThread(thread_);
  connect(thread_, &QThread::started, worker_, &TQupDownloadWorker::Execute);
  connect(worker_, &TQupDownloadWorker::report, this, &TQupHTTPMD5Downloader::report);
  // Direct: the thread's loop ends from the worker thread itself, also while
  // the main thread waits for it (quitting mid-download); QThread::quit is
  // thread-safe, and thread_ lives on the main thread, which a queued call
  // would need.
  connect(worker_, &TQupDownloadWorker::finished, thread_, &QThread::quit, Qt::DirectConnection);
  // The worker is deleted here, on the main thread, once its thread has
  // ended: a Cancel() racing with the end then never reaches a freed worker.
  connect(thread_, &QThread::finished, this, [this, deleteWhenDone] {
    thread_->wait();
    delete worker_;
    worker_ = nullptr;
    emit ended();
    if (deleteWhenDone) deleteLater();
  });
  // Quitting the program during a download cancels it and waits for the end.
  connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
    Cancel();
    Wait();
  });
  thread_->start();
}

void TQupHTTPMD5Downloader::Cancel() {
  cancelled_->store(true);
  if (worker_) QMetaObject::invokeMethod(worker_, &TQupDownloadWorker::AbortForCancel, Qt::QueuedConnection);
}

bool TQupHTTPMD5Downloader::Running() const { return thread_ && !thread_->isFinished(); }

void TQupHTTPMD5Downloader::Wait() {
  if (thread_) thread_->wait();
}

}  // namespace vz

#include "qup_downloader.moc"
