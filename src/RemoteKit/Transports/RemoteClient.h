#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <variant>

#include <QUrl>

#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/Completion.h"
#include "RemoteKit/Protocol/RemoteEvent.h"
#include "RemoteKit/Protocol/RemoteRequest.h"
#include "RemoteKit/Protocol/RemoteResponse.h"
#include "RemoteKit/Security/RemoteHandshake.h"
#include "RemoteKit/Transports/RemoteFrameTransport.h"

namespace qm {

// The client's own failures; the description is the user's text.
struct RemoteClientError {
    enum class Kind { server, notConnected, timedOut, closed };
    Kind kind = Kind::closed;
    // For `server`: the computer's text.
    QString text;

    static RemoteClientError server(QString text) { return {Kind::server, std::move(text)}; }
    static RemoteClientError of(Kind kind) { return {kind, {}}; }
    bool operator==(const RemoteClientError&) const = default;
};

QString describe(const RemoteClientError& error);

// Why a call of the client failed: its own error, the handshake's or channel's, the
// coder's, or the transport's, each unchanged.
using RemoteClientFailure = std::variant<RemoteClientError, RemoteCryptoError, RemoteCodingError, RemoteTransportError>;
QString describe(const RemoteClientFailure& failure);

// The phone's side of the protocol: one connection at a time to a paired computer, over a
// web socket or any frame transport. Runs the handshake, numbers requests and matches
// their responses, hands events to its owner, pings a relay connection every 10 s, and
// reports an end it did not cause once. Shared: each call holds the client, its tasks only
// a weak reference. One thread: the clock's; its lock guards the connection's fields.
class RemoteClient : public std::enable_shared_from_this<RemoteClient> {
public:
    struct Callbacks {
        // Every event the computer pushes, in arrival order.
        std::function<void(const RemoteEvent&)> onEvent;
        // An end not caused by `disconnect`, with its reason.
        std::function<void(const RemoteClientFailure&)> onClose;
    };

    // Who the phone is and which computer it expects.
    struct Credentials {
        RemoteIdentity identity;
        QString deviceId;
        QString deviceName;
        // The computer's key as paired, base64url.
        QString macPublicKey;
        std::optional<QByteArray> pairingToken;
    };

    template <class T>
    using Result = std::expected<T, RemoteClientFailure>;

    static constexpr std::chrono::seconds keepAliveInterval{10};
    static constexpr std::chrono::seconds keepAliveTimeout{8};

    static std::shared_ptr<RemoteClient> create(Clock& clock, Callbacks callbacks = {});
    ~RemoteClient();

    bool isConnected() const;
    bool viaRelay() const;

    // Ends any current connection first. `timeout` bounds the wait for the computer's reply.
    QCoro::Task<Result<RemoteHelloAck>> connect(QUrl url, Credentials credentials, Nanoseconds timeout);
    QCoro::Task<Result<RemoteHelloAck>> connect(std::shared_ptr<RemoteFrameTransport> transport,
                                                Credentials credentials, Nanoseconds timeout);
    // The successful response; a refusal is `server` with the computer's text.
    QCoro::Task<Result<RemoteResponse>> request(RemoteOp op, RemoteArgs args, Nanoseconds timeout);
    // Pings; on any failure ends the connection (telling `onClose`) and answers false.
    QCoro::Task<bool> checkAlive(Nanoseconds timeout);
    // Ends the connection at once; waiting requests fail with `closed`, `onClose` is not told.
    void disconnect();

private:
    using Outcome = Result<RemoteResponse>;
    struct Pending {
        std::shared_ptr<Completion<Outcome>> done;
        TimerId timer = 0;
    };
    struct Outgoing {
        qint64 id = 0;
        QByteArray frame;
    };
    enum class OnBadKey { keepTransport, closeTransport };

    RemoteClient(Clock& clock, Callbacks callbacks);

    QCoro::Task<Result<RemoteHelloAck>> connectWith(std::shared_ptr<RemoteFrameTransport> transport,
                                                    Credentials credentials, Nanoseconds timeout, OnBadKey onBadKey);
    // The handshake's exchange; the secure channel and the computer's ack.
    QCoro::Task<Result<RemoteClientHandshake::Finished>> exchangeHello(std::shared_ptr<RemoteFrameTransport> transport,
                                                                       const RemoteClientHandshake& handshake,
                                                                       Nanoseconds timeout);
    // The transport's next frame, or `timedOut` once the clock says so.
    QCoro::Task<Result<RemoteFrame>> receiveWithin(std::shared_ptr<RemoteFrameTransport> transport,
                                                   Nanoseconds timeout);
    std::uint64_t generationNow() const {
        const std::lock_guard guard(m_lock);
        return m_generation;
    }
    void resolve(qint64 id, Outcome outcome);
    void handleClose(std::uint64_t generation, const RemoteClientFailure& reason);
    void startSending(std::uint64_t generation, const std::shared_ptr<RemoteFrameTransport>& transport);
    void startKeepAlive(std::uint64_t generation);
    void deliver(std::uint64_t generation, const RemoteMessage& message);
    // Fails every waiting request with `closed`.
    void failAll(std::map<qint64, Pending> pending);

    static QCoro::Task<void> receiveLoop(std::weak_ptr<RemoteClient> client, std::uint64_t generation,
                                         std::shared_ptr<RemoteFrameTransport> transport,
                                         std::shared_ptr<RemoteSecureChannel> channel);
    static QCoro::Task<void> sendLoop(std::weak_ptr<RemoteClient> client, std::uint64_t generation,
                                      std::shared_ptr<RemoteFrameTransport> transport);
    static QCoro::Task<void> keepAliveLoop(std::weak_ptr<RemoteClient> client, std::uint64_t generation, Clock& clock,
                                           std::stop_token stop);

    Clock& m_clock;
    const Callbacks m_callbacks;

    mutable std::mutex m_lock;
    std::shared_ptr<RemoteFrameTransport> m_transport;
    std::shared_ptr<RemoteSecureChannel> m_channel;
    std::map<qint64, Pending> m_pending;
    qint64 m_nextId = 1;
    bool m_closed = false;
    bool m_viaRelay = false;
    // Each connection's number: a loop of an earlier one stops at its next step.
    std::uint64_t m_generation = 0;
    std::optional<std::stop_source> m_keepAlive;

    // Sealing and queueing under one lock, one sender: frames leave in the order sealed.
    std::mutex m_sendLock;
    std::deque<Outgoing> m_outgoing;
    bool m_sending = false;
};

}  // namespace qm
