#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "Foundation/Runtime/Clock.h"
#include "Remote/Host/RemoteDeviceStoreError.h"
#include "RemoteKit/Security/RemoteIdentity.h"
#include "RemoteKit/Security/RemotePairingInvite.h"
#include "RemoteKit/Security/RemotePeerDevice.h"

namespace qm {

class SecretStore;

// This computer's remote identity, its relay room and its paired phones, kept in a
// private folder ("identity.json", "devices.json") and the keyring: the private key
// and the room key never touch a file. Pairing tokens live in memory only.
//
// Shared by the main thread and the listener's thread: the device list and the tokens
// sit under one mutex, never held while writing a file; the identity values never
// change after opening.
class RemoteDeviceStore {
public:
    struct Device {
        QString id;
        QString name;
        QString publicKey;
        QDateTime pairedAt;
        std::optional<QDateTime> lastSeenAt;

        bool operator==(const Device&) const = default;
    };

    static constexpr auto tokenLifetime = std::chrono::seconds(600);
    static constexpr qsizetype liveTokenLimit = 3;
    static constexpr const char* identityFileName = "identity.json";
    static constexpr const char* devicesFileName = "devices.json";

    // Opens or creates the store in `directory`; the clock dates pairings and times
    // tokens. Fails when the folder or "identity.json" cannot be written, or when the
    // keyring does not keep the secrets.
    static std::expected<std::shared_ptr<RemoteDeviceStore>, RemoteDeviceStoreError> open(const QString& directory,
                                                                                          Clock& clock,
                                                                                          SecretStore& secrets);

    const QString& directory() const { return m_directory; }
    const RemoteIdentity& identity() const { return m_identity; }
    const QString& macId() const { return m_macId; }
    const QString& roomId() const { return m_roomId; }
    const QString& roomKey() const { return m_roomKey; }

    QList<Device> devices() const;
    // Exact text comparison with the keys of the paired phones.
    bool isPaired(const QString& publicKey) const;
    // The live tokens, oldest first; expired ones are dropped first.
    QList<QByteArray> activeTokens();
    // A new one-time token (the oldest past the three newest is dropped); none when
    // the random source failed, and then nothing is registered.
    std::optional<RemotePairingInvite> makeInvite(const QString& macName, const QStringList& endpoints,
                                                  const std::optional<RemoteRelayAddress>& relay);
    // Records the phone proven with `token` (any older entry with its id or key goes)
    // and consumes the token.
    void completePairing(const RemotePeerDevice& device, const QByteArray& token);
    void markSeen(const QString& publicKey);
    // The devices that were removed, so their connections can be closed by key.
    QList<Device> remove(const QString& deviceId);

    RemoteDeviceStore(const RemoteDeviceStore&) = delete;
    RemoteDeviceStore& operator=(const RemoteDeviceStore&) = delete;

private:
    struct PendingToken {
        QByteArray token;
        Nanoseconds expiresAt;
    };

    RemoteDeviceStore(QString directory, Clock& clock, RemoteIdentity identity, QString macId, QString roomId,
                      QString roomKey);

    QString filePath(const char* name) const;
    void loadDevices();
    void dropExpiredTokens();
    void save();

    const QString m_directory;
    Clock& m_clock;
    const RemoteIdentity m_identity;
    const QString m_macId;
    const QString m_roomId;
    const QString m_roomKey;
    mutable std::mutex m_lock;
    QList<Device> m_devices;
    QList<PendingToken> m_tokens;
    // Keeps saves in order, so an older list never replaces a newer one.
    std::mutex m_saveLock;
    std::uint64_t m_revision = 0;
    std::uint64_t m_savedRevision = 0;
};

}  // namespace qm
