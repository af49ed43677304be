#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>

namespace qm {

// The answers DNS gave for one host: each address as its 4 or 16 network-order bytes, in
// arrival order, and the failure text when the lookup failed or timed out (answers that
// came before a failure are still listed).
struct HostResolution {
    QList<QByteArray> addresses;
    std::optional<QString> error;
};

// Looks a host name up, blocking the calling thread for at most about four seconds. Safe to
// call from several threads at once.
class HostResolver {
public:
    virtual ~HostResolver() = default;
    virtual HostResolution resolve(const QString& host) = 0;

    // The resolver `BrowserNavigationPolicy::evaluate` uses when given none: the system's
    // DNS through c-ares unless a test run installed its own.
    static HostResolver& installed();
    // Replaces the installed resolver for the rest of the process (test runs only); null
    // restores the system's.
    static void install(HostResolver* resolver);
};

}  // namespace qm
