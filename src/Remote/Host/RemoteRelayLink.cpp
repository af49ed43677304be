#include "Remote/Host/RemoteRelayLink.h"

#include "Foundation/Runtime/Logging.h"
#include "Remote/Host/RemoteRelayHost.h"
#include "Remote/Host/RemoteServerQueue.h"

namespace qm {

namespace {

QCoro::Task<void> flushRelayLink(std::weak_ptr<RemoteRelayLink> weakLink) {
    for (;;) {
        std::shared_ptr<RemoteRelayLink> link = weakLink.lock();
        if (!link) co_return;
        std::optional<RemoteRelayLink::Batch> batch = link->nextBatch();
        if (!batch) co_return;
        const std::weak_ptr<RemoteRelayHost> weakHost = link->host();
        const QString peer = link->peer;
        link.reset();
        // Three attempts, 0.5, 1 and 1.5 s apart; the batch keeps its number.
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::shared_ptr<RemoteRelayHost> host = weakHost.lock();
            if (!host) break;
            auto sending = host->api().send(peer, QString::fromLatin1(RemoteRelayHost::macPeer), batch->seq,
                                            batch->frames, RemoteRelayAPI::Leaving::no);
            const RemoteTransportResult<void> sent = co_await sending;
            if (sent) break;
            auto pausing = host->queueClock().sleep(std::chrono::milliseconds(500) * (attempt + 1));
            co_await pausing;
        }
        for (const std::function<void()>& completion : batch->completions)
            if (completion) completion();
    }
}

QCoro::Task<void> sendBye(std::weak_ptr<RemoteRelayHost> weakHost, QString peer, qint64 seq) {
    const std::shared_ptr<RemoteRelayHost> host = weakHost.lock();
    if (!host) co_return;
    auto sending =
        host->api().send(peer, QString::fromLatin1(RemoteRelayHost::macPeer), seq, {}, RemoteRelayAPI::Leaving::yes);
    // A goodbye that is lost costs nothing: the phone's link times out.
    (void)co_await sending;
}

}  // namespace

RemoteRelayLink::RemoteRelayLink(QString peer, std::weak_ptr<RemoteRelayHost> host, Nanoseconds heardAt)
    : peer(std::move(peer)), m_host(std::move(host)), m_lastHeard(heardAt) {}

void RemoteRelayLink::sendFrame(const QByteArray& frame, std::function<void()> completion) {
    bool startFlush = false;
    {
        std::unique_lock guard(m_lock);
        if (m_closed) {
            guard.unlock();
            if (completion) completion();
            return;
        }
        m_outbox.push_back(Queued{frame, std::move(completion)});
        startFlush = !m_flushing;
        m_flushing = true;
    }
    if (!startFlush) return;
    // Started as a job of its own, so frames queued meanwhile join the first batch.
    const std::shared_ptr<RemoteRelayHost> host = m_host.lock();
    if (!host) {
        flushRelayLink(weak_from_this());
        return;
    }
    host->post([weakLink = weak_from_this()] { flushRelayLink(weakLink); });
}

std::optional<RemoteRelayLink::Batch> RemoteRelayLink::nextBatch() {
    std::lock_guard guard(m_lock);
    if (m_outbox.empty()) {
        m_flushing = false;
        return std::nullopt;
    }
    Batch batch;
    qsizetype bytes = 0;
    // The first frame always goes, however large.
    while (!m_outbox.empty() && batch.frames.size() < batchFrames &&
           (batch.frames.isEmpty() || bytes + m_outbox.front().frame.size() < batchBytes)) {
        bytes += m_outbox.front().frame.size();
        batch.frames.append(std::move(m_outbox.front().frame));
        batch.completions.push_back(std::move(m_outbox.front().completion));
        m_outbox.pop_front();
    }
    batch.seq = ++m_seq;
    return batch;
}

void RemoteRelayLink::close() {
    qint64 byeSeq = 0;
    {
        std::lock_guard guard(m_lock);
        const bool wasClosed = m_closed;
        m_closed = true;
        byeSeq = ++m_seq;
        if (wasClosed) return;
    }
    const std::shared_ptr<RemoteRelayHost> host = m_host.lock();
    if (!host) return;
    sendBye(host, peer, byeSeq);
    host->linkWantsClose(shared_from_this());
}

void RemoteRelayLink::markClosed() {
    std::lock_guard guard(m_lock);
    m_closed = true;
}

int RemoteRelayLink::backlog() const {
    std::lock_guard guard(m_lock);
    return int(m_outbox.size()) + (m_flushing ? 1 : 0);
}

}  // namespace qm
