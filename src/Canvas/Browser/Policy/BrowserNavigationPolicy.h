#pragma once

#include <optional>

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace qm {

class HostResolver;

// Whether the canvas browser may load a destination: plain public https only, and a host
// whose every answer is globally routable. Stateless; `evaluate` may block its thread for
// about four seconds on DNS, so callers run it off the main thread.
class BrowserNavigationPolicy {
public:
    struct Verdict {
        // The requested URL's absolute text, as the URL renders it.
        QString requestedURL;
        std::optional<QString> normalizedHost;
        // The numeric addresses the decision rests on; empty when it reached none.
        QStringList resolvedAddresses;
        bool allowed = false;
        QString reason;

        bool operator==(const Verdict&) const = default;

        // "requested_url", "normalized_host" (empty when absent), "resolved_addresses",
        // "allowed", "reason".
        QJsonObject evidence() const;
    };

    // The full decision; resolves the host through `resolver`, else the installed one.
    static Verdict evaluate(const QUrl& url, HostResolver* resolver = nullptr);
    // The offline part: a verdict when no DNS is needed (every refusal, a literal address),
    // none when the URL passes every offline rule and still needs DNS.
    static std::optional<Verdict> preflight(const QUrl& url);
    // The address to open: http becomes https unless the user's own words asked for http.
    static QString secureTransportDefault(const QString& address, const QString& userIntent);

    BrowserNavigationPolicy() = delete;
};

}  // namespace qm
