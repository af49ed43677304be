#include "RemoteKit/Transports/RemoteRelayAPI.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "RemoteKit/Security/RemoteEncodings.h"

namespace qm {
namespace {

const QString kRoomPath = QStringLiteral("api/remote/v1/room");
const QString kSendPath = QStringLiteral("api/remote/v1/send");
const QString kPresencePath = QStringLiteral("api/remote/v1/presence");
const QString kStreamPath = QStringLiteral("api/remote/v1/stream");
const QString kPollPath = QStringLiteral("api/remote/v1/poll");

// The body of a poll and of every refusal.
struct PollResponse {
    bool ok = false;
    std::optional<QList<RemoteRelayAPI::Message>> messages;
    std::optional<QString> error;

    static PollResponse decode(RemoteObjectReader& reader) {
        PollResponse response;
        response.ok = reader.boolean(QLatin1StringView("ok"));
        response.messages = reader.optionalRecords<RemoteRelayAPI::Message>(QLatin1StringView("messages"));
        response.error = reader.optionalText(QLatin1StringView("error"));
        return response;
    }
};

bool isSuccess(std::optional<int> status) { return status && *status >= 200 && *status <= 299; }

QByteArrayView trimmedOfBlanks(QByteArrayView text) {
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t')) text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t')) text.chop(1);
    return text;
}

}  // namespace

void RemoteRelayAPI::Message::encode(RemoteObjectWriter& writer) const {
    writer.text(QLatin1StringView("from"), from);
    writer.integer(QLatin1StringView("seq"), seq);
    writer.texts(QLatin1StringView("frames"), frames);
    writer.boolean(QLatin1StringView("bye"), bye);
}

RemoteRelayAPI::Message RemoteRelayAPI::Message::decode(RemoteObjectReader& reader) {
    Message message;
    message.from = reader.text(QLatin1StringView("from"));
    message.seq = reader.integer(QLatin1StringView("seq"));
    message.frames = reader.texts(QLatin1StringView("frames"));
    message.bye = reader.boolean(QLatin1StringView("bye"));
    return message;
}

std::optional<double> RemoteRelayAPI::Presence::age() const {
    if (!seenAtMs) return std::nullopt;
    return std::max(0.0, (nowMs - *seenAtMs) / 1000.0);
}

std::optional<QDateTime> RemoteRelayAPI::Presence::lastSeen(const QDateTime& now) const {
    const std::optional<double> seconds = age();
    if (!seconds) return std::nullopt;
    return now.addMSecs(-qint64(*seconds * 1000.0));
}

void RemoteRelayAPI::Presence::encode(RemoteObjectWriter& writer) const {
    writer.text(QLatin1StringView("state"), state);
    writer.number(QLatin1StringView("seenAtMs"), seenAtMs);
    writer.number(QLatin1StringView("nowMs"), nowMs);
}

RemoteRelayAPI::Presence RemoteRelayAPI::Presence::decode(RemoteObjectReader& reader) {
    Presence presence;
    presence.state = reader.optionalText(QLatin1StringView("state"));
    presence.seenAtMs = reader.optionalNumber(QLatin1StringView("seenAtMs"));
    presence.nowMs = reader.number(QLatin1StringView("nowMs"));
    return presence;
}

RemoteRelayAPI::RemoteRelayAPI(RemoteRelayAddress address, std::shared_ptr<RemoteRelaySession> session)
    : m_address(std::move(address)), m_session(session ? std::move(session) : RemoteRelaySession::create()) {}

std::optional<RemoteRelayError> RemoteRelayAPI::check(std::optional<int> status, const QByteArray& body) {
    if (isSuccess(status)) return std::nullopt;
    const auto decoded = RemoteCoding::decoder().decode<PollResponse>(body);
    QString text = QStringLiteral("error");
    if (decoded && decoded->error) text = *decoded->error;
    return RemoteRelayError::rejected(status.value_or(0), text);
}

QUrl RemoteRelayAPI::endpoint(const QString& operation, const QList<std::pair<QString, QString>>& query) const {
    QUrl url = m_address.baseURL;
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    url.setPath(path + operation);
    // Encoded here, "+" and "&" included: a peer name must arrive as it was written.
    QByteArray text;
    for (const auto& [name, value] : query) {
        if (!text.isEmpty()) text += '&';
        text += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    url.setQuery(text.isEmpty() ? QString() : QString::fromLatin1(text), QUrl::StrictMode);
    return url;
}

RemoteRelayHttpRequest RemoteRelayAPI::request(QByteArray method, QUrl url, std::chrono::milliseconds timeout) const {
    RemoteRelayHttpRequest request{std::move(method), std::move(url), {}, {}, timeout};
    request.headers.append(std::pair<QByteArray, QByteArray>("Authorization", "Bearer " + m_address.roomKey.toUtf8()));
    return request;
}

RemoteRelayHttpRequest RemoteRelayAPI::jsonRequest(QByteArray method, const QString& operation,
                                                   const QJsonObject& body, std::chrono::milliseconds timeout) const {
    RemoteRelayHttpRequest http = request(std::move(method), endpoint(operation), timeout);
    http.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/json"));
    http.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return http;
}

QCoro::Task<RemoteTransportResult<RemoteRelayAPI::Reply>> RemoteRelayAPI::perform(
    RemoteRelayHttpRequest request) const {
    RemoteRelayTransfer transfer = m_session->start(std::move(request));
    Reply reply;
    std::optional<int> status;
    while (true) {
        auto step = transfer.next();
        RemoteRelayTransfer::Progress progress = co_await step;
        if (progress.status) status = progress.status;
        reply.body += progress.data;
        if (progress.failure) co_return std::unexpected(RemoteTransportError(*progress.failure));
        if (progress.finished) break;
    }
    if (const std::optional<RemoteRelayError> refusal = check(status, reply.body))
        co_return std::unexpected(RemoteTransportError(*refusal));
    co_return reply;
}

QCoro::Task<RemoteTransportResult<void>> RemoteRelayAPI::registerRoom() const {
    const QJsonObject body{{QStringLiteral("room"), m_address.roomId},
                           {QStringLiteral("keyHash"), RemoteRelayAddress::keyHash(m_address.roomKey)}};
    auto done = perform(jsonRequest("PUT", kRoomPath, body, requestTimeout));
    const RemoteTransportResult<Reply> reply = co_await done;
    if (!reply) co_return std::unexpected(reply.error());
    co_return {};
}

QCoro::Task<RemoteTransportResult<void>> RemoteRelayAPI::send(QString to, QString from, qint64 seq,
                                                              QList<QByteArray> frames, Leaving leaving) const {
    QJsonArray texts;
    for (const QByteArray& frame : frames) texts.append(RemoteEncodings::base64URLEncoded(frame));
    QJsonObject body{{QStringLiteral("room"), m_address.roomId}, {QStringLiteral("to"), to},
                     {QStringLiteral("from"), from},         {QStringLiteral("seq"), seq},
                     {QStringLiteral("frames"), texts}};
    if (leaving == Leaving::yes) body.insert(QStringLiteral("bye"), true);
    auto done = perform(jsonRequest("POST", kSendPath, body, requestTimeout));
    const RemoteTransportResult<Reply> reply = co_await done;
    if (!reply) co_return std::unexpected(reply.error());
    co_return {};
}

QCoro::Task<RemoteTransportResult<RemoteRelayAPI::Presence>> RemoteRelayAPI::presence(
    std::chrono::milliseconds timeout) const {
    auto done = perform(request("GET", endpoint(kPresencePath, {{QStringLiteral("room"), m_address.roomId}}), timeout));
    const RemoteTransportResult<Reply> reply = co_await done;
    if (!reply) co_return std::unexpected(reply.error());
    auto decoded = RemoteCoding::decoder().decode<Presence>(reply->body);
    if (!decoded) co_return std::unexpected(RemoteTransportError(decoded.error()));
    co_return *decoded;
}

QCoro::Task<RemoteTransportResult<void>> RemoteRelayAPI::setPresence(QString state,
                                                                     std::chrono::milliseconds timeout) const {
    const QJsonObject body{{QStringLiteral("room"), m_address.roomId}, {QStringLiteral("state"), state}};
    auto done = perform(jsonRequest("POST", kPresencePath, body, timeout));
    const RemoteTransportResult<Reply> reply = co_await done;
    if (!reply) co_return std::unexpected(reply.error());
    co_return {};
}

QCoro::Task<RemoteTransportResult<QList<RemoteRelayAPI::Message>>> RemoteRelayAPI::poll(
    QString peer, int waitMilliseconds, int intervalMilliseconds) const {
    const QUrl url = endpoint(kPollPath, {{QStringLiteral("room"), m_address.roomId},
                                          {QStringLiteral("peer"), peer},
                                          {QStringLiteral("wait"), QString::number(waitMilliseconds)},
                                          {QStringLiteral("interval"), QString::number(intervalMilliseconds)}});
    auto done = perform(request("GET", url, requestTimeout));
    const RemoteTransportResult<Reply> reply = co_await done;
    if (!reply) co_return std::unexpected(reply.error());
    auto decoded = RemoteCoding::decoder().decode<PollResponse>(reply->body);
    if (!decoded) co_return std::unexpected(RemoteTransportError(decoded.error()));
    co_return decoded->messages.value_or(QList<Message>{});
}

RemoteRelayStream RemoteRelayAPI::streamMessages(const QString& peer, int idleIntervalMilliseconds) const {
    const QUrl url = endpoint(kStreamPath, {{QStringLiteral("room"), m_address.roomId},
                                            {QStringLiteral("peer"), peer},
                                            {QStringLiteral("interval"), QString::number(idleIntervalMilliseconds)}});
    RemoteRelayHttpRequest http = request("GET", url, requestTimeout);
    http.headers.append(std::pair<QByteArray, QByteArray>("Accept", "text/event-stream"));
    return RemoteRelayStream(m_session->start(std::move(http)));
}

RemoteRelayStream::RemoteRelayStream(RemoteRelayTransfer transfer) : m_transfer(std::move(transfer)) {}

void RemoteRelayStream::readLine(QByteArrayView line) {
    if (line.startsWith("event:")) {
        m_event = trimmedOfBlanks(line.sliced(6)).toByteArray();
        return;
    }
    if (!line.startsWith("data:")) return;
    const std::optional<QByteArray> event = std::exchange(m_event, std::nullopt);
    if (event == "end") {
        m_end = Step(std::nullopt);
        return;
    }
    if (event == "error") {
        m_end = Step(std::unexpected(RemoteTransportError(RemoteRelayError::rejected(503, QStringLiteral("stream")))));
        return;
    }
    auto message = RemoteCoding::decoder().decode<RemoteRelayAPI::Message>(trimmedOfBlanks(line.sliced(5)).toByteArray());
    if (message) m_ready.push_back(std::move(*message));
}

QCoro::Task<RemoteTransportResult<std::optional<RemoteRelayAPI::Message>>> RemoteRelayStream::next() {
    while (m_ready.empty() && !m_end) {
        auto step = m_transfer.next();
        RemoteRelayTransfer::Progress progress = co_await step;
        if (!m_headChecked && progress.status) {
            m_headChecked = true;
            if (!isSuccess(progress.status)) {
                m_transfer.cancel();
                m_end = Step(std::unexpected(RemoteTransportError(RemoteRelayError::rejected(*progress.status, QStringLiteral("stream")))));
                break;
            }
        }
        m_pending += progress.data;
        qsizetype start = 0;
        for (qsizetype end = m_pending.indexOf('\n'); end >= 0 && !m_end; end = m_pending.indexOf('\n', start)) {
            QByteArrayView line = QByteArrayView(m_pending).sliced(start, end - start);
            if (line.endsWith('\r')) line.chop(1);
            readLine(line);
            start = end + 1;
        }
        m_pending.remove(0, start);
        if (m_end) {
            m_transfer.cancel();
        } else if (progress.failure) {
            m_end = Step(std::unexpected(RemoteTransportError(*progress.failure)));
        } else if (progress.finished) {
            // A reply that was not HTTP at all is a refusal with status 0.
            if (!m_headChecked) {
                m_end = Step(std::unexpected(RemoteTransportError(RemoteRelayError::rejected(0, QStringLiteral("stream")))));
            } else {
                m_end = Step(std::nullopt);
            }
        }
    }
    if (!m_ready.empty()) {
        RemoteRelayAPI::Message message = std::move(m_ready.front());
        m_ready.pop_front();
        co_return message;
    }
    co_return *m_end;
}

}  // namespace qm
