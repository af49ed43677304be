#include "Canvas/Browser/Proxy/BrowserProxyTunnel.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <QSocketNotifier>

#include "Canvas/Browser/Proxy/BrowserProxySocket.h"

namespace qm {

namespace {

const QByteArray kTunnelEstablished = QByteArrayLiteral(
    "HTTP/1.1 200 Connection Established\r\n"
    "Proxy-Agent: Quillmere\r\n\r\n");

// A source that may be inside its own handler: silenced at once, deleted later.
void retireTunnelSource(QSocketNotifier*& source) {
    if (!source) return;
    source->setEnabled(false);
    source->disconnect();
    source->deleteLater();
    source = nullptr;
}

}  // namespace

void BrowserProxyByteQueue::append(const QByteArray& bytes) {
    if (bytes.isEmpty()) return;
    const qsizetype reserved = bytes.size();
    std::copy(bytes.cbegin(), bytes.cend(), prepareAppend(reserved));
    commitAppend(reserved, reserved);
}

char* BrowserProxyByteQueue::prepareAppend(qsizetype count) {
    // Drop the consumed front once it is the larger part, so memory stays near the bound.
    if (m_head > 0 && m_head >= m_bytes.size() / 2) {
        m_bytes.remove(0, m_head);
        m_head = 0;
    }
    const qsizetype old = m_bytes.size();
    m_bytes.resize(old + count);
    return m_bytes.data() + old;
}

void BrowserProxyByteQueue::commitAppend(qsizetype reserved, qsizetype used) {
    m_bytes.resize(m_bytes.size() - reserved + std::max<qsizetype>(used, 0));
}

void BrowserProxyByteQueue::consume(qsizetype count) {
    m_head += count;
    if (m_head >= m_bytes.size()) {
        m_bytes.resize(0);
        m_head = 0;
    }
}

BrowserProxyTunnel::BrowserProxyTunnel(quint64 id, int clientFD, int upstreamFD, std::function<void(quint64)> onClose,
                                       QObject* parent)
    : QObject(parent), id(id), m_clientFD(clientFD), m_upstreamFD(upstreamFD), m_onClose(std::move(onClose)) {}

BrowserProxyTunnel::~BrowserProxyTunnel() {
    m_onClose = nullptr;
    close();
}

void BrowserProxyTunnel::start(const QByteArray& initialPayload) {
    m_toClient.append(kTunnelEstablished);
    m_toUpstream.append(initialPayload);
    m_clientReadSource = new QSocketNotifier(m_clientFD, QSocketNotifier::Read, this);
    m_upstreamReadSource = new QSocketNotifier(m_upstreamFD, QSocketNotifier::Read, this);
    m_clientWriteSource = new QSocketNotifier(m_clientFD, QSocketNotifier::Write, this);
    m_upstreamWriteSource = new QSocketNotifier(m_upstreamFD, QSocketNotifier::Write, this);
    m_clientWriteSource->setEnabled(false);
    m_upstreamWriteSource->setEnabled(false);
    connect(m_clientReadSource, &QSocketNotifier::activated, this, [this] { readClient(); });
    connect(m_upstreamReadSource, &QSocketNotifier::activated, this, [this] { readUpstream(); });
    connect(m_clientWriteSource, &QSocketNotifier::activated, this, [this] { flushToClient(); });
    connect(m_upstreamWriteSource, &QSocketNotifier::activated, this, [this] { flushToUpstream(); });
    flushToClient();
    if (!m_closed) flushToUpstream();
}

void BrowserProxyTunnel::readClient() {
    const ReadResult result = read(m_clientFD, m_toUpstream);
    if (result == ReadResult::failed) return close();
    if (result == ReadResult::endOfStream) {
        m_clientEOF = true;
        retireTunnelSource(m_clientReadSource);
    }
    flushToUpstream();
    if (!m_closed && !m_clientEOF && m_toUpstream.size() >= bufferLimitBytes && !m_clientReadSuspended &&
        m_clientReadSource) {
        m_clientReadSource->setEnabled(false);
        m_clientReadSuspended = true;
    }
}

void BrowserProxyTunnel::readUpstream() {
    const ReadResult result = read(m_upstreamFD, m_toClient);
    if (result == ReadResult::failed) return close();
    if (result == ReadResult::endOfStream) {
        m_upstreamEOF = true;
        retireTunnelSource(m_upstreamReadSource);
    }
    flushToClient();
    if (!m_closed && !m_upstreamEOF && m_toClient.size() >= bufferLimitBytes && !m_upstreamReadSuspended &&
        m_upstreamReadSource) {
        m_upstreamReadSource->setEnabled(false);
        m_upstreamReadSuspended = true;
    }
}

BrowserProxyTunnel::ReadResult BrowserProxyTunnel::read(int fd, BrowserProxyByteQueue& into) {
    if (m_closed) return ReadResult::failed;
    for (;;) {
        if (into.size() >= bufferLimitBytes) return ReadResult::progress;
        const qsizetype room = std::min(readChunkBytes, bufferLimitBytes - into.size());
        char* tail = into.prepareAppend(room);
        const ssize_t n = ::recv(fd, tail, size_t(room), 0);
        const int error = errno;
        into.commitAppend(room, n > 0 ? qsizetype(n) : 0);
        if (n > 0) continue;
        if (n == 0) return ReadResult::endOfStream;
        if (error == EINTR) continue;
        if (error == EAGAIN || error == EWOULDBLOCK) return ReadResult::progress;
        return ReadResult::failed;
    }
}

void BrowserProxyTunnel::flushToUpstream() {
    if (flush(m_toUpstream, m_upstreamFD, m_upstreamWriteSource) == FlushResult::failed) return close();
    if (m_clientReadSuspended && m_toUpstream.size() <= resumeBelowBytes) {
        m_clientReadSuspended = false;
        if (m_clientReadSource) m_clientReadSource->setEnabled(true);
    }
    // The client has said all it will: pass its half-close on, and keep relaying replies.
    if (m_clientEOF && m_toUpstream.isEmpty() && !m_upstreamWriteShutdown) {
        m_upstreamWriteShutdown = true;
        ::shutdown(m_upstreamFD, SHUT_WR);
    }
}

void BrowserProxyTunnel::flushToClient() {
    if (flush(m_toClient, m_clientFD, m_clientWriteSource) == FlushResult::failed) return close();
    if (m_upstreamReadSuspended && m_toClient.size() <= resumeBelowBytes) {
        m_upstreamReadSuspended = false;
        if (m_upstreamReadSource) m_upstreamReadSource->setEnabled(true);
    }
    if (m_upstreamEOF && m_toClient.isEmpty()) {
        ::shutdown(m_clientFD, SHUT_WR);
        close();
    }
}

BrowserProxyTunnel::FlushResult BrowserProxyTunnel::flush(BrowserProxyByteQueue& buffer, int fd,
                                                          QSocketNotifier* writeSource) {
    if (m_closed) return FlushResult::failed;
    while (!buffer.isEmpty()) {
        const ssize_t n = ::send(fd, buffer.data(), size_t(buffer.size()), MSG_NOSIGNAL);
        if (n > 0) {
            buffer.consume(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (writeSource) writeSource->setEnabled(true);
            return FlushResult::pending;
        }
        return FlushResult::failed;
    }
    if (writeSource) writeSource->setEnabled(false);
    return FlushResult::flushed;
}

void BrowserProxyTunnel::close() {
    if (m_closed) return;
    m_closed = true;
    retireTunnelSource(m_clientReadSource);
    retireTunnelSource(m_upstreamReadSource);
    retireTunnelSource(m_clientWriteSource);
    retireTunnelSource(m_upstreamWriteSource);
    BrowserProxySocket::closeSocket(m_clientFD);
    BrowserProxySocket::closeSocket(m_upstreamFD);
    if (auto onClose = std::exchange(m_onClose, nullptr)) onClose(id);
}

}  // namespace qm
