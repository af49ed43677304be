// The verdict and connect phases of the proxy's connections, and the hand-over to a tunnel.
#include "Canvas/Browser/Proxy/BrowserProxyConnections.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include "Canvas/Browser/Proxy/BrowserProxySocket.h"
#include "Canvas/Browser/Proxy/BrowserProxyTunnel.h"
#include "Canvas/Browser/Proxy/UpstreamConnector.h"

namespace qm {

namespace {

void retireUpstreamSource(QSocketNotifier*& source) {
    if (!source) return;
    source->setEnabled(false);
    source->disconnect();
    source->deleteLater();
    source = nullptr;
}

void retireUpstreamTimer(QTimer*& timer) {
    if (!timer) return;
    timer->stop();
    timer->disconnect();
    timer->deleteLater();
    timer = nullptr;
}

std::chrono::nanoseconds remainingUntil(const QDeadlineTimer& deadline) {
    return std::chrono::nanoseconds(std::max<qint64>(deadline.remainingTimeNSecs(), 0));
}

}  // namespace

QStringList BrowserProxyConnections::upstreamTrialOrder(QStringList addresses) {
    std::sort(addresses.begin(), addresses.end(), [](const QString& a, const QString& b) {
        const bool aIsV6 = a.contains(u':');
        const bool bIsV6 = b.contains(u':');
        if (aIsV6 != bIsV6) return !aIsV6;
        return a < b;
    });
    if (addresses.size() > maxAddressesTried) addresses.resize(maxAddressesTried);
    return addresses;
}

std::chrono::nanoseconds BrowserProxyConnections::perAddressTimeout(std::chrono::nanoseconds remaining,
                                                                    qsizetype addressesLeft) {
    const std::chrono::nanoseconds share = remaining / std::max<qsizetype>(addressesLeft, 1);
    return std::clamp<std::chrono::nanoseconds>(share, std::chrono::nanoseconds(1), maxPerAddressTimeout);
}

void BrowserProxyConnections::resolveAndConnect(const BrowserProxyRequestPolicy::Request& request, int clientFD,
                                                const QByteArray& initialPayload) {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(request.host);
    url.setPort(request.port);
    if (!url.isValid() || url.host().isEmpty())
        return BrowserProxySocket::sendBestEffortAndClose(clientFD, BrowserProxySocket::response(403, "Forbidden"));
    if (m_resolvingRequests.size() >= size_t(maxResolvingRequests))
        return BrowserProxySocket::sendBestEffortAndClose(clientFD,
                                                          BrowserProxySocket::response(503, "Service Unavailable"));
    const quint64 id = ++m_lastID;
    auto resolving = std::make_unique<ResolvingRequest>();
    resolving->clientFD = clientFD;
    resolving->request = request;
    resolving->initialPayload = initialPayload;
    resolving->deadline = QDeadlineTimer(verdictAndConnectDeadline);
    resolving->timeout = schedule(verdictAndConnectDeadline, [this, id] { resolutionTimedOut(id); });
    m_resolvingRequests[id] = std::move(resolving);
    m_runVerdict(id, url);
}

void BrowserProxyConnections::resolutionTimedOut(quint64 id) {
    const auto found = m_resolvingRequests.find(id);
    if (found == m_resolvingRequests.end()) return;
    std::unique_ptr<ResolvingRequest> resolving = std::move(found->second);
    m_resolvingRequests.erase(found);
    retireUpstreamTimer(resolving->timeout);
    BrowserProxySocket::sendBestEffortAndClose(resolving->clientFD,
                                               BrowserProxySocket::response(504, "Gateway Timeout"));
}

void BrowserProxyConnections::completeResolution(quint64 id, const BrowserNavigationPolicy::Verdict& verdict) {
    const auto found = m_resolvingRequests.find(id);
    // Its time-out already answered.
    if (found == m_resolvingRequests.end()) return;
    std::unique_ptr<ResolvingRequest> resolving = std::move(found->second);
    m_resolvingRequests.erase(found);
    retireUpstreamTimer(resolving->timeout);
    const int clientFD = resolving->clientFD;
    if (resolving->deadline.hasExpired())
        return BrowserProxySocket::sendBestEffortAndClose(clientFD,
                                                          BrowserProxySocket::response(504, "Gateway Timeout"));
    if (!verdict.allowed || verdict.resolvedAddresses.isEmpty()) {
        const bool timedOut = verdict.reason.contains(QLatin1String("timed out"), Qt::CaseInsensitive);
        return BrowserProxySocket::sendBestEffortAndClose(
            clientFD, timedOut ? BrowserProxySocket::response(504, "Gateway Timeout")
                               : BrowserProxySocket::response(403, "Forbidden"));
    }
    if (m_upstreamAttempts.size() >= size_t(maxUpstreamAttempts))
        return BrowserProxySocket::sendBestEffortAndClose(clientFD,
                                                          BrowserProxySocket::response(503, "Service Unavailable"));
    auto attempt = std::make_unique<UpstreamAttempt>();
    attempt->id = id;
    attempt->clientFD = clientFD;
    attempt->addresses = upstreamTrialOrder(verdict.resolvedAddresses);
    attempt->port = resolving->request.port;
    attempt->initialPayload = resolving->initialPayload;
    attempt->deadline = resolving->deadline;
    attempt->deadlineTimeout = schedule(remainingUntil(attempt->deadline), [this, id] {
        if (UpstreamAttempt* current = this->attempt(id)) failUpstream(*current, 504, "Gateway Timeout");
    });
    UpstreamAttempt& registered = *attempt;
    m_upstreamAttempts[id] = std::move(attempt);
    tryNextUpstream(registered);
}

BrowserProxyConnections::UpstreamAttempt* BrowserProxyConnections::attempt(quint64 id) {
    const auto found = m_upstreamAttempts.find(id);
    return found == m_upstreamAttempts.end() ? nullptr : found->second.get();
}

void BrowserProxyConnections::tryNextUpstream(UpstreamAttempt& attempt) {
    if (attempt.finished) return;
    retireUpstreamTimer(attempt.addressTimeout);
    retireUpstreamSource(attempt.source);
    BrowserProxySocket::closeSocket(attempt.upstreamFD);
    for (;;) {
        if (attempt.deadline.hasExpired()) return failUpstream(attempt, 504, "Gateway Timeout");
        if (attempt.index >= attempt.addresses.size()) return failUpstream(attempt, 502, "Bad Gateway");
        const QString& address = attempt.addresses[attempt.index];
        ++attempt.index;
        const int generation = ++attempt.socketGeneration;
        const int fd = m_connector.beginConnect(address, attempt.port);
        if (fd < 0) continue;
        attempt.upstreamFD = fd;
        const quint64 id = attempt.id;
        // A connect that finished at once is writable at once, so one path serves both.
        attempt.source = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        connect(attempt.source, &QSocketNotifier::activated, this,
                [this, id, generation, fd] { upstreamWritable(id, generation, fd); });
        const qsizetype left = attempt.addresses.size() - attempt.index + 1;
        attempt.addressTimeout = schedule(perAddressTimeout(remainingUntil(attempt.deadline), left), [this, id,
                                                                                                      generation, fd] {
            UpstreamAttempt* current = this->attempt(id);
            if (current && !current->finished && current->socketGeneration == generation && current->upstreamFD == fd)
                tryNextUpstream(*current);
        });
        return;
    }
}

void BrowserProxyConnections::upstreamWritable(quint64 id, int generation, int fd) {
    UpstreamAttempt* current = attempt(id);
    if (!current || current->finished || current->socketGeneration != generation || current->upstreamFD != fd) return;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return tryNextUpstream(*current);
    finishUpstream(*current);
}

void BrowserProxyConnections::finishUpstream(UpstreamAttempt& attempt) {
    if (attempt.finished || attempt.upstreamFD < 0) return;
    if (attempt.deadline.hasExpired()) return failUpstream(attempt, 504, "Gateway Timeout");
    if (m_tunnels.size() >= size_t(maxTunnels)) return failUpstream(attempt, 503, "Service Unavailable");
    attempt.finished = true;
    retireUpstreamTimer(attempt.addressTimeout);
    retireUpstreamTimer(attempt.deadlineTimeout);
    retireUpstreamSource(attempt.source);
    const quint64 id = attempt.id;
    const int clientFD = attempt.clientFD;
    const int upstreamFD = std::exchange(attempt.upstreamFD, -1);
    const QByteArray initialPayload = attempt.initialPayload;
    m_upstreamAttempts.erase(id);
    auto* tunnel = new BrowserProxyTunnel(
        id, clientFD, upstreamFD, [this](quint64 closed) { tunnelClosed(closed); }, this);
    m_tunnels[id] = tunnel;
    tunnel->start(initialPayload);
}

void BrowserProxyConnections::failUpstream(UpstreamAttempt& attempt, int status, const char* reason) {
    if (attempt.finished) return;
    attempt.finished = true;
    retireUpstreamTimer(attempt.addressTimeout);
    retireUpstreamTimer(attempt.deadlineTimeout);
    retireUpstreamSource(attempt.source);
    BrowserProxySocket::closeSocket(attempt.upstreamFD);
    const int clientFD = attempt.clientFD;
    m_upstreamAttempts.erase(attempt.id);
    BrowserProxySocket::sendBestEffortAndClose(clientFD, BrowserProxySocket::response(status, reason));
}

}  // namespace qm
