#pragma once

#include <deque>
#include <memory>
#include <optional>

#include <QUrl>
#include <QWebSocket>

#include "RemoteKit/Transports/RemoteFrameTransport.h"
#include "RemoteKit/Transports/RemoteWakeups.h"

namespace qm {

// Frames over one web socket to the computer's listener: each frame one binary message.
// Starts connecting when made; the first send or receive waits for the connection.
// Belongs to the thread that made it.
class RemoteWebSocketTransport final : public RemoteFrameTransport {
public:
    // The same limit as the computer's listener.
    static constexpr qint64 maximumMessageBytes = 32 * 1024 * 1024;

    explicit RemoteWebSocketTransport(const QUrl& url);
    ~RemoteWebSocketTransport() override;

    bool needsKeepAlive() const override { return false; }
    QCoro::Task<RemoteTransportResult<void>> send(QByteArray frame) override;
    QCoro::Task<RemoteTransportResult<RemoteFrame>> receive() override;
    // Normal closure (1000), without waiting for the peer.
    void close() override;

private:
    void fail(RemoteNetworkError error);

    // Woken when a message arrives, the socket opens, or it ends.
    RemoteWakeups m_changes;
    QWebSocket m_socket;
    std::deque<QByteArray> m_frames;
    std::optional<RemoteNetworkError> m_failure;
};

}  // namespace qm
