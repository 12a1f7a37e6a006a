/*
 * Yields the web site address from a compiled-in macro or a test override, under the same checks
 * for both.
 */
#include "platform/deployment.h"

#include "platform/deployment_config.h"

namespace vz {
namespace {
std::optional<QString>& Override() {
  static std::optional<QString> text;
  return text;
}
}  // namespace

QUrl WebsiteUrl() {
  const QString text = Override() ? *Override() : QStringLiteral(VZ_WEBSITE_URL);
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  // QUrl stores the scheme in lower case, so "HTTPS" passes too.
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return {};
  return url;
}

void SetWebsiteUrlForTest(std::optional<QString> text) { Override() = std::move(text); }

}  // namespace vz
