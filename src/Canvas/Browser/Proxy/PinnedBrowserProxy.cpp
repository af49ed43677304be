#include "Canvas/Browser/Proxy/PinnedBrowserProxy.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QMetaObject>
#include <QMutex>
#include <QUrl>

#include "Canvas/Browser/Proxy/BrowserProxyConnections.h"
#include "Canvas/Browser/Proxy/UpstreamConnector.h"
#include "Foundation/Runtime/Logging.h"

namespace qm {

namespace {

QM_LOGGING_CATEGORY(lcBrowserProxy, "browserProxy")

constexpr int kProxyListenBacklog = 128;

// Asks for the installed connector at each connect, so a connector installed after the
// shared proxy started is still the one used.
class InstalledUpstreamConnector final : public UpstreamConnector {
public:
    int beginConnect(const QString& address, quint16 port) override {
        return UpstreamConnector::installed().beginConnect(address, port);
    }
};

}  // namespace

// Where a verdict finished on the pool hands its answer back; cleared, under the lock,
// before the connections are deleted, so no answer is posted to a deleted object.
struct PinnedBrowserProxy::VerdictReturn {
    QMutex mutex;
    BrowserProxyConnections* connections = nullptr;
};

QString describe(const PinnedBrowserProxyError& error) {
    return QStringLiteral("The browser proxy could not listen on the loopback interface (%1: %2).")
        .arg(error.step, QString::fromLocal8Bit(std::strerror(error.error)));
}

PinnedBrowserProxy* PinnedBrowserProxy::shared() {
    // Never destroyed, nor is its connector: web views may use the proxy until the process
    // ends, past static destruction.
    static InstalledUpstreamConnector* const connector = new InstalledUpstreamConnector;
    static PinnedBrowserProxy* const instance = []() -> PinnedBrowserProxy* {
        auto started = start([](const QUrl& url) { return BrowserNavigationPolicy::evaluate(url); }, *connector);
        if (!started) {
            qCWarning(lcBrowserProxy, "proxy unavailable error=%s", qPrintable(describe(started.error())));
            return nullptr;
        }
        return started->release();
    }();
    return instance;
}

std::expected<std::unique_ptr<PinnedBrowserProxy>, PinnedBrowserProxyError> PinnedBrowserProxy::start(
    Evaluator evaluate, UpstreamConnector& connector) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(PinnedBrowserProxyError{QStringLiteral("socket"), errno});
    const auto fail = [fd](const char* step) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(PinnedBrowserProxyError{QString::fromLatin1(step), error});
    };
    const int reuse = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) return fail("setsockopt");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return fail("bind");
    if (::listen(fd, kProxyListenBacklog) != 0) return fail("listen");
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return fail("getsockname");
    return std::unique_ptr<PinnedBrowserProxy>(
        new PinnedBrowserProxy(fd, ntohs(address.sin_port), std::move(evaluate), connector));
}

PinnedBrowserProxy::PinnedBrowserProxy(int listenerFD, quint16 port, Evaluator evaluate, UpstreamConnector& connector)
    : m_endpoint{QStringLiteral("127.0.0.1"), port},
      m_evaluate(std::make_shared<const Evaluator>(std::move(evaluate))),
      m_verdictReturn(std::make_shared<VerdictReturn>()) {
    // A slow DNS answer holds one pool thread; one per waiting request keeps it from
    // delaying the others.
    m_resolverPool.setMaxThreadCount(BrowserProxyConnections::maxResolvingRequests);
    m_resolverPool.setObjectName(QStringLiteral("com.quillmere.browser-pinned-proxy.resolve"));
    m_thread.setObjectName(QStringLiteral("com.quillmere.browser-pinned-proxy"));

    auto runVerdict = [pool = &m_resolverPool, evaluator = m_evaluate, back = m_verdictReturn](quint64 id,
                                                                                               const QUrl& url) {
        pool->start([evaluator, back, id, url] {
            const BrowserNavigationPolicy::Verdict verdict = (*evaluator)(url);
            QMutexLocker lock(&back->mutex);
            if (BrowserProxyConnections* connections = back->connections) {
                QMetaObject::invokeMethod(
                    connections, [connections, id, verdict] { connections->completeResolution(id, verdict); },
                    Qt::QueuedConnection);
            }
        });
    };
    m_connections = new BrowserProxyConnections(listenerFD, connector, std::move(runVerdict));
    m_verdictReturn->connections = m_connections;
    m_connections->moveToThread(&m_thread);
    // The connections go with their thread's last moment, on that thread: their sockets'
    // notifiers and timers belong there.
    QObject::connect(&m_thread, &QThread::finished, [connections = m_connections, back = m_verdictReturn] {
        {
            QMutexLocker lock(&back->mutex);
            back->connections = nullptr;
        }
        delete connections;
    });
    m_thread.start();
    QMetaObject::invokeMethod(
        m_connections, [connections = m_connections] { connections->listen(); }, Qt::QueuedConnection);
}

void PinnedBrowserProxyThread::run() {
    // Without an application object an event loop returns at once.
    while (!QCoreApplication::instance() && !isInterruptionRequested()) msleep(2);
    if (!isInterruptionRequested()) exec();
}

PinnedBrowserProxy::~PinnedBrowserProxy() {
    m_thread.requestInterruption();
    m_thread.quit();
    m_thread.wait();
    m_resolverPool.waitForDone();
}

}  // namespace qm
