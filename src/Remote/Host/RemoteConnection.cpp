#include "Remote/Host/RemoteConnection.h"

#include "Remote/Host/RemoteFrameLink.h"
#include "Remote/Host/RemoteServerQueue.h"
#include "RemoteKit/Protocol/RemoteMessage.h"
#include "RemoteKit/Security/RemoteSecureChannel.h"

namespace qm {

RemoteConnection::RemoteConnection(RemotePeerDevice device, std::shared_ptr<RemoteFrameLink> link,
                                   std::shared_ptr<RemoteSecureChannel> channel, std::weak_ptr<RemoteServerQueue> queue)
    : id(QUuid::createUuid()),
      device(std::move(device)),
      m_link(std::move(link)),
      m_channel(std::move(channel)),
      m_queue(std::move(queue)) {}

void RemoteConnection::send(const RemoteMessage& message) {
    const std::shared_ptr<RemoteServerQueue> queue = m_queue.lock();
    if (!queue) return;
    if (queue->isCurrent()) return sendNow(message);
    queue->post([link = m_link, channel = m_channel, message] {
        std::expected<QByteArray, RemoteChannelError> frame = channel->seal(message);
        if (frame) link->sendFrame(*frame, {});
    });
}

void RemoteConnection::sendNow(const RemoteMessage& message) {
    std::expected<QByteArray, RemoteChannelError> frame = m_channel->seal(message);
    if (frame) m_link->sendFrame(*frame, {});
}

}  // namespace qm
