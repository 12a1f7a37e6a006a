/*
 * Builds what an updater request needs: a TLS configuration, then a request that carries it with a
 * redirect policy and timeout, and a one-line text for a failed reply.
 */
#include "dialogs/update/update_network.h"

#include <QMetaEnum>
#include <QNetworkReply>
#include <QSslCertificate>

namespace vz {

std::optional<QSslConfiguration> UpdateSslConfiguration(const UpdateConfig& config) {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  if (!config.caFile.trimmed().isEmpty()) {
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(config.caFile, QSsl::Pem);
    // A file that yields no certificate fails here, so a wrong path is not mistaken for having no
    // extra authorities.
    if (certificates.isEmpty()) return std::nullopt;
    tls.addCaCertificates(certificates);
  }
  return tls;
}

QNetworkRequest MakeUpdateRequest(const QUrl& url, const QSslConfiguration& tls, QNetworkRequest::RedirectPolicy policy,
                                  int timeoutMs) {
  QNetworkRequest request(url);
  request.setSslConfiguration(tls);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, policy);
  if (policy == QNetworkRequest::NoLessSafeRedirectPolicy) request.setMaximumRedirectsAllowed(5);
  // Makes each answer come from the server, not from a cache.
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setTransferTimeout(timeoutMs);
  return request;
}

QString ReplyErrorLine(int error, const QString& errorString) {
  const QMetaEnum meta = QMetaEnum::fromType<QNetworkReply::NetworkError>();
  // valueToKey returns null for a number outside the enum.
  const char* key = meta.valueToKey(error);
  return QStringLiteral("QNetworkReply::") + QString::fromLatin1(key ? key : "UnknownError") + QStringLiteral(": ") +
         errorString;
}

}  // namespace vz
