#pragma once

#include <cstdint>
#include <optional>

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

#include "Platform/DesktopNotifications.h"

class QDBusMessage;
class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

namespace qm {

// Notifications through the freedesktop notification server on a D-Bus connection.
//
// The server's signals are broadcast, so anyone on the bus can send an
// ActionInvoked. Only signals whose sender is the current owner of the server's
// name count, and only for notifications this object posted to that owner.
class DBusDesktopNotifications final : public DesktopNotifications {
    Q_OBJECT
public:
    static constexpr char serviceName[] = "org.freedesktop.Notifications";
    static constexpr char objectPath[] = "/org/freedesktop/Notifications";
    static constexpr char interfaceName[] = "org.freedesktop.Notifications";

    explicit DBusDesktopNotifications(QDBusConnection connection = QDBusConnection::sessionBus(),
                                      QObject* parent = nullptr);
    ~DBusDesktopNotifications() override;

    bool isAvailable() const override;
    void add(const DesktopNotification& notification) override;
    void remove(const QStringList& identifiers) override;

    // The unique name currently owning the server name; empty when none.
    const QString& serverOwner() const { return m_owner; }

private Q_SLOTS:
    void actionInvoked(const QDBusMessage& message);
    void notificationClosed(const QDBusMessage& message);

private:
    struct Posted {
        QString identifier;
        QMap<QString, QString> userInfo;
    };
    // A Notify whose reply has not come back: later posts of the same identifier wait
    // for its server id so they replace rather than duplicate it.
    struct InFlight {
        std::optional<DesktopNotification> queued;
        bool removed = false;
        // The earlier notification already closed by the removal; the reply may name it again.
        uint closedServerId = 0;
    };

    void ownerChanged(const QString& newOwner);
    void queryCapabilities();
    void send(const DesktopNotification& notification, uint replacesId);
    void finishSend(const DesktopNotification& notification, QDBusPendingCallWatcher* watcher,
                    std::uint64_t generation);
    void close(uint serverId);
    bool isFromServer(const QDBusMessage& message) const;
    void forget(uint serverId);

    QDBusConnection m_connection;
    QDBusServiceWatcher* m_watcher = nullptr;
    QString m_owner;
    bool m_activatable = false;
    // Until the server says otherwise, assume it reads markup in the body.
    bool m_bodyMarkup = true;
    // Moves on with every owner change: replies and ids of an earlier server are void.
    std::uint64_t m_generation = 0;

    QHash<uint, Posted> m_posted;
    QHash<QString, uint> m_serverIds;
    QHash<QString, InFlight> m_inFlight;
};

}  // namespace qm
