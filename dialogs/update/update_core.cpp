#include "dialogs/update/update_core.h"

#include <cmath>

#include "platform/deployment_config.h"
#include "platform/settings_keys.h"
#include "platform/settings_store.h"

namespace vz {
namespace {

const QString kUpdatePath = QStringLiteral("/update/Marvane/vesta/");
const QByteArray kMarker = QByteArrayLiteral("/Glimora_VestaZide-");
constexpr qsizetype kMaxAnswerChars = 512;

bool AnswerChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-' || c == '~' || c == '/';
}

bool HexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

UpdateConfig LoadUpdateConfig(const SettingsStore& store) {
  UpdateConfig config;
  config.baseUrl = QStringLiteral(VZ_UPDATE_BASE_URL);
  config.caFile = QStringLiteral(VZ_UPDATE_CA_FILE);
  if (const auto base = store.ReadString(keys::kUpdate, keys::kBaseUrl)) config.baseUrl = QString::fromStdString(*base);
  if (const auto ca = store.ReadString(keys::kUpdate, keys::kCaFile)) config.caFile = QString::fromStdString(*ca);
  return config;
}

std::optional<QUrl> ValidateUpdateBase(const QString& text) {
  QUrl url(text.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() || !url.userInfo().isEmpty() ||
      url.hasQuery() || url.hasFragment())
    return std::nullopt;
  QString path = url.path();
  while (path.endsWith(QLatin1Char('/'))) path.chop(1);
  url.setPath(path);
  return url;
}

QUrl VersionPageUrl(const QUrl& base) {
  QUrl url = base;
  url.setPath(base.path() + kUpdatePath + QStringLiteral("updateZideVer.php"));
  return url;
}

std::optional<InstallerAnswer> ValidateVersionAnswer(const QUrl& base, const QByteArray& body) {
  const QByteArray answer = body.trimmed();
  if (answer.isEmpty() || answer.size() > kMaxAnswerChars) return std::nullopt;
  for (char c : answer)
    if (!AnswerChar(c)) return std::nullopt;
  if (answer.startsWith('/') || answer.contains("//")) return std::nullopt;
  for (const QByteArray& segment : answer.split('/'))
    if (segment == "." || segment == "..") return std::nullopt;
  const QString prefix = base.path() + kUpdatePath;
  QUrl url = base;
  url.setPath(prefix + QString::fromLatin1(answer), QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != base.scheme() || url.host() != base.host() || url.port() != base.port() ||
      !url.path().startsWith(prefix) || url.hasQuery() || url.hasFragment())
    return std::nullopt;
  const QByteArray full = (prefix.toLatin1() + answer);
  const qsizetype marker = full.indexOf(kMarker);
  if (marker < 0) return std::nullopt;
  const QByteArray code = full.mid(marker + kMarker.size(), 8);
  if (code.size() != 8) return std::nullopt;
  for (char c : code)
    if (c < '0' || c > '9') return std::nullopt;
  return InstallerAnswer{url, QString::fromLatin1(code)};
}

std::optional<QByteArray> ParseSha256File(const QByteArray& body) {
  const QByteArray text = body.trimmed();
  qsizetype end = 0;
  while (end < text.size() && HexDigit(text[end])) ++end;
  if (end != 64) return std::nullopt;
  if (end < text.size() && text[end] != ' ' && text[end] != '\t') return std::nullopt;
  return text.left(64).toLower();
}

TransferStats computeTransferStats(int64_t bytesDone, int64_t totalBytes, int64_t elapsedMs) {
  TransferStats stats;
  const double t = static_cast<double>(elapsedMs) / 1000.0;
  if (t > 0) stats.speed = static_cast<double>(bytesDone) / 1024.0 / t;
  if (stats.speed > 0 && totalBytes > 0 && bytesDone <= totalBytes) {
    const double r = static_cast<double>(totalBytes - bytesDone) / 1024.0 / stats.speed;
    stats.remainingSeconds = r < 9.0e15 ? static_cast<int64_t>(std::trunc(r)) : int64_t{9'000'000'000'000'000};
    stats.hours = stats.remainingSeconds / 3600;
    stats.minutes = (stats.remainingSeconds / 60) % 60;
    stats.seconds = stats.remainingSeconds % 60;
    stats.remainingText =
        QString::asprintf("Time remaining %lld:%2lld:%2lld", static_cast<long long>(stats.hours),
                          static_cast<long long>(stats.minutes), static_cast<long long>(stats.seconds));
  }
  return stats;
}

QString DownloadSpeedText(double speed, const QString& remainingText) {
  return QString::asprintf("Download speed %.2f KB/s ", speed) + remainingText;
}

}  // namespace vz
