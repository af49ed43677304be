#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;
#include "Support/LoopbackHttpRequest.h"

namespace qm::test {

// The relay service on 127.0.0.1, plain HTTP: rooms registered with a key hash, the six
// operations, and each peer's messages streamed as server-sent events (chunked, so that a
// dropped stream reads as broken and an ended one as clean). Checks every bearer against
// the room's registered hash, records every request and fails on cue. Main thread only.
class FakeRelay {
public:
    struct Request : LoopbackHttpRequest {
        QString path() const;
        // The last path segment: "room", "send", "presence", "stream" or "poll".
        QString operation() const;
        // A query item, fully decoded; none when absent.
        std::optional<QString> query(const QString& name) const;
        QJsonObject json() const;
        // The "Authorization" value after "Bearer "; empty without one.
        QString bearer() const;
    };

    struct Response {
        int status = 200;
        QByteArray body;
    };

    FakeRelay();
    ~FakeRelay();
    FakeRelay(const FakeRelay&) = delete;
    FakeRelay& operator=(const FakeRelay&) = delete;

    // "http://127.0.0.1:port" followed by `basePath`.
    QUrl baseURL(const QString& basePath = {}) const;

    // Registers a room as its PUT would.
    void addRoom(const QString& room, const QString& keyHash);
    bool hasRoom(const QString& room) const;
    void removeRoom(const QString& room);

    // The next request of `operation` gets this answer instead (a refusal, a scripted body);
    // each cue once, in order.
    void answerNext(const QString& operation, int status, QByteArray body = {});
    // Every later request of `operation` gets no answer at all, until cleared.
    void stall(const QString& operation, bool stalled = true);
    // Ends the open streams of `peer` (every peer when empty): broken, or cleanly.
    enum class StreamEnd { dropped, clean };
    void endStreams(const QString& peer = {}, StreamEnd how = StreamEnd::dropped);
    // Writes raw event-stream text to the open streams of `peer`.
    void writeToStreams(const QString& peer, const QByteArray& text);
    // Queues a message for `peer` as a sender's POST would (streamed at once when open).
    void deliver(const QString& room, const QString& peer, const QJsonObject& message);
    // How many streams of `peer` are open now.
    int openStreams(const QString& peer) const;
    // The clock of presence replies, in milliseconds; the real time when unset.
    std::function<qint64()> nowMs;

    const std::vector<Request>& requests() const { return m_requests; }
    std::vector<Request> requestsOf(const QString& operation) const;
    // The "send" bodies addressed to `peer`, in arrival order.
    std::vector<QJsonObject> sentTo(const QString& peer) const;

private:
    struct Room {
        QString keyHash;
        std::optional<QString> state;
        std::optional<qint64> seenAtMs;
        std::map<QString, std::deque<QJsonObject>> queued;
    };
    struct Stream {
        QPointer<QTcpSocket> socket;
        QString room;
        QString peer;
    };

    void accept(QTcpSocket* socket);
    // The answer; none leaves the request open (a stream, or a stalled request).
    std::optional<Response> answer(const Request& request, QTcpSocket* socket);
    std::optional<Response> authorise(const Request& request, const QString& room) const;
    Response registerRoom(const Request& request);
    Response send(const Request& request, const QString& room);
    Response presence(const Request& request, const QString& room);
    Response poll(const QString& room, const QString& peer);
    void openStream(QTcpSocket* socket, const QString& room, const QString& peer);
    void flush(const QString& room, const QString& peer);
    static void writeChunk(QTcpSocket* socket, const QByteArray& data);

    QTcpServer m_server;
    std::map<QString, Room> m_rooms;
    std::map<QString, std::deque<Response>> m_cues;
    QSet<QString> m_stalled;
    std::vector<Stream> m_streams;
    std::vector<Request> m_requests;
};

}  // namespace qm::test
