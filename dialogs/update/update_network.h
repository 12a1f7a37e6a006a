#pragma once
// The updater's requests: HTTPS only, with the system's trusted authorities
// plus those of the deployment's CA file, never with errors ignored.

#include <QNetworkRequest>
#include <QSslConfiguration>
#include <optional>

#include "dialogs/update/update_core.h"

namespace vz {

// A copy of the default TLS configuration with the certificates of
// config.caFile added; nothing when the file is set but holds none.
std::optional<QSslConfiguration> UpdateSslConfiguration(const UpdateConfig& config);

// A request of the updater: the TLS configuration, the redirect policy
// (ManualRedirectPolicy, or NoLessSafeRedirectPolicy with at most 5
// redirects) and the transfer timeout.
QNetworkRequest MakeUpdateRequest(const QUrl& url, const QSslConfiguration& tls, QNetworkRequest::RedirectPolicy policy,
                                  int timeoutMs);

// "QNetworkReply::" + the error's enum key + ": " + the error text.
QString ReplyErrorLine(int error, const QString& errorString);

}  // namespace vz
