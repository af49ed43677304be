#include "Canvas/Browser/Proxy/BrowserProxyConnections.h"

#include <sys/socket.h>

#include <cerrno>

#include <QSocketNotifier>
#include <QStringDecoder>
#include <QTimer>

#include "Canvas/Browser/Proxy/BrowserProxySocket.h"
#include "Canvas/Browser/Proxy/BrowserProxyTunnel.h"

namespace qm {

namespace {

// Silenced at once (it may be inside its own handler, and its socket number may be reused
// before it is deleted), deleted later.
void retireConnectionSource(QSocketNotifier*& source) {
    if (!source) return;
    source->setEnabled(false);
    source->disconnect();
    source->deleteLater();
    source = nullptr;
}

void retireConnectionTimer(QTimer*& timer) {
    if (!timer) return;
    timer->stop();
    timer->disconnect();
    timer->deleteLater();
    timer = nullptr;
}

}  // namespace

BrowserProxyConnections::BrowserProxyConnections(int listenerFD, UpstreamConnector& connector, VerdictRunner runVerdict)
    : m_listenerFD(listenerFD), m_connector(connector), m_runVerdict(std::move(runVerdict)) {}

BrowserProxyConnections::~BrowserProxyConnections() {
    retireConnectionSource(m_listenerSource);
    BrowserProxySocket::closeSocket(m_listenerFD);
    for (auto& [fd, client] : m_pendingClients) {
        retireConnectionSource(client->source);
        BrowserProxySocket::closeSocket(client->fd);
    }
    for (auto& [id, request] : m_resolvingRequests) BrowserProxySocket::closeSocket(request->clientFD);
    for (auto& [id, attempt] : m_upstreamAttempts) {
        retireConnectionSource(attempt->source);
        BrowserProxySocket::closeSocket(attempt->upstreamFD);
        BrowserProxySocket::closeSocket(attempt->clientFD);
    }
    // Tunnels are children: deleting them closes their sockets.
}

void BrowserProxyConnections::listen() {
    m_listenerSource = new QSocketNotifier(m_listenerFD, QSocketNotifier::Read, this);
    connect(m_listenerSource, &QSocketNotifier::activated, this, [this] { acceptAvailableClients(); });
}

QTimer* BrowserProxyConnections::schedule(std::chrono::nanoseconds after, std::function<void()> work) {
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, std::move(work));
    // Timers count whole milliseconds: round up so a deadline never fires early.
    timer->start(std::chrono::ceil<std::chrono::milliseconds>(after));
    return timer;
}

void BrowserProxyConnections::acceptAvailableClients() {
    for (;;) {
        const int fd = ::accept4(m_listenerFD, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (m_pendingClients.size() < size_t(maxHeaderClients))
            beginHeaderRead(fd);
        else
            BrowserProxySocket::sendBestEffortAndClose(fd, BrowserProxySocket::response(503, "Service Unavailable"));
    }
}

void BrowserProxyConnections::beginHeaderRead(int fd) {
    auto client = std::make_unique<PendingClient>();
    client->fd = fd;
    client->source = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(client->source, &QSocketNotifier::activated, this, [this, fd] { readHeader(fd); });
    client->timeout =
        schedule(headerTimeout, [this, fd] { closePending(fd, BrowserProxySocket::response(408, "Request Timeout")); });
    m_pendingClients[fd] = std::move(client);
}

void BrowserProxyConnections::readHeader(int fd) {
    const auto found = m_pendingClients.find(fd);
    if (found == m_pendingClients.end()) return;
    PendingClient& client = *found->second;
    char chunk[headerChunkBytes];
    while (client.buffer.size() <= maxHeaderBytes) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            client.buffer.append(chunk, n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // The client left (or failed) before its tunnel could be opened: nobody to answer.
        return closePending(fd, {});
    }
    if (client.buffer.size() > maxHeaderBytes)
        return closePending(fd, BrowserProxySocket::response(431, "Request Header Fields Too Large"));
    const qsizetype blankLine = client.buffer.indexOf("\r\n\r\n");
    if (blankLine < 0) return;

    const qsizetype headerEnd = blankLine + 4;
    const QByteArray header = client.buffer.left(headerEnd);
    const QByteArray initialPayload = client.buffer.mid(headerEnd);
    retireConnectionTimer(client.timeout);
    retireConnectionSource(client.source);
    m_pendingClients.erase(found);

    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(header);
    const auto request = decoder.hasError() ? std::nullopt : BrowserProxyRequestPolicy::parseCONNECTHeader(text);
    if (!request) return BrowserProxySocket::sendBestEffortAndClose(fd, BrowserProxySocket::response(403, "Forbidden"));
    resolveAndConnect(*request, fd, initialPayload);
}

void BrowserProxyConnections::closePending(int fd, const QByteArray& response) {
    const auto found = m_pendingClients.find(fd);
    if (found == m_pendingClients.end()) return;
    std::unique_ptr<PendingClient> client = std::move(found->second);
    m_pendingClients.erase(found);
    retireConnectionTimer(client->timeout);
    retireConnectionSource(client->source);
    if (response.isEmpty())
        BrowserProxySocket::closeSocket(client->fd);
    else
        BrowserProxySocket::sendBestEffortAndClose(client->fd, response);
}

void BrowserProxyConnections::tunnelClosed(quint64 id) {
    const auto found = m_tunnels.find(id);
    if (found == m_tunnels.end()) return;
    // Called from inside the tunnel's own handler.
    found->second->deleteLater();
    m_tunnels.erase(found);
}

}  // namespace qm
