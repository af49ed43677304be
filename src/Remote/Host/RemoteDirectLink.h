#pragma once

#include <QPointer>
#include <QWebSocket>

#include "Remote/Host/RemoteFrameLink.h"

namespace qm {

// One local web-socket connection as a frame link. Lives on the listener's queue.
class RemoteDirectLink final : public RemoteFrameLink {
public:
    explicit RemoteDirectLink(QWebSocket* socket) : m_socket(socket) {}

    void sendFrame(const QByteArray& frame, std::function<void()> completion) override;
    void close() override;
    int backlog() const override { return 0; }

    QWebSocket* socket() const { return m_socket; }

private:
    QPointer<QWebSocket> m_socket;
};

}  // namespace qm
