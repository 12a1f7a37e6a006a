#pragma once
// Addresses that belong to the deployment, compiled in from CMake cache
// variables (see the README's deployment notes).

#include <QUrl>
#include <optional>

namespace vz {

// The maker's web site: VZ_WEBSITE_URL when it is a valid https address
// with a host, else an empty URL.
QUrl WebsiteUrl();
// Replaces the compiled-in address (tests); std::nullopt restores it.
void SetWebsiteUrlForTest(std::optional<QString> text);

}  // namespace vz
