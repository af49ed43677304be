#pragma once

#include <deque>
#include <memory>

#include <QPointer>
#include <QUrl>

#include "Voice/Live/GeminiLiveSocket.h"

class QWebSocket;

namespace qm {

// The Live socket over Qt WebSockets with the default TLS configuration
// (verification on). Messages that arrive before a receive is armed wait in
// order. Error texts are cleared of the address's query, which holds the key.
// Main thread only.
class WebSocketGeminiLiveSocket final : public GeminiLiveSocket {
public:
    explicit WebSocketGeminiLiveSocket(QUrl url);
    ~WebSocketGeminiLiveSocket() override;

    int closeCode() const override;
    std::optional<QByteArray> closeReason() const override;
    void resume() override;
    void cancel(int closeCode, const std::optional<QByteArray>& reason) override;
    void send(const QByteArray& payload, std::function<void(std::optional<GeminiLiveError>)> completion) override;
    void receive(std::function<void(Received)> completion) override;

private:
    struct PendingSend {
        QByteArray payload;
        std::function<void(std::optional<GeminiLiveError>)> completion;
    };

    void arrive(Received received);
    void write(const QByteArray& payload, std::function<void(std::optional<GeminiLiveError>)> completion);
    void deliver();
    GeminiLiveError socketError() const;
    QString redacted(QString text) const;

    QUrl m_url;
    QPointer<QWebSocket> m_socket;
    std::deque<Received> m_arrived;
    // Frames sent while the handshake runs go out, in order, once it is done.
    std::deque<PendingSend> m_unsent;
    std::function<void(Received)> m_waiting;
    bool m_ended = false;
    bool m_cancelled = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace qm
