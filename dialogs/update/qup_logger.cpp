#include "dialogs/update/qup_logger.h"

#include <QFile>
#include <QLocale>

namespace vz {

void TQupLogger::Log(const QString& text) {
  const std::lock_guard<std::mutex> hold(lock_);
  DoLog(text);
}

void TQupLogger::DoLog(const QString&) {}

TQupStreamLogger::TQupStreamLogger(std::unique_ptr<QFile> file, Clock clock)
    : file_(std::move(file)), clock_(std::move(clock)) {
  Log(QStringLiteral("Log start on ") + Now().toString(QStringLiteral("dd-MM-yyyy hh:mm")));
}

TQupStreamLogger::~TQupStreamLogger() {
  const QDateTime now = Now();
  Log(QStringLiteral("Log finish on ") + now.toString(QStringLiteral("dd-")) +
      QLocale().monthName(now.date().month(), QLocale::ShortFormat) + now.toString(QStringLiteral("-yyyy hh:mm")));
  if (file_) file_->close();
}

QDateTime TQupStreamLogger::Now() const { return clock_ ? clock_() : QDateTime::currentDateTime(); }

void TQupStreamLogger::DoLog(const QString& text) {
  if (!file_) return;
  QString clean = text;
  for (QChar& c : clean)
    if (c.category() == QChar::Other_Control) c = QLatin1Char(' ');
  QByteArray line = Now().toString(QStringLiteral("[dd-MM-yyyy hh:mm:ss] ")).toUtf8() + clean.toUtf8();
  line.append('\n').append('\r');
  file_->write(line);
  file_->flush();
}

std::unique_ptr<TQupStreamLogger> OpenDownloadLog(const QString& fileName, TQupStreamLogger::Clock clock) {
  std::unique_ptr<QFile> file;
  if (!fileName.trimmed().isEmpty()) {
    QFile::remove(fileName);
    file = std::make_unique<QFile>(fileName);
    if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) file.reset();
  }
  return std::make_unique<TQupStreamLogger>(std::move(file), std::move(clock));
}

}  // namespace vz
