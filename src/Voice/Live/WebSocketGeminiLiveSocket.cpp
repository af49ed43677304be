#include "Voice/Live/WebSocketGeminiLiveSocket.h"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QMetaEnum>
#include <QUrlQuery>
#include <QWebSocket>

namespace qm {
namespace {

void later(std::weak_ptr<bool> alive, std::function<void()> work) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [alive, work = std::move(work)] {
            if (alive.lock()) work();
        },
        Qt::QueuedConnection);
}

}  // namespace

GeminiLiveSocket::~GeminiLiveSocket() = default;

WebSocketGeminiLiveSocket::WebSocketGeminiLiveSocket(QUrl url) : m_url(std::move(url)), m_socket(new QWebSocket) {
    QWebSocket* socket = m_socket;
    // Qt refuses a frame or an accumulating fragmented message past the cap before
    // buffering it, and closes with code 1009.
    socket->setMaxAllowedIncomingFrameSize(quint64(incomingMessageMaxBytes));
    socket->setMaxAllowedIncomingMessageSize(quint64(incomingMessageMaxBytes));
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket, [this](const QByteArray& payload) {
        arrive(Message{payload, true});
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [this](const QString& payload) {
        arrive(Message{payload.toUtf8(), false});
    });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket,
                     [this](QAbstractSocket::SocketError) {
                         if (!m_ended) arrive(std::optional<GeminiLiveError>(socketError()));
                     });
    QObject::connect(socket, &QWebSocket::connected, socket, [this] {
        while (!m_unsent.empty()) {
            PendingSend next = std::move(m_unsent.front());
            m_unsent.pop_front();
            write(next.payload, std::move(next.completion));
        }
    });
    QObject::connect(socket, &QWebSocket::disconnected, socket, [this] {
        const GeminiLiveError notSent{QStringLiteral("QWebSocket"), qint64(QAbstractSocket::NetworkError),
                                      QStringLiteral("The Live connection closed before the frame was sent.")};
        for (PendingSend& pending : std::exchange(m_unsent, {}))
            if (pending.completion) later(m_alive, [completion = pending.completion, notSent] { completion(notSent); });
        if (m_ended) return;
        const int code = closeCode();
        // A clean close by the peer ends the connection without an error.
        if (code == QWebSocketProtocol::CloseCodeNormal || code == QWebSocketProtocol::CloseCodeGoingAway)
            arrive(std::optional<GeminiLiveError>());
        else if (code == QWebSocketProtocol::CloseCodeTooMuchData)
            arrive(std::optional<GeminiLiveError>(
                GeminiLiveError{QStringLiteral("QWebSocket"), code,
                                QStringLiteral("A Live message was larger than %1 MB, so the connection was closed.")
                                    .arg(incomingMessageMaxBytes / (1024 * 1024))}));
        else
            arrive(std::optional<GeminiLiveError>(
                GeminiLiveError{QStringLiteral("QWebSocket"), code,
                                QStringLiteral("The Live connection closed with code %1.").arg(code)}));
    });
}

WebSocketGeminiLiveSocket::~WebSocketGeminiLiveSocket() {
    *m_alive = false;
    if (m_socket) {
        m_socket->disconnect();
        m_socket->abort();
        m_socket->deleteLater();
    }
}

int WebSocketGeminiLiveSocket::closeCode() const { return m_socket ? int(m_socket->closeCode()) : 0; }

std::optional<QByteArray> WebSocketGeminiLiveSocket::closeReason() const {
    if (!m_socket || m_socket->closeReason().isEmpty()) return std::nullopt;
    return m_socket->closeReason().toUtf8();
}

void WebSocketGeminiLiveSocket::resume() {
    if (m_socket) m_socket->open(m_url);
}

void WebSocketGeminiLiveSocket::cancel(int code, const std::optional<QByteArray>& reason) {
    m_cancelled = true;
    if (!m_socket) return;
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->close(QWebSocketProtocol::CloseCode(code), reason ? QString::fromUtf8(*reason) : QString());
    else
        m_socket->abort();
}

void WebSocketGeminiLiveSocket::send(const QByteArray& payload,
                                     std::function<void(std::optional<GeminiLiveError>)> completion) {
    if (m_socket && !m_cancelled && !m_ended && m_socket->state() != QAbstractSocket::ConnectedState &&
        m_socket->state() != QAbstractSocket::UnconnectedState) {
        m_unsent.push_back({payload, std::move(completion)});
        return;
    }
    write(payload, std::move(completion));
}

void WebSocketGeminiLiveSocket::write(const QByteArray& payload,
                                      std::function<void(std::optional<GeminiLiveError>)> completion) {
    std::optional<GeminiLiveError> failure;
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
        failure = GeminiLiveError{QStringLiteral("QWebSocket"), qint64(QAbstractSocket::NetworkError),
                                  QStringLiteral("The Live connection is not open.")};
    } else if (m_socket->sendBinaryMessage(payload) != payload.size()) {
        failure = socketError();
    }
    if (completion) later(m_alive, [completion, failure] { completion(failure); });
}

void WebSocketGeminiLiveSocket::receive(std::function<void(Received)> completion) {
    m_waiting = std::move(completion);
    if (!m_arrived.empty()) later(m_alive, [this] { deliver(); });
}

void WebSocketGeminiLiveSocket::arrive(Received received) {
    if (m_ended) return;
    if (!std::holds_alternative<Message>(received)) m_ended = true;
    m_arrived.push_back(std::move(received));
    deliver();
}

void WebSocketGeminiLiveSocket::deliver() {
    if (!m_waiting || m_arrived.empty()) return;
    auto completion = std::exchange(m_waiting, {});
    Received next = std::move(m_arrived.front());
    m_arrived.pop_front();
    completion(std::move(next));
}

GeminiLiveError WebSocketGeminiLiveSocket::socketError() const {
    if (!m_socket) return {QStringLiteral("QWebSocket"), -1, QStringLiteral("The Live connection failed.")};
    return {QStringLiteral("QAbstractSocket"), qint64(m_socket->error()), redacted(m_socket->errorString())};
}

QString WebSocketGeminiLiveSocket::redacted(QString text) const {
    const QString query = m_url.query(QUrl::FullyEncoded);
    if (!query.isEmpty()) text.replace(query, QStringLiteral("key=<redacted>"));
    const QString key = QUrlQuery(m_url).queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded);
    if (!key.isEmpty()) text.replace(key, QStringLiteral("<redacted>"));
    return text;
}

}  // namespace qm
