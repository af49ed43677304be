#include "RemoteKit/Transports/RemoteWebSocketTransport.h"

namespace qm {

RemoteWebSocketTransport::RemoteWebSocketTransport(const QUrl& url) {
    m_socket.setMaxAllowedIncomingMessageSize(maximumMessageBytes);
    m_socket.setMaxAllowedIncomingFrameSize(maximumMessageBytes);
    QObject::connect(&m_socket, &QWebSocket::connected, &m_socket, [this] { m_changes.wakeAll(); });
    QObject::connect(&m_socket, &QWebSocket::binaryMessageReceived, &m_socket, [this](const QByteArray& message) {
        m_frames.push_back(message);
        m_changes.wakeAll();
    });
    // Text is taken as its bytes; the channel refuses whatever is no sealed frame.
    QObject::connect(&m_socket, &QWebSocket::textMessageReceived, &m_socket, [this](const QString& message) {
        m_frames.push_back(message.toUtf8());
        m_changes.wakeAll();
    });
    QObject::connect(&m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), &m_socket,
            [this](QAbstractSocket::SocketError) { fail({RemoteNetworkError::Kind::failed, m_socket.errorString()}); });
    QObject::connect(&m_socket, &QWebSocket::disconnected, &m_socket, [this] {
        QString reason = m_socket.closeReason();
        if (reason.isEmpty()) reason = QStringLiteral("The connection to the computer closed.");
        fail({RemoteNetworkError::Kind::failed, reason});
    });
    m_socket.open(url);
}

RemoteWebSocketTransport::~RemoteWebSocketTransport() {
    m_socket.disconnect();
    m_socket.abort();
}

void RemoteWebSocketTransport::fail(RemoteNetworkError error) {
    if (!m_failure) m_failure = std::move(error);
    m_changes.wakeAll();
}

QCoro::Task<RemoteTransportResult<void>> RemoteWebSocketTransport::send(QByteArray frame) {
    while (!m_failure && m_socket.state() != QAbstractSocket::ConnectedState) co_await m_changes.wait();
    if (m_failure) co_return std::unexpected(RemoteTransportError(*m_failure));
    if (m_socket.sendBinaryMessage(frame) != frame.size())
        co_return std::unexpected(RemoteTransportError(RemoteNetworkError{RemoteNetworkError::Kind::failed, m_socket.errorString()}));
    co_return {};
}

QCoro::Task<RemoteTransportResult<RemoteFrame>> RemoteWebSocketTransport::receive() {
    // Frames that came before the end are still handed out.
    while (m_frames.empty() && !m_failure) co_await m_changes.wait();
    if (!m_frames.empty()) {
        RemoteFrame frame(std::move(m_frames.front()));
        m_frames.pop_front();
        co_return frame;
    }
    co_return std::unexpected(RemoteTransportError(*m_failure));
}

void RemoteWebSocketTransport::close() {
    if (!m_failure) {
        m_frames.clear();
        fail({RemoteNetworkError::Kind::cancelled, QStringLiteral("The connection was closed.")});
    }
    m_socket.close(QWebSocketProtocol::CloseCodeNormal);
}

}  // namespace qm
