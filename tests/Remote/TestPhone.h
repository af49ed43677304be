#pragma once

#include <expected>
#include <memory>
#include <optional>

#include <QList>
#include <QWebSocket>

#include "RemoteKit/Protocol/RemoteResponse.h"
#include "RemoteKit/Security/RemoteHandshake.h"

namespace qm::test {

// The phone's end for the listener's tests: the kit's own handshake and channel over a
// plain web socket to 127.0.0.1, driven from the test's thread.
class TestPhone {
public:
    explicit TestPhone(RemoteIdentity identity = RemoteIdentity::generate(),
                       QString deviceId = QStringLiteral("phone-1"));

    bool connectTo(quint16 port);
    // Starts connecting and returns at once.
    void open(quint16 port);
    void sendRaw(const QByteArray& frame);
    // Sends the hello and finishes with the first frame that comes back. With `alongside`,
    // that request follows the hello at once, before any answer, sealed as `sealed` does.
    std::expected<RemoteHelloAck, RemoteCryptoError> greet(
        const QString& macPublicKey, const std::optional<QByteArray>& token,
        const std::optional<RemoteRequest>& alongside = std::nullopt);
    void sendRequest(const RemoteRequest& request);
    // The request as the next frame sealed under the keys the phone holds (an earlier
    // session's, when its last hello was refused), or in the clear when it never had any;
    // to send (or send again) by hand.
    QByteArray sealed(const RemoteRequest& request);
    // Any bytes as the next frame sealed under the phone's keys, message or not.
    QByteArray sealedBytes(const QByteArray& plaintext);
    // The response to `id`, waiting for it.
    std::optional<RemoteResponse> responseTo(qint64 id);
    std::optional<RemoteResponse> ask(const RemoteRequest& request);
    // Waits until the computer closed the link.
    bool waitClosed();
    bool isOpen() const { return m_socket->state() == QAbstractSocket::ConnectedState; }
    // The next frame, waiting for it; none when nothing came.
    std::optional<QByteArray> nextFrame();

    const RemoteIdentity& identity() const { return m_identity; }
    // The bytes of the last hello `greet` sent, as one listening on the network saw them.
    const QByteArray& lastHello() const { return m_lastHello; }

private:
    QString m_deviceId;
    RemoteIdentity m_identity;
    std::unique_ptr<QWebSocket> m_socket;
    QList<QByteArray> m_frames;
    QList<RemoteResponse> m_responses;
    std::shared_ptr<RemoteSecureChannel> m_channel;
    QByteArray m_lastHello;
};

}  // namespace qm::test
