#pragma once

#ifdef QM_BROWSER_TEST_SEAM

#include <mutex>
#include <optional>

#include <QHash>

#include "Canvas/Browser/Proxy/UpstreamConnector.h"

namespace qm {

// Sends every upstream connection to a listener on 127.0.0.1, whatever address and port the
// proxy names, so a test run never reaches another machine. Fill it before installing it;
// connects may then run on any thread.
class LoopbackUpstreamConnector final : public UpstreamConnector {
public:
    // Connections to `address` (numeric IPv4 or IPv6) go to 127.0.0.1:`loopbackPort`;
    // false when the address is not numeric.
    bool route(const QString& address, quint16 loopbackPort);
    // Where connections to an address without a route go; without one they fail.
    void setDefaultPort(quint16 loopbackPort);

    // The loopback port a connection to `address` goes to, if any.
    std::optional<quint16> portFor(const QString& address) const;

    int beginConnect(const QString& address, quint16 port) override;

private:
    mutable std::mutex m_mutex;
    QHash<QByteArray, quint16> m_routes;
    std::optional<quint16> m_defaultPort;
};

}  // namespace qm

#endif
