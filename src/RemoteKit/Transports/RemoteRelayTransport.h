#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

#include "RemoteKit/Transports/RemoteFrameTransport.h"
#include "RemoteKit/Transports/RemoteRelayAPI.h"

namespace qm {

class Clock;

// The phone's end of the relay path: frames to the computer ("mac") go out in batches
// through the room, frames from it come in over the event stream of this connection's
// peer name. The stream reader starts on first use, reopens a stream that ended, and
// gives up on 401 or 404 or on the sixth failure in a row; pauses run on the clock. One
// thread: the clock's, which made it.
class RemoteRelayTransport final : public RemoteFrameTransport {
public:
    static constexpr std::string_view macPeer = "mac";
    static constexpr int idleIntervalMilliseconds = 250;
    static constexpr int maximumBatchFrames = 32;
    // The sum of a batch's frame sizes stays at or below this, its first frame aside.
    static constexpr qsizetype maximumBatchBytes = 449'999;
    static constexpr int toleratedStreamFailures = 5;

    RemoteRelayTransport(const RemoteRelayAddress& address, QString connectionId, Clock& clock,
                         std::shared_ptr<RemoteRelaySession> session = {});
    ~RemoteRelayTransport() override;

    const QString& connectionId() const { return m_connectionId; }

    bool needsKeepAlive() const override { return true; }
    // Done once the frame's batch was accepted by the relay; fails with that batch's error.
    QCoro::Task<RemoteTransportResult<void>> send(QByteArray frame) override;
    QCoro::Task<RemoteTransportResult<RemoteFrame>> receive() override;
    // Stops the reader and says goodbye to the computer, once.
    void close() override;

    // The pause after the n-th stream failure in a row.
    static std::chrono::milliseconds pauseAfter(int failures);

private:
    struct State;
    struct Outbox;

    void startListening();
    static QCoro::Task<void> listen(std::shared_ptr<State> state, RemoteRelayAPI api, QString peer, Clock& clock,
                                    std::stop_token stop);
    // Reads one stream to its end; the error when it failed.
    static QCoro::Task<std::optional<RemoteTransportError>> readStream(std::shared_ptr<State> state,
                                                                       RemoteRelayStream& stream, int& failures,
                                                                       std::stop_token stop);
    static QCoro::Task<void> flush(std::shared_ptr<Outbox> outbox);
    static QCoro::Task<void> sayGoodbye(RemoteRelayAPI api, QString from, qint64 seq);

    const QString m_connectionId;
    Clock& m_clock;
    RemoteRelayAPI m_api;
    std::shared_ptr<State> m_state;
    std::shared_ptr<Outbox> m_outbox;
    std::optional<std::stop_source> m_listener;
};

}  // namespace qm
