#include "Platform/Linux/DBusDesktopNotifications.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QVariantMap>

#include "Foundation/Runtime/Logging.h"

QM_LOGGING_CATEGORY(lcNotifications, "notifications")

namespace qm {

namespace {

const QString kService = QString::fromLatin1(DBusDesktopNotifications::serviceName);
const QString kPath = QString::fromLatin1(DBusDesktopNotifications::objectPath);
const QString kInterface = QString::fromLatin1(DBusDesktopNotifications::interfaceName);

QDBusMessage call(const QString& method) { return QDBusMessage::createMethodCall(kService, kPath, kInterface, method); }

// The server has no subtitle line, so it opens the body.
QString bodyText(const DesktopNotification& notification, bool escapeMarkup) {
    QString text = notification.body;
    if (notification.subtitle && !notification.subtitle->isEmpty()) text = *notification.subtitle + u'\n' + text;
    // Titles and names come from terminals and folders: never let them become markup or links.
    return escapeMarkup ? text.toHtmlEscaped() : text;
}

}  // namespace

DBusDesktopNotifications::DBusDesktopNotifications(QDBusConnection connection, QObject* parent)
    : DesktopNotifications(parent), m_connection(std::move(connection)) {
    if (!m_connection.isConnected()) {
        qCInfo(lcNotifications, "event=no_bus");
        return;
    }
    m_watcher = new QDBusServiceWatcher(kService, m_connection, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) { ownerChanged(newOwner); });

    // Any sender: the check against the owner happens on arrival, where it can be logged.
    m_connection.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                         SLOT(actionInvoked(QDBusMessage)));
    m_connection.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                         SLOT(notificationClosed(QDBusMessage)));

    if (QDBusConnectionInterface* bus = m_connection.interface()) {
        const QDBusReply<QString> owner = bus->serviceOwner(kService);
        if (owner.isValid()) m_owner = owner.value();
        const QDBusReply<QStringList> activatable = bus->activatableServiceNames();
        m_activatable = activatable.isValid() && activatable.value().contains(kService);
    }
    if (!m_owner.isEmpty()) queryCapabilities();
}

DBusDesktopNotifications::~DBusDesktopNotifications() = default;

bool DBusDesktopNotifications::isAvailable() const {
    return m_connection.isConnected() && (!m_owner.isEmpty() || m_activatable);
}

void DBusDesktopNotifications::ownerChanged(const QString& newOwner) {
    if (newOwner == m_owner) return;
    const bool wasAvailable = isAvailable();
    m_owner = newOwner;
    ++m_generation;
    // Ids belong to the server that issued them.
    m_posted.clear();
    m_serverIds.clear();
    m_inFlight.clear();
    m_bodyMarkup = true;
    qCInfo(lcNotifications, "event=server_changed present=%s", m_owner.isEmpty() ? "false" : "true");
    if (!m_owner.isEmpty()) queryCapabilities();
    if (wasAvailable != isAvailable()) Q_EMIT availabilityChanged();
}

void DBusDesktopNotifications::queryCapabilities() {
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(call(QStringLiteral("GetCapabilities"))), this);
    const std::uint64_t generation = m_generation;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> reply = *w;
        if (generation != m_generation || reply.isError()) return;
        m_bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
    });
}

void DBusDesktopNotifications::add(const DesktopNotification& notification) {
    if (!m_connection.isConnected()) return;
    auto flight = m_inFlight.find(notification.identifier);
    if (flight != m_inFlight.end()) {
        flight->queued = notification;
        flight->removed = false;
        return;
    }
    send(notification, m_serverIds.value(notification.identifier, 0));
}

void DBusDesktopNotifications::send(const DesktopNotification& notification, uint replacesId) {
    QStringList actions;
    // The pair "default" is what a click on the notification itself invokes.
    actions << QString::fromLatin1(DesktopNotificationResponse::defaultActionIdentifier) << QString();
    for (const DesktopNotificationAction& action : notification.actions) actions << action.identifier << action.title;

    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
    if (!notification.playsSound) hints.insert(QStringLiteral("suppress-sound"), true);

    QDBusMessage message = call(QStringLiteral("Notify"));
    message << QStringLiteral("Quillmere") << replacesId << QString() << notification.title
            << bodyText(notification, m_bodyMarkup) << actions << hints << -1;

    m_inFlight.insert(notification.identifier, InFlight{});
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(message), this);
    const std::uint64_t generation = m_generation;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, notification, generation](QDBusPendingCallWatcher* w) { finishSend(notification, w, generation); });
}

void DBusDesktopNotifications::finishSend(const DesktopNotification& notification, QDBusPendingCallWatcher* watcher,
                                          std::uint64_t generation) {
    watcher->deleteLater();
    if (generation != m_generation) return;
    const InFlight flight = m_inFlight.take(notification.identifier);
    const QDBusPendingReply<uint> reply = *watcher;
    if (reply.isError()) {
        qCWarning(lcNotifications, "event=notify_failed error=\"%s\"", qUtf8Printable(reply.error().name()));
        if (flight.queued && !flight.removed) send(*flight.queued, m_serverIds.value(notification.identifier, 0));
        return;
    }
    const uint serverId = reply.value();
    const uint previous = m_serverIds.value(notification.identifier, 0);
    if (previous != 0 && previous != serverId) m_posted.remove(previous);
    m_posted.insert(serverId, Posted{notification.identifier, notification.userInfo});
    m_serverIds.insert(notification.identifier, serverId);

    if (flight.removed) {
        if (serverId != flight.closedServerId) close(serverId);
        forget(serverId);
    } else if (flight.queued) {
        send(*flight.queued, serverId);
    }
}

void DBusDesktopNotifications::remove(const QStringList& identifiers) {
    for (const QString& identifier : identifiers) {
        const uint serverId = m_serverIds.value(identifier, 0);
        auto flight = m_inFlight.find(identifier);
        if (flight != m_inFlight.end()) {
            flight->removed = true;
            flight->queued.reset();
            flight->closedServerId = serverId;
        }
        if (serverId == 0) continue;
        close(serverId);
        forget(serverId);
    }
}

void DBusDesktopNotifications::close(uint serverId) {
    QDBusMessage message = call(QStringLiteral("CloseNotification"));
    message << serverId;
    m_connection.asyncCall(message);
}

void DBusDesktopNotifications::forget(uint serverId) {
    const auto posted = m_posted.constFind(serverId);
    if (posted == m_posted.constEnd()) return;
    if (m_serverIds.value(posted->identifier) == serverId) m_serverIds.remove(posted->identifier);
    m_posted.erase(posted);
}

bool DBusDesktopNotifications::isFromServer(const QDBusMessage& message) const {
    return !m_owner.isEmpty() && message.service() == m_owner;
}

void DBusDesktopNotifications::actionInvoked(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    if (!isFromServer(message)) {
        qCWarning(lcNotifications, "event=action_ignored reason=foreign_sender");
        return;
    }
    if (message.signature() != QLatin1String("us")) return;
    const uint serverId = arguments.at(0).toUInt();
    const auto posted = m_posted.constFind(serverId);
    if (posted == m_posted.constEnd()) {
        qCInfo(lcNotifications, "event=action_ignored reason=unknown_notification");
        return;
    }
    const DesktopNotificationResponse response{posted->identifier, arguments.at(1).toString(), posted->userInfo};
    Q_EMIT responded(response);
}

void DBusDesktopNotifications::notificationClosed(const QDBusMessage& message) {
    if (message.signature() != QLatin1String("uu") || !isFromServer(message)) return;
    forget(message.arguments().at(0).toUInt());
}

}  // namespace qm
