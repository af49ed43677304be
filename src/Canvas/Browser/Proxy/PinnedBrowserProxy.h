#pragma once

#include <expected>
#include <functional>
#include <memory>

#include <QString>
#include <QThread>
#include <QThreadPool>

#include "Canvas/Browser/Policy/BrowserNavigationPolicy.h"

class QUrl;

namespace qm {

class BrowserProxyConnections;
class UpstreamConnector;

struct PinnedBrowserProxyError {
    // The socket call that failed ("socket", "bind", "listen", ...) and its errno.
    QString step;
    int error = 0;
};
QString describe(const PinnedBrowserProxyError& error);

// The proxy's own thread. Its event loop starts once the application object exists: the
// application starts the proxy before that object, since Chromium must be told its port first.
class PinnedBrowserProxyThread final : public QThread {
protected:
    void run() override;
};

// The one way out for browser cards: an HTTP CONNECT proxy on 127.0.0.1 that opens a
// tunnel only to port 443 of a host its destination verdict allows, and connects only to
// the addresses that verdict resolved, so a name cannot be re-pointed between the check and
// the connect. All connection state lives on the proxy's own thread; verdicts, which block
// on DNS, run on its own pool. The public calls are safe from any thread.
class PinnedBrowserProxy {
public:
    using Evaluator = std::function<BrowserNavigationPolicy::Verdict(const QUrl&)>;

    struct Endpoint {
        QString host;
        quint16 port = 0;
    };

    // The process's proxy on the navigation policy and the installed connector, started on
    // first use and kept until the process ends; null when its listener could not be set up.
    static PinnedBrowserProxy* shared();
    // A proxy that asks `evaluate` for each destination and opens upstream sockets through
    // `connector` (which must outlive it).
    static std::expected<std::unique_ptr<PinnedBrowserProxy>, PinnedBrowserProxyError> start(
        Evaluator evaluate, UpstreamConnector& connector);

    // Closes the listener and every connection; waits for verdicts still running.
    ~PinnedBrowserProxy();
    PinnedBrowserProxy(const PinnedBrowserProxy&) = delete;
    PinnedBrowserProxy& operator=(const PinnedBrowserProxy&) = delete;

    // "127.0.0.1" and the port the system gave the listener.
    const Endpoint& endpoint() const { return m_endpoint; }

private:
    struct VerdictReturn;

    PinnedBrowserProxy(int listenerFD, quint16 port, Evaluator evaluate, UpstreamConnector& connector);

    Endpoint m_endpoint;
    std::shared_ptr<const Evaluator> m_evaluate;
    std::shared_ptr<VerdictReturn> m_verdictReturn;
    QThreadPool m_resolverPool;
    PinnedBrowserProxyThread m_thread;
    BrowserProxyConnections* m_connections = nullptr;
};

}  // namespace qm
