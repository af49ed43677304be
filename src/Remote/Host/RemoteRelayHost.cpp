#include "Remote/Host/RemoteRelayHost.h"

#include <QSemaphore>

#include "Foundation/Runtime/Logging.h"
#include "Remote/Host/RemoteControlServer.h"
#include "Remote/Host/RemoteRelayLink.h"
#include "Remote/Host/RemoteServerQueue.h"
#include "RemoteKit/Security/RemoteEncodings.h"

namespace qm {

QM_LOGGING_CATEGORY(lcRemoteRelay, "remote-relay")

namespace {

const QString kRelayDown = QStringLiteral("Can't reach the Quillmere relay. Retrying…");

bool isCancellation(const RemoteTransportError& error) {
    const auto* network = std::get_if<RemoteNetworkError>(&error);
    return network && network->kind == RemoteNetworkError::Kind::cancelled;
}

bool isMissingRoom(const RemoteTransportError& error) {
    const auto* relay = std::get_if<RemoteRelayError>(&error);
    return relay && relay->kind == RemoteRelayError::Kind::rejected && relay->status == 404;
}

Nanoseconds doubled(Nanoseconds pause) { return std::min<Nanoseconds>(pause * 2, RemoteRelayHost::longestPause); }

QCoro::Task<void> announcePresence(RemoteRelayAPI api, QString state, std::chrono::milliseconds timeout,
                                   std::shared_ptr<QSemaphore> sent) {
    auto announcing = api.setPresence(state, timeout);
    const RemoteTransportResult<void> done = co_await announcing;
    if (!done) qCInfo(lcRemoteRelay, "event=presence_failed");
    sent->release();
}

}  // namespace

std::shared_ptr<RemoteRelayHost> RemoteRelayHost::make(RemoteRelayAddress address, RemoteControlServer& server,
                                                       Clock& clock, std::shared_ptr<RemoteRelaySession> session) {
    return std::shared_ptr<RemoteRelayHost>(new RemoteRelayHost(std::move(address), server, clock, std::move(session)));
}

RemoteRelayHost::RemoteRelayHost(RemoteRelayAddress address, RemoteControlServer& server, Clock& clock,
                                 std::shared_ptr<RemoteRelaySession> session)
    : m_api(std::move(address), std::move(session)), m_server(server), m_queueClock(clock, &server, server.queue()) {}

RemoteRelayHost::~RemoteRelayHost() = default;

// Registers the room when it is not, streams the computer's messages, and waits after
// each failure: 1 s, doubled up to 30 s, back to 1 s once a stream carried a message.
QCoro::Task<void> runRelayLoop(std::shared_ptr<RemoteRelayHost> host, std::uint64_t generation) {
    Nanoseconds pause = std::chrono::seconds(1);
    bool registered = false;
    while (host->isCurrent(generation)) {
        if (!registered) {
            auto registering = host->m_api.registerRoom();
            const RemoteTransportResult<void> done = co_await registering;
            if (!host->isCurrent(generation) || (!done && isCancellation(done.error()))) co_return;
            registered = done.has_value();
            if (!registered) qCInfo(lcRemoteRelay, "event=register_failed");
        }
        bool carried = false;
        if (registered) {
            host->reportRelay(true, std::nullopt);
            RemoteRelayStream stream = host->m_api.streamMessages(QString::fromLatin1(RemoteRelayHost::macPeer),
                                                                  RemoteRelayHost::streamIdleMilliseconds);
            host->m_stream = &stream;
            std::optional<RemoteTransportError> failure;
            while (host->isCurrent(generation)) {
                auto reading = stream.next();
                RemoteTransportResult<std::optional<RemoteRelayAPI::Message>> next = co_await reading;
                if (!next) {
                    failure = next.error();
                    break;
                }
                if (!*next) break;
                carried = true;
                host->deliver({**next});
            }
            host->m_stream = nullptr;
            if (!host->isCurrent(generation) || (failure && isCancellation(*failure))) co_return;
            if (!failure) {
                // A clean end: reopen at once.
                if (carried) pause = std::chrono::seconds(1);
                continue;
            }
            if (isMissingRoom(*failure)) registered = false;
            qCInfo(lcRemoteRelay, "event=stream_failed missing_room=%d", isMissingRoom(*failure) ? 1 : 0);
        }
        host->reportRelay(false, kRelayDown);
        const Nanoseconds waited = carried ? Nanoseconds(std::chrono::seconds(1)) : pause;
        auto waiting = host->m_queueClock.sleep(waited);
        co_await waiting;
        pause = doubled(waited);
    }
}

QCoro::Task<void> runRelaySweeper(std::weak_ptr<RemoteRelayHost> weakHost, std::uint64_t generation) {
    for (;;) {
        std::shared_ptr<RemoteRelayHost> host = weakHost.lock();
        if (!host || !host->isCurrent(generation)) co_return;
        auto waiting = host->m_queueClock.sleep(RemoteRelayHost::sweepPeriod);
        const bool passed = co_await waiting;
        if (!passed || !host->isCurrent(generation)) co_return;
        host->deliver({});
    }
}

void RemoteRelayHost::start() {
    if (m_started) return;
    m_started = true;
    m_server.queue()->post([host = shared_from_this()] {
        host->m_running = true;
        host->m_queueClock.restart();
        const std::uint64_t generation = ++host->m_generation;
        runRelaySweeper(host, generation);
        runRelayLoop(host, generation);
    });
}

void RemoteRelayHost::stop() {
    m_started = false;
    m_server.queue()->post([host = shared_from_this()] {
        host->m_running = false;
        if (host->m_stream) host->m_stream->cancel();
        host->m_queueClock.stopAll();
        host->closeAllLinks();
        host->m_server.setRelayState(false, std::nullopt);
    });
}

void RemoteRelayHost::announce(const QString& state, std::chrono::milliseconds wait) {
    const auto timeout = std::max<std::chrono::milliseconds>(wait, shortestPresenceTimeout);
    auto sent = std::make_shared<QSemaphore>();
    // On the queue, never on a network session of the main thread, which this may block.
    m_server.queue()->post([api = m_api, state, timeout, sent] { announcePresence(api, state, timeout, sent); });
    if (wait > std::chrono::milliseconds::zero()) (void)sent->tryAcquire(1, int(wait.count()));
}

void RemoteRelayHost::reportRelay(bool connected, const std::optional<QString>& error) {
    m_server.setRelayState(connected, error);
}

void RemoteRelayHost::deliver(const QList<RemoteRelayAPI::Message>& messages) {
    const Nanoseconds now = m_queueClock.uptime();
    for (const RemoteRelayAPI::Message& message : messages) {
        auto found = m_links.find(message.from);
        if (found == m_links.end()) {
            // A goodbye from a peer without a link opens nothing.
            if (message.bye) continue;
            found =
                m_links.emplace(message.from, std::make_shared<RemoteRelayLink>(message.from, weak_from_this(), now))
                    .first;
        }
        const std::shared_ptr<RemoteRelayLink> link = found->second;
        link->setLastHeard(now);
        for (const QString& text : message.frames) {
            // A frame that is no base64url is lost alone.
            const std::optional<QByteArray> frame = RemoteEncodings::base64URLDecoded(text);
            if (frame) m_server.ingest(*frame, link);
        }
        if (message.bye) drop(link);
    }
    for (auto entry = m_links.begin(); entry != m_links.end();) {
        const std::shared_ptr<RemoteRelayLink> link = entry->second;
        if (now - link->lastHeard() <= silenceLimit) {
            ++entry;
            continue;
        }
        entry = m_links.erase(entry);
        link->markClosed();
        m_server.linkClosed(link.get());
    }
}

void RemoteRelayHost::drop(const std::shared_ptr<RemoteRelayLink>& link) {
    const auto found = m_links.find(link->peer);
    if (found != m_links.end() && found->second == link) m_links.erase(found);
    link->markClosed();
    m_server.linkClosed(link.get());
}

void RemoteRelayHost::post(std::function<void()> job) const { m_server.queue()->post(std::move(job)); }

void RemoteRelayHost::linkWantsClose(const std::shared_ptr<RemoteRelayLink>& link) {
    m_server.queue()->post([host = shared_from_this(), link] {
        const auto found = host->m_links.find(link->peer);
        if (found == host->m_links.end() || found->second != link) return;
        host->m_links.erase(found);
        host->m_server.linkClosed(link.get());
    });
}

void RemoteRelayHost::closeAllLinks() {
    const std::map<QString, std::shared_ptr<RemoteRelayLink>> links = std::exchange(m_links, {});
    for (const auto& [peer, link] : links) {
        link->markClosed();
        m_server.linkClosed(link.get());
    }
}

}  // namespace qm
