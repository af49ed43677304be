#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>

#include "Foundation/Runtime/Clock.h"
#include "Remote/Host/RemoteFrameLink.h"

namespace qm {

class RemoteRelayHost;

// One phone heard in the relay room, as a frame link: frames queue in an outbox and
// leave in numbered batches, one request in flight. The outbox, the flag, the number
// and `closed` sit under one lock (completions run outside it); `lastHeard` belongs
// to the listener's queue.
class RemoteRelayLink final : public RemoteFrameLink, public std::enable_shared_from_this<RemoteRelayLink> {
public:
    static constexpr qsizetype batchFrames = 32;
    static constexpr qsizetype batchBytes = 450'000;

    RemoteRelayLink(QString peer, std::weak_ptr<RemoteRelayHost> host, Nanoseconds heardAt);

    const QString peer;
    // On the listener's queue only.
    Nanoseconds lastHeard() const { return m_lastHeard; }
    void setLastHeard(Nanoseconds when) { m_lastHeard = when; }

    void sendFrame(const QByteArray& frame, std::function<void()> completion) override;
    void close() override;
    int backlog() const override;

    struct Batch {
        qint64 seq = 0;
        QList<QByteArray> frames;
        std::vector<std::function<void()>> completions;
    };
    // The next batch under the lock; none ends the flush.
    std::optional<Batch> nextBatch();
    // Marks the link closed without a bye (a sweep, a bye from the phone, a stop).
    void markClosed();
    const std::weak_ptr<RemoteRelayHost>& host() const { return m_host; }

private:
    struct Queued {
        QByteArray frame;
        std::function<void()> completion;
    };

    const std::weak_ptr<RemoteRelayHost> m_host;
    Nanoseconds m_lastHeard;
    mutable std::mutex m_lock;
    std::deque<Queued> m_outbox;
    bool m_flushing = false;
    qint64 m_seq = 0;
    bool m_closed = false;
};

}  // namespace qm
