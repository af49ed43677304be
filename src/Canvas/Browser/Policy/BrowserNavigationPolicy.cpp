#include "Canvas/Browser/Policy/BrowserNavigationPolicy.h"

#include <QJsonArray>

namespace qm {

// Stands in until the policy is built: every destination is refused.
QJsonObject BrowserNavigationPolicy::Verdict::evidence() const {
    return QJsonObject{{QStringLiteral("requested_url"), requestedURL},
                       {QStringLiteral("normalized_host"), normalizedHost.value_or(QString())},
                       {QStringLiteral("resolved_addresses"), QJsonArray::fromStringList(resolvedAddresses)},
                       {QStringLiteral("allowed"), allowed},
                       {QStringLiteral("reason"), reason}};
}

BrowserNavigationPolicy::Verdict BrowserNavigationPolicy::evaluate(const QUrl& url, HostResolver*) {
    return *preflight(url);
}

std::optional<BrowserNavigationPolicy::Verdict> BrowserNavigationPolicy::preflight(const QUrl& url) {
    return Verdict{url.toString(QUrl::FullyEncoded),
                   std::nullopt,
                   {},
                   false,
                   QStringLiteral("The destination has no valid host.")};
}

QString BrowserNavigationPolicy::secureTransportDefault(const QString& address, const QString&) {
    return address.trimmed();
}

}  // namespace qm
