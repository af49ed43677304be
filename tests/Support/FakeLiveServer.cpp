#include "Support/FakeLiveServer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include "Support/FakeModelServer.h"

namespace qm::test {

FakeLiveServer::FakeLiveServer(const TlsIdentity& identity)
    : m_server(std::make_unique<QWebSocketServer>(QStringLiteral("fake-live"), QWebSocketServer::SecureMode)) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(identity.certificate);
    configuration.setPrivateKey(identity.key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);  // clients bring no certificate
    m_server->setSslConfiguration(configuration);
    QObject::connect(m_server.get(), &QWebSocketServer::newConnection, m_server.get(), [this] { accept(); });
    EXPECT_TRUE(m_server->listen(QHostAddress::LocalHost, 0)) << m_server->errorString().toStdString();
}

FakeLiveServer::FakeLiveServer(const TlsIdentity& identity, FakeModelServer& textModel)
    : m_front(std::make_unique<QSslServer>()),
      m_textModel(&textModel),
      m_server(std::make_unique<QWebSocketServer>(QStringLiteral("fake-live"), QWebSocketServer::NonSecureMode)) {
    QObject::connect(m_server.get(), &QWebSocketServer::newConnection, m_server.get(), [this] { accept(); });
    serveLocally(*m_front, identity, [this](QTcpSocket* socket) { route(socket); });
}

void FakeLiveServer::route(QTcpSocket* socket) {
    // Decided on the request line alone, read without taking it off the socket, so that the
    // server it goes to reads the whole request.
    auto decide = std::make_shared<QMetaObject::Connection>();
    const auto look = [this, socket, decide] {
        const QByteArray seen = socket->peek(4096);
        const qsizetype lineEnd = seen.indexOf("\r\n");
        if (lineEnd < 0) return;
        QObject::disconnect(*decide);
        if (seen.left(lineEnd).contains(":generateContent"))
            m_textModel->serve(socket);
        else
            m_server->handleConnection(socket);
    };
    *decide = QObject::connect(socket, &QTcpSocket::readyRead, socket, look);
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [decide] { QObject::disconnect(*decide); });
    if (socket->bytesAvailable() > 0) look();
}

FakeLiveServer::~FakeLiveServer() {
    // The sockets the server handed out are ours; a deleteLater queued at the end of a
    // test may never run, and a connection that arrived last may not have been taken yet.
    for (auto& connection : m_connections) {
        if (connection->socket) connection->socket->abort();
        delete connection->socket;
    }
    while (QWebSocket* late = m_server->nextPendingConnection()) delete late;
    m_server->close();
    if (m_front) m_front->close();
}

QList<QJsonObject> FakeLiveServer::Connection::toolResponses(const QString& id) const {
    QList<QJsonObject> responses;
    for (const QByteArray& frame : frames) {
        const QJsonArray answers = QJsonDocument::fromJson(frame)
                                       .object()
                                       .value(QLatin1String("toolResponse"))
                                       .toObject()
                                       .value(QLatin1String("functionResponses"))
                                       .toArray();
        for (const QJsonValue& answer : answers)
            if (answer.toObject().value(QLatin1String("id")).toString() == id)
                responses.append(answer.toObject().value(QLatin1String("response")).toObject());
    }
    return responses;
}

std::optional<qsizetype> FakeLiveServer::Connection::endOfUserTurn(qsizetype from, double quietSeconds) const {
    // 20 ms at 16 kHz; a frame louder than about -40 dBFS holds a voice, as a service's
    // detector hears it. A cough's worth of voice does not begin a turn.
    constexpr qsizetype kWindow = 320;
    constexpr double kVoice = 0.01 * 32768;
    constexpr double kLeastVoiceSeconds = 0.2;
    double voiced = 0;
    double quiet = 0;
    std::vector<std::int16_t> pending;
    for (qsizetype index = std::max<qsizetype>(from, 0); index < frames.size(); ++index) {
        if (!frames[index].contains("audio/pcm;rate=16000")) continue;
        const QByteArray pcm = QByteArray::fromBase64(QJsonDocument::fromJson(frames[index])
                                                          .object()
                                                          .value(QLatin1String("realtimeInput"))
                                                          .toObject()
                                                          .value(QLatin1String("audio"))
                                                          .toObject()
                                                          .value(QLatin1String("data"))
                                                          .toString()
                                                          .toLatin1());
        for (qsizetype i = 0; i + 1 < pcm.size(); i += 2)
            pending.push_back(std::int16_t(quint8(pcm[i]) | (quint8(pcm[i + 1]) << 8)));
        qsizetype used = 0;
        for (; used + kWindow <= qsizetype(pending.size()); used += kWindow) {
            double sum = 0;
            for (qsizetype i = used; i < used + kWindow; ++i) sum += double(pending[i]) * pending[i];
            const double seconds = double(kWindow) / 16000;
            if (std::sqrt(sum / kWindow) >= kVoice) {
                voiced += seconds;
                quiet = 0;
            } else if (voiced >= kLeastVoiceSeconds) {
                quiet += seconds;
                if (quiet >= quietSeconds) return index + 1;
            }
        }
        pending.erase(pending.begin(), pending.begin() + used);
    }
    return std::nullopt;
}

QString FakeLiveServer::baseUrl() const {
    return QStringLiteral("https://127.0.0.1:%1").arg(m_front ? m_front->serverPort() : m_server->serverPort());
}

std::vector<const FakeLiveServer::Connection*> FakeLiveServer::conversations() const {
    std::vector<const Connection*> found;
    for (const auto& connection : m_connections)
        if (connection->setUp && !connection->receiptSession) found.push_back(connection.get());
    return found;
}

QList<QJsonObject> FakeLiveServer::framesOfLatest() const {
    QList<QJsonObject> frames;
    if (m_connections.empty()) return frames;
    for (const QByteArray& frame : m_connections.back()->frames) frames.append(QJsonDocument::fromJson(frame).object());
    return frames;
}

void FakeLiveServer::accept() {
    while (QWebSocket* socket = m_server->nextPendingConnection()) {
        auto connection = std::make_unique<Connection>();
        connection->requestUrl = socket->requestUrl();
        connection->socket = socket;
        const int index = int(m_connections.size());
        Connection* record = connection.get();
        m_connections.push_back(std::move(connection));
        auto received = [this, index, record, socket](const QByteArray& payload, bool binary) {
            record->frames.append(payload);
            record->binaryOnly = record->binaryOnly && binary;
            const QJsonObject frame = QJsonDocument::fromJson(payload).object();
            if (frame.contains(QLatin1String("setup"))) {
                record->setUp = true;
                record->receiptSession = frame.value(QLatin1String("setup"))
                                             .toObject()
                                             .value(QLatin1String("systemInstruction"))
                                             .toObject()
                                             .value(QLatin1String("parts"))
                                             .toArray()
                                             .at(0)
                                             .toObject()
                                             .value(QLatin1String("text"))
                                             .toString()
                                             .startsWith(QLatin1String("Reply only with the exact requested words."));
            }
            if (confirmSetup && frame.contains(QLatin1String("setup")))
                socket->sendBinaryMessage(R"({"setupComplete":{}})");
            if (record->receiptSession) speakReceipt(*record, frame);
            if (onFrame) onFrame(*this, index, frame);
        };
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket,
                         [received](const QByteArray& payload) { received(payload, true); });
        QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                         [received](const QString& payload) { received(payload.toUtf8(), false); });
        QObject::connect(socket, &QWebSocket::disconnected, socket, [record, socket] {
            record->clientCloseCode = socket->closeCode();
            record->closedByClient = true;
            socket->deleteLater();
        });
    }
}

void FakeLiveServer::speakReceipt(Connection& connection, const QJsonObject& frame) {
    const QString text = frame.value(QLatin1String("realtimeInput")).toObject().value(QLatin1String("text")).toString();
    const QLatin1String ask("Say exactly: ");
    if (!text.startsWith(ask)) return;
    receiptRequests.append(text.mid(ask.size()));
    if (!speakReceipts || !connection.socket) return;
    QJsonObject content = modelAudio(receiptAudio);
    content.insert(QStringLiteral("outputTranscription"),
                   QJsonObject{{QStringLiteral("text"), receiptTranscript.value_or(text.mid(ask.size()))}});
    content.insert(QStringLiteral("turnComplete"), true);
    connection.socket->sendBinaryMessage(QJsonDocument(serverContent(content)).toJson(QJsonDocument::Compact));
}

QJsonObject FakeLiveServer::serverContent(const QJsonObject& content) {
    return QJsonObject{{QStringLiteral("serverContent"), content}};
}

QJsonObject FakeLiveServer::modelAudio(const QByteArray& pcm) {
    const QJsonObject part{
        {QStringLiteral("inlineData"), QJsonObject{{QStringLiteral("mimeType"), QStringLiteral("audio/pcm;rate=24000")},
                                                   {QStringLiteral("data"), QString::fromLatin1(pcm.toBase64())}}}};
    return QJsonObject{{QStringLiteral("modelTurn"), QJsonObject{{QStringLiteral("parts"), QJsonArray{part}}}}};
}

void FakeLiveServer::sendSpeech(const QByteArray& pcm) {
    constexpr qsizetype frame = 24000 / 10 * 2;
    for (qsizetype offset = 0; offset < pcm.size(); offset += frame)
        send(serverContent(modelAudio(pcm.mid(offset, frame))));
}

QWebSocket* FakeLiveServer::conversationSocket() const {
    if (m_connections.empty()) return nullptr;
    const bool receiptVoiceSeen = std::any_of(m_connections.cbegin(), m_connections.cend(),
                                              [](const auto& connection) { return connection->receiptSession; });
    if (!receiptVoiceSeen) return m_connections.back()->socket;
    // A receipt voice reconnects after every receipt and may not have sent its setup yet:
    // the conversation is the latest connection whose setup was not a receipt voice's. A test
    // of the receipt voice alone scripts that voice.
    for (auto it = m_connections.crbegin(); it != m_connections.crend(); ++it)
        if ((*it)->setUp && !(*it)->receiptSession) return (*it)->socket;
    return m_connections.back()->socket;
}

void FakeLiveServer::send(const QJsonObject& frame, bool asText) {
    sendRaw(QJsonDocument(frame).toJson(QJsonDocument::Compact), asText);
}

void FakeLiveServer::sendRaw(const QByteArray& payload, bool asText) {
    QWebSocket* socket = conversationSocket();
    if (!socket) return;
    if (asText)
        socket->sendTextMessage(QString::fromUtf8(payload));
    else
        socket->sendBinaryMessage(payload);
}

void FakeLiveServer::answerAudioWithReady(FakeLiveServer& server, int, const QJsonObject& frame) {
    if (!frame.contains(QLatin1String("realtimeInput"))) return;
    const QJsonArray audio{
        QJsonObject{{QStringLiteral("inlineData"), QJsonObject{{QStringLiteral("data"), QStringLiteral("AAA=")}}}}};
    server.send(QJsonObject{{QStringLiteral("serverContent"),
                             QJsonObject{{QStringLiteral("outputTranscription"),
                                          QJsonObject{{QStringLiteral("text"), QStringLiteral("Ready.")}}},
                                         {QStringLiteral("modelTurn"), QJsonObject{{QStringLiteral("parts"), audio}}},
                                         {QStringLiteral("turnComplete"), true}}}});
}

void FakeLiveServer::sendToolCall(const QString& id, const QString& name, const QJsonObject& args) {
    const QJsonObject call{{QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("args"), args}};
    send(QJsonObject{{QStringLiteral("toolCall"), QJsonObject{{QStringLiteral("functionCalls"), QJsonArray{call}}}}});
}

void FakeLiveServer::close(int code, const QString& reason) {
    if (QWebSocket* socket = conversationSocket()) socket->close(QWebSocketProtocol::CloseCode(code), reason);
}

void FakeLiveServer::drop() {
    if (QWebSocket* socket = conversationSocket()) socket->abort();
}

}  // namespace qm::test
