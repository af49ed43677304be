#include "Support/FakeLiveServer.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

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

FakeLiveServer::~FakeLiveServer() {
    // The sockets the server handed out are ours; a deleteLater queued at the end of a
    // test may never run, and a connection that arrived last may not have been taken yet.
    for (auto& connection : m_connections) {
        if (connection->socket) connection->socket->abort();
        delete connection->socket;
    }
    while (QWebSocket* late = m_server->nextPendingConnection()) delete late;
    m_server->close();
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

QString FakeLiveServer::baseUrl() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_server->serverPort()); }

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
            if (confirmSetup && frame.contains(QLatin1String("setup")))
                socket->sendBinaryMessage(R"({"setupComplete":{}})");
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

void FakeLiveServer::send(const QJsonObject& frame, bool asText) {
    sendRaw(QJsonDocument(frame).toJson(QJsonDocument::Compact), asText);
}

void FakeLiveServer::sendRaw(const QByteArray& payload, bool asText) {
    if (m_connections.empty() || !m_connections.back()->socket) return;
    QWebSocket* socket = m_connections.back()->socket;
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
    if (m_connections.empty() || !m_connections.back()->socket) return;
    m_connections.back()->socket->close(QWebSocketProtocol::CloseCode(code), reason);
}

void FakeLiveServer::drop() {
    if (m_connections.empty() || !m_connections.back()->socket) return;
    m_connections.back()->socket->abort();
}

}  // namespace qm::test
