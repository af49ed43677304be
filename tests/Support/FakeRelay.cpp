#include "Support/FakeRelay.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QUrlQuery>

#include "RemoteKit/Security/RemoteRelayAddress.h"

namespace qm::test {
namespace {

QJsonObject fail(const QString& text) { return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), text}}; }

FakeRelay::Response json(int status, const QJsonObject& body) {
    return {status, QJsonDocument(body).toJson(QJsonDocument::Compact)};
}

QByteArray event(const QJsonObject& message) {
    return "data: " + QJsonDocument(message).toJson(QJsonDocument::Compact) + "\n\n";
}

}  // namespace

QString FakeRelay::Request::path() const { return QUrl(QString::fromUtf8(target)).path(); }

QString FakeRelay::Request::operation() const { return path().section(QLatin1Char('/'), -1); }

std::optional<QString> FakeRelay::Request::query(const QString& name) const {
    const QUrlQuery items(QUrl(QString::fromUtf8(target)).query(QUrl::FullyEncoded));
    if (!items.hasQueryItem(name)) return std::nullopt;
    return items.queryItemValue(name, QUrl::FullyDecoded);
}

QJsonObject FakeRelay::Request::json() const { return QJsonDocument::fromJson(body).object(); }

QString FakeRelay::Request::bearer() const {
    const QByteArray value = headers.value("authorization");
    if (!value.startsWith("Bearer ")) return {};
    return QString::fromUtf8(value.mid(7));
}

FakeRelay::FakeRelay() {
    QObject::connect(&m_server, &QTcpServer::pendingConnectionAvailable, &m_server, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) accept(socket);
    });
    EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0)) << m_server.errorString().toStdString();
}

FakeRelay::~FakeRelay() {
    endStreams();
    m_server.close();
}

QUrl FakeRelay::baseURL(const QString& basePath) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(basePath));
}

void FakeRelay::addRoom(const QString& room, const QString& keyHash) { m_rooms[room].keyHash = keyHash; }

bool FakeRelay::hasRoom(const QString& room) const { return m_rooms.contains(room); }

void FakeRelay::removeRoom(const QString& room) { m_rooms.erase(room); }

void FakeRelay::answerNext(const QString& operation, int status, QByteArray body) {
    m_cues[operation].push_back({status, std::move(body)});
}

void FakeRelay::stall(const QString& operation, bool stalled) {
    if (stalled) {
        m_stalled.insert(operation);
    } else {
        m_stalled.remove(operation);
    }
}

void FakeRelay::endStreams(const QString& peer, StreamEnd how) {
    std::vector<Stream> kept;
    for (Stream& stream : m_streams) {
        if (!peer.isEmpty() && stream.peer != peer) {
            kept.push_back(stream);
            continue;
        }
        if (!stream.socket) continue;
        if (how == StreamEnd::clean) {
            stream.socket->write("0\r\n\r\n");
            stream.socket->disconnectFromHost();
        } else {
            stream.socket->abort();
        }
    }
    m_streams = std::move(kept);
}

void FakeRelay::writeToStreams(const QString& peer, const QByteArray& text) {
    for (const Stream& stream : m_streams)
        if (stream.peer == peer && stream.socket) writeChunk(stream.socket, text);
}

void FakeRelay::deliver(const QString& room, const QString& peer, const QJsonObject& message) {
    m_rooms[room].queued[peer].push_back(message);
    flush(room, peer);
}

int FakeRelay::openStreams(const QString& peer) const {
    int open = 0;
    for (const Stream& stream : m_streams)
        if (stream.peer == peer && stream.socket && stream.socket->state() == QAbstractSocket::ConnectedState) ++open;
    return open;
}

std::vector<FakeRelay::Request> FakeRelay::requestsOf(const QString& operation) const {
    std::vector<Request> found;
    for (const Request& request : m_requests)
        if (request.operation() == operation) found.push_back(request);
    return found;
}

std::vector<QJsonObject> FakeRelay::sentTo(const QString& peer) const {
    std::vector<QJsonObject> found;
    for (const Request& request : requestsOf(QStringLiteral("send")))
        if (request.json().value(QStringLiteral("to")).toString() == peer) found.push_back(request.json());
    return found;
}

void FakeRelay::writeChunk(QTcpSocket* socket, const QByteArray& data) {
    socket->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
}

void FakeRelay::flush(const QString& room, const QString& peer) {
    const auto found = m_rooms.find(room);
    if (found == m_rooms.end()) return;
    std::deque<QJsonObject>& queued = found->second.queued[peer];
    for (const Stream& stream : m_streams) {
        if (stream.room != room || stream.peer != peer || !stream.socket) continue;
        // One stream takes what is waiting, as a relay hands each message out once.
        while (!queued.empty()) {
            writeChunk(stream.socket, event(queued.front()));
            queued.pop_front();
        }
        return;
    }
}

std::optional<FakeRelay::Response> FakeRelay::authorise(const Request& request, const QString& room) const {
    const auto found = m_rooms.find(room);
    if (found == m_rooms.end()) return json(404, fail(QStringLiteral("unknown room")));
    if (RemoteRelayAddress::keyHash(request.bearer()) != found->second.keyHash)
        return json(401, fail(QStringLiteral("unauthorized")));
    return std::nullopt;
}

FakeRelay::Response FakeRelay::registerRoom(const Request& request) {
    const QJsonObject body = request.json();
    const QString room = body.value(QStringLiteral("room")).toString();
    const QString keyHash = body.value(QStringLiteral("keyHash")).toString();
    if (room.isEmpty() || keyHash.size() != 64) return json(400, fail(QStringLiteral("bad room")));
    if (RemoteRelayAddress::keyHash(request.bearer()) != keyHash)
        return json(401, fail(QStringLiteral("unauthorized")));
    const auto found = m_rooms.find(room);
    if (found != m_rooms.end() && found->second.keyHash != keyHash)
        return json(409, fail(QStringLiteral("room taken")));
    m_rooms[room].keyHash = keyHash;
    return json(200, {{QStringLiteral("ok"), true}});
}

FakeRelay::Response FakeRelay::send(const Request& request, const QString& room) {
    const QJsonObject body = request.json();
    const QString to = body.value(QStringLiteral("to")).toString();
    QJsonObject message{{QStringLiteral("from"), body.value(QStringLiteral("from"))},
                        {QStringLiteral("seq"), body.value(QStringLiteral("seq"))},
                        {QStringLiteral("frames"), body.value(QStringLiteral("frames"))},
                        {QStringLiteral("bye"), body.value(QStringLiteral("bye")).toBool(false)}};
    deliver(room, to, message);
    return json(200, {{QStringLiteral("ok"), true}});
}

FakeRelay::Response FakeRelay::presence(const Request& request, const QString& room) {
    Room& state = m_rooms[room];
    const qint64 now = nowMs ? nowMs() : QDateTime::currentMSecsSinceEpoch();
    if (request.method == "POST") {
        state.state = request.json().value(QStringLiteral("state")).toString();
        state.seenAtMs = now;
        return json(200, {{QStringLiteral("ok"), true}});
    }
    QJsonObject body{{QStringLiteral("ok"), true}, {QStringLiteral("nowMs"), now}};
    if (state.state) body.insert(QStringLiteral("state"), *state.state);
    if (state.seenAtMs) body.insert(QStringLiteral("seenAtMs"), *state.seenAtMs);
    return json(200, body);
}

FakeRelay::Response FakeRelay::poll(const QString& room, const QString& peer) {
    QJsonArray messages;
    std::deque<QJsonObject>& queued = m_rooms[room].queued[peer];
    while (!queued.empty()) {
        messages.append(queued.front());
        queued.pop_front();
    }
    return json(200, {{QStringLiteral("ok"), true}, {QStringLiteral("messages"), messages}});
}

void FakeRelay::openStream(QTcpSocket* socket, const QString& room, const QString& peer) {
    socket->write(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
        "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
    writeChunk(socket, ": open\n\n");
    m_streams.push_back({socket, room, peer});
    flush(room, peer);
}

std::optional<FakeRelay::Response> FakeRelay::answer(const Request& request, QTcpSocket* socket) {
    const QString operation = request.operation();
    if (m_stalled.contains(operation)) return std::nullopt;
    auto cue = m_cues.find(operation);
    if (cue != m_cues.end() && !cue->second.empty()) {
        Response response = cue->second.front();
        cue->second.pop_front();
        return response;
    }
    if (operation == QLatin1String("room") && request.method == "PUT") return registerRoom(request);
    QString room = request.query(QStringLiteral("room")).value_or(QString());
    if (room.isEmpty()) room = request.json().value(QStringLiteral("room")).toString();
    if (std::optional<Response> refusal = authorise(request, room)) return refusal;
    if (operation == QLatin1String("send") && request.method == "POST") return send(request, room);
    if (operation == QLatin1String("presence")) return presence(request, room);
    const QString peer = request.query(QStringLiteral("peer")).value_or(QString());
    if (operation == QLatin1String("poll")) return poll(room, peer);
    if (operation == QLatin1String("stream")) {
        openStream(socket, room, peer);
        return std::nullopt;
    }
    return json(404, fail(QStringLiteral("no such operation")));
}

void FakeRelay::accept(QTcpSocket* socket) {
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    auto read = [this, socket, buffer] {
        buffer->append(socket->readAll());
        while (true) {
            std::optional<LoopbackHttpRequest> parsed = takeHttpRequest(*buffer);
            if (!parsed) return;
            Request request{std::move(*parsed)};
            m_requests.push_back(request);
            const std::optional<Response> response = answer(request, socket);
            if (!response) return;
            socket->write("HTTP/1.1 " + QByteArray::number(response->status) +
                          " Status\r\nContent-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(response->body.size()) + "\r\n\r\n" + response->body);
        }
    };
    QObject::connect(socket, &QTcpSocket::readyRead, socket, read);
    if (socket->bytesAvailable() > 0) read();
}

}  // namespace qm::test
