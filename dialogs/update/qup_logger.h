#pragma once
// The download log: one file per download, one time-stamped line per entry,
// safe to write from several threads.

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>

class QFile;

namespace vz {

class TQupLogger {
 public:
  virtual ~TQupLogger() = default;
  // Appends one entry; the lock is held for exactly one DoLog.
  void Log(const QString& text);

 protected:
  virtual void DoLog(const QString& text);

 private:
  std::mutex lock_;
};

// Lines are "[dd-MM-yyyy hh:mm:ss] " + the text + the bytes 0A 0D; control
// characters inside the text become blanks, so a logged text can never
// forge a line. Without a file nothing is written. The log starts with
// "Log start on dd-MM-yyyy hh:mm" and ends, when destroyed, with "Log finish
// on dd-MMM-yyyy hh:mm" (the month's short name in the default locale).
class TQupStreamLogger : public TQupLogger {
 public:
  using Clock = std::function<QDateTime()>;
  // `file` may be null; `clock` (empty: the local wall clock) stamps lines.
  explicit TQupStreamLogger(std::unique_ptr<QFile> file, Clock clock = {});
  ~TQupStreamLogger() override;
  bool HasFile() const { return file_ != nullptr; }

 protected:
  void DoLog(const QString& text) override;

 private:
  QDateTime Now() const;
  std::unique_ptr<QFile> file_;
  Clock clock_;
};

// The log of one download: a blank name gives a log without a file; else the
// file is removed and created anew (never through a link at the name). A file
// that cannot be created gives a log without a file too.
std::unique_ptr<TQupStreamLogger> OpenDownloadLog(const QString& fileName, TQupStreamLogger::Clock clock = {});

}  // namespace vz
