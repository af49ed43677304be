#pragma once

#include <optional>

#include <QString>
#include <QUrl>

#include "RemoteKit/Protocol/RemoteCoding.h"

// One room of the relay service. The room key is the room's bearer credential: it is
// kept in the secret store and given to the relay only as `keyHash`. A value; any thread.
namespace qm {

struct RemoteRelayAddress {
    // Request paths are appended to it.
    QUrl baseURL;
    QString roomId;
    QString roomKey;

    // The build's relay service; none when the build names none or not an https one.
    static std::optional<QUrl> production();
    // SHA-256 hex of the shared prefix and the room key: what the relay is given.
    static QString keyHash(const QString& roomKey);
    // https, or plain http on the loopback host only.
    static bool isAcceptableBaseURL(const QUrl& url);

    bool operator==(const RemoteRelayAddress&) const = default;
    void encode(RemoteObjectWriter& writer) const;
    static RemoteRelayAddress decode(RemoteObjectReader& reader);
};

}  // namespace qm
