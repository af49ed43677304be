#pragma once

#include <optional>

#include <QMetaType>
#include <QString>
#include <QStringList>

namespace qm {

// What the listener shows of itself; the default is a stopped listener.
struct RemoteServerStatus {
    bool isListening = false;
    std::optional<quint16> port;
    // Why it is not listening.
    std::optional<QString> lastError;
    // One entry per open connection, duplicates kept.
    QStringList connectedDeviceIds;
    bool relayConnected = false;
    std::optional<QString> relayError;
    // The listener could not be announced on the network (no avahi-daemon): phones
    // reach it by the pairing code's address only.
    bool announcementMissing = false;

    bool operator==(const RemoteServerStatus&) const = default;
};

}  // namespace qm

Q_DECLARE_METATYPE(qm::RemoteServerStatus)
