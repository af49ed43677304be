#include "Remote/TestPhone.h"

#include <QUrl>

#include "RemoteKit/Protocol/RemoteCoding.h"
#include "RemoteKit/Protocol/RemoteMessage.h"
#include "Support/TestSupport.h"

namespace qm::test {

TestPhone::TestPhone(RemoteIdentity identity, QString deviceId)
    : m_deviceId(std::move(deviceId)), m_identity(std::move(identity)), m_socket(std::make_unique<QWebSocket>()) {
    QObject::connect(m_socket.get(), &QWebSocket::binaryMessageReceived,
                     [this](const QByteArray& frame) { m_frames.append(frame); });
    QObject::connect(m_socket.get(), &QWebSocket::textMessageReceived,
                     [this](const QString& text) { m_frames.append(text.toUtf8()); });
}

void TestPhone::open(quint16 port) { m_socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/remote").arg(port))); }

bool TestPhone::connectTo(quint16 port) {
    open(port);
    return waitUntil([this] { return isOpen(); });
}

void TestPhone::sendRaw(const QByteArray& frame) { m_socket->sendBinaryMessage(frame); }

std::optional<QByteArray> TestPhone::nextFrame() {
    if (!waitUntil([this] { return !m_frames.isEmpty(); })) return std::nullopt;
    return m_frames.takeFirst();
}

std::expected<RemoteHelloAck, RemoteCryptoError> TestPhone::greet(const QString& macPublicKey,
                                                                  const std::optional<QByteArray>& token,
                                                                  const std::optional<RemoteRequest>& alongside) {
    auto handshake = RemoteClientHandshake::make(m_identity, m_deviceId, m_deviceId + QStringLiteral("'s phone"),
                                                 macPublicKey, token);
    if (!handshake) return std::unexpected(handshake.error());
    m_lastHello = handshake->helloData();
    sendRaw(m_lastHello);
    if (alongside) sendRequest(*alongside);
    const std::optional<QByteArray> reply = nextFrame();
    if (!reply) return std::unexpected(RemoteCryptoError{RemoteCryptoError::Kind::unexpectedMessage});
    auto finished = handshake->finish(*reply);
    if (!finished) return std::unexpected(finished.error());
    m_channel = finished->channel;
    return finished->ack;
}

QByteArray TestPhone::sealed(const RemoteRequest& request) {
    if (!m_channel) return RemoteCoding::encoder().encode(RemoteMessage{request}).value_or(QByteArray());
    return m_channel->seal(RemoteMessage{request}).value_or(QByteArray());
}

QByteArray TestPhone::sealedBytes(const QByteArray& plaintext) {
    return m_channel ? m_channel->seal(plaintext).value_or(QByteArray()) : QByteArray();
}

void TestPhone::sendRequest(const RemoteRequest& request) { sendRaw(sealed(request)); }

std::optional<RemoteResponse> TestPhone::responseTo(qint64 id) {
    const auto take = [&]() -> std::optional<RemoteResponse> {
        while (!m_frames.isEmpty()) {
            auto message = m_channel->openMessage(m_frames.takeFirst());
            if (message && message->response()) m_responses.append(*message->response());
        }
        for (qsizetype i = 0; i < m_responses.size(); ++i)
            if (m_responses.at(i).id == id) return m_responses.takeAt(i);
        return std::nullopt;
    };
    std::optional<RemoteResponse> found;
    waitUntil([&] { return (found = take()).has_value(); });
    return found;
}

std::optional<RemoteResponse> TestPhone::ask(const RemoteRequest& request) {
    sendRequest(request);
    return responseTo(request.id);
}

bool TestPhone::waitClosed() {
    return waitUntil([this] { return m_socket->state() == QAbstractSocket::UnconnectedState; });
}

}  // namespace qm::test
