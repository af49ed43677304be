#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QJsonObject>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "RemoteKit/Security/RemoteRelayAddress.h"
#include "RemoteKit/Transports/RemoteFrameTransport.h"
#include "RemoteKit/Transports/RemoteRelaySession.h"

namespace qm {

class RemoteRelayStream;

// The HTTP client of one relay room, for either end: every operation is one request
// with the room key as bearer, run on the session's own network thread; the waiting
// coroutine resumes on its own thread. No state between calls and no retry: callers
// retry. Copies share the session. Call from a thread with an event loop.
class RemoteRelayAPI {
public:
    // One batch of frames from one peer. Every key is required.
    struct Message {
        QString from;
        qint64 seq = 0;
        // Base64url texts of sealed frames.
        QStringList frames;
        bool bye = false;

        bool operator==(const Message&) const = default;
        void encode(RemoteObjectWriter& writer) const;
        static Message decode(RemoteObjectReader& reader);
    };

    // The room's last announced state, with the relay's two readings of its own clock.
    struct Presence {
        std::optional<QString> state;
        std::optional<double> seenAtMs;
        double nowMs = 0;

        // Seconds since the state was set, never negative; none when never set.
        std::optional<double> age() const;
        // `now` less the age: the relay's clock need not agree with ours.
        std::optional<QDateTime> lastSeen(const QDateTime& now) const;

        bool operator==(const Presence&) const = default;
        void encode(RemoteObjectWriter& writer) const;
        static Presence decode(RemoteObjectReader& reader);
    };

    // Whether a sent batch ends the sender's conversation.
    enum class Leaving { no, yes };

    static constexpr std::chrono::milliseconds requestTimeout{60'000};

    explicit RemoteRelayAPI(RemoteRelayAddress address, std::shared_ptr<RemoteRelaySession> session = {});

    const RemoteRelayAddress& address() const { return m_address; }

    QCoro::Task<RemoteTransportResult<void>> registerRoom() const;
    QCoro::Task<RemoteTransportResult<void>> send(QString to, QString from, qint64 seq, QList<QByteArray> frames,
                                                  Leaving leaving) const;
    QCoro::Task<RemoteTransportResult<Presence>> presence(std::chrono::milliseconds timeout) const;
    QCoro::Task<RemoteTransportResult<void>> setPresence(QString state, std::chrono::milliseconds timeout) const;
    // Starts the request at once; dropping the stream stops it.
    RemoteRelayStream streamMessages(const QString& peer, int idleIntervalMilliseconds) const;
    QCoro::Task<RemoteTransportResult<QList<Message>>> poll(QString peer, int waitMilliseconds,
                                                            int intervalMilliseconds) const;

    // A reply's verdict: none for 2xx, else the refusal with the body's "error" text.
    static std::optional<RemoteRelayError> check(std::optional<int> status, const QByteArray& body);
    // The operation's address: the path after the base's own, with the query items in order.
    QUrl endpoint(const QString& operation, const QList<std::pair<QString, QString>>& query = {}) const;

private:
    struct Reply {
        QByteArray body;
    };

    RemoteRelayHttpRequest request(QByteArray method, QUrl url, std::chrono::milliseconds timeout) const;
    RemoteRelayHttpRequest jsonRequest(QByteArray method, const QString& operation, const QJsonObject& body,
                                       std::chrono::milliseconds timeout) const;
    // Performs the request and checks the reply.
    QCoro::Task<RemoteTransportResult<Reply>> perform(RemoteRelayHttpRequest request) const;

    RemoteRelayAddress m_address;
    std::shared_ptr<RemoteRelaySession> m_session;
};

// The messages the relay streams to one peer, read line by line as they arrive. The end
// is a value of none; a refusal, an "error" event or a broken transfer is the error.
// Dropping the stream aborts its request. Belongs to the thread that opened it.
class RemoteRelayStream {
public:
    explicit RemoteRelayStream(RemoteRelayTransfer transfer);

    QCoro::Task<RemoteTransportResult<std::optional<RemoteRelayAPI::Message>>> next();
    // Aborts the request: a waiting or later `next` ends with the cancellation.
    void cancel() { m_transfer.cancel(); }

private:
    using Step = RemoteTransportResult<std::optional<RemoteRelayAPI::Message>>;
    // Reads one complete line: queues its message or notes the end.
    void readLine(QByteArrayView line);

    RemoteRelayTransfer m_transfer;
    QByteArray m_pending;
    std::optional<QByteArray> m_event;
    std::deque<RemoteRelayAPI::Message> m_ready;
    bool m_headChecked = false;
    std::optional<Step> m_end;
};

}  // namespace qm
