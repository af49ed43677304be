#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include <QList>
#include <QString>

#include "Remote/Host/RemoteQueueClock.h"
#include "RemoteKit/Transports/RemoteRelayAPI.h"

namespace qm {

class RemoteControlServer;
class RemoteRelayLink;
class RemoteRelayStream;

// This computer's end of the relay path: keeps its room registered, holds one event
// stream open under the peer name "mac", and turns every phone heard in the room into
// a relay link that the listener serves like a local connection. Retries wait 1, 2, 4 s
// … up to 30 s on the application's clock.
//
// `start`, `stop` and `announce` are called on the main thread; the loops, the links
// table and every delivery run on the listener's queue.
class RemoteRelayHost : public std::enable_shared_from_this<RemoteRelayHost> {
public:
    static constexpr auto macPeer = "mac";
    static constexpr int streamIdleMilliseconds = 1000;
    static constexpr auto sweepPeriod = std::chrono::seconds(30);
    static constexpr auto silenceLimit = std::chrono::seconds(90);
    static constexpr auto longestPause = std::chrono::seconds(30);
    static constexpr auto shortestPresenceTimeout = std::chrono::seconds(2);

    // The server must outlive the host (the service stops the host first).
    static std::shared_ptr<RemoteRelayHost> make(RemoteRelayAddress address, RemoteControlServer& server, Clock& clock,
                                                 std::shared_ptr<RemoteRelaySession> session = {});
    ~RemoteRelayHost();

    void start();
    // Ends the loops and closes every link without a bye; the relay state reads off.
    void stop();
    // Sends the presence state; with a positive wait, blocks until it went out or the
    // wait passed, whichever comes first. Failures are ignored.
    void announce(const QString& state, std::chrono::milliseconds wait);

    // The queue's side, for the links.
    const RemoteRelayAPI& api() const { return m_api; }
    RemoteQueueClock& queueClock() { return m_queueClock; }
    void linkWantsClose(const std::shared_ptr<RemoteRelayLink>& link);
    // Runs `job` later on the listener's queue.
    void post(std::function<void()> job) const;
    // Hands the messages' frames to the listener, then sweeps silent links.
    void deliver(const QList<RemoteRelayAPI::Message>& messages);

private:
    RemoteRelayHost(RemoteRelayAddress address, RemoteControlServer& server, Clock& clock,
                    std::shared_ptr<RemoteRelaySession> session);

    friend QCoro::Task<void> runRelayLoop(std::shared_ptr<RemoteRelayHost> host, std::uint64_t generation);
    friend QCoro::Task<void> runRelaySweeper(std::weak_ptr<RemoteRelayHost> host, std::uint64_t generation);
    bool isCurrent(std::uint64_t generation) const { return m_running && m_generation == generation; }
    void reportRelay(bool connected, const std::optional<QString>& error);
    void drop(const std::shared_ptr<RemoteRelayLink>& link);
    void closeAllLinks();

    const RemoteRelayAPI m_api;
    RemoteControlServer& m_server;
    RemoteQueueClock m_queueClock;
    // On the queue.
    std::map<QString, std::shared_ptr<RemoteRelayLink>> m_links;
    RemoteRelayStream* m_stream = nullptr;
    bool m_running = false;
    std::uint64_t m_generation = 0;
    // On the main thread: whether a loop was started and not stopped.
    bool m_started = false;
};

}  // namespace qm
