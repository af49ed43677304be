#pragma once

#include <memory>
#include <optional>

#include <QString>
#include <QUuid>

#include "RemoteKit/Protocol/RemoteSession.h"
#include "RemoteKit/Security/RemotePeerDevice.h"

namespace qm {

class RemoteFrameLink;
class RemoteSecureChannel;
class RemoteServerQueue;
struct RemoteMessage;

// One phone that passed the handshake, with its own link and channel. `send` may be
// called from any thread; the watch state belongs to the request handler and is read
// and changed on the main thread only.
class RemoteConnection {
public:
    RemoteConnection(RemotePeerDevice device, std::shared_ptr<RemoteFrameLink> link,
                     std::shared_ptr<RemoteSecureChannel> channel, std::weak_ptr<RemoteServerQueue> queue);

    const QUuid id;
    // As proven in the handshake: the key is what identifies the phone.
    const RemotePeerDevice device;

    const std::shared_ptr<RemoteFrameLink>& link() const { return m_link; }
    const std::shared_ptr<RemoteSecureChannel>& channel() const { return m_channel; }

    // Seals and sends on the queue, so frames leave in counter order; a message that
    // does not seal, or one sent after the link closed, is lost without report.
    void send(const RemoteMessage& message);
    // Seals and hands on at once; on the queue only.
    void sendNow(const RemoteMessage& message);

    const std::optional<QString>& watchedSessionId() const { return m_watchedSessionId; }
    void setWatchedSessionId(std::optional<QString> sessionId) { m_watchedSessionId = std::move(sessionId); }
    bool acceptsAppend() const { return m_acceptsAppend; }
    void setAcceptsAppend(bool accepts) { m_acceptsAppend = accepts; }
    const std::optional<RemotePresentation>& view() const { return m_view; }
    void setView(std::optional<RemotePresentation> view) { m_view = view; }

    bool operator==(const RemoteConnection& other) const { return id == other.id; }

private:
    const std::shared_ptr<RemoteFrameLink> m_link;
    const std::shared_ptr<RemoteSecureChannel> m_channel;
    const std::weak_ptr<RemoteServerQueue> m_queue;
    std::optional<QString> m_watchedSessionId;
    bool m_acceptsAppend = false;
    std::optional<RemotePresentation> m_view;
};

}  // namespace qm
