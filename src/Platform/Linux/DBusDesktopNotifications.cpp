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
    : QObject(parent), connection_(std::move(connection)) {
    if (!connection_.isConnected()) {
        qCInfo(lcNotifications) << "event=no_bus";
        return;
    }
    watcher_ = new QDBusServiceWatcher(kService, connection_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) { ownerChanged(newOwner); });

    // Any sender: the check against the owner happens on arrival, where it can be logged.
    connection_.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                        SLOT(actionInvoked(QDBusMessage)));
    connection_.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                        SLOT(notificationClosed(QDBusMessage)));

    if (QDBusConnectionInterface* bus = connection_.interface()) {
        const QDBusReply<QString> owner = bus->serviceOwner(kService);
        if (owner.isValid()) owner_ = owner.value();
        const QDBusReply<QStringList> activatable = bus->activatableServiceNames();
        activatable_ = activatable.isValid() && activatable.value().contains(kService);
    }
    if (!owner_.isEmpty()) queryCapabilities();
}

DBusDesktopNotifications::~DBusDesktopNotifications() = default;

bool DBusDesktopNotifications::isAvailable() const {
    return connection_.isConnected() && (!owner_.isEmpty() || activatable_);
}

void DBusDesktopNotifications::ownerChanged(const QString& newOwner) {
    if (newOwner == owner_) return;
    const bool wasAvailable = isAvailable();
    owner_ = newOwner;
    ++generation_;
    // Ids belong to the server that issued them.
    posted_.clear();
    serverIDs_.clear();
    inFlight_.clear();
    bodyMarkup_ = true;
    qCInfo(lcNotifications) << "event=server_changed present=" << !owner_.isEmpty();
    if (!owner_.isEmpty()) queryCapabilities();
    if (wasAvailable != isAvailable() && onAvailabilityChanged) onAvailabilityChanged();
}

void DBusDesktopNotifications::queryCapabilities() {
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call(QStringLiteral("GetCapabilities"))), this);
    const std::uint64_t generation = generation_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> reply = *w;
        if (generation != generation_ || reply.isError()) return;
        bodyMarkup_ = reply.value().contains(QStringLiteral("body-markup"));
    });
}

void DBusDesktopNotifications::add(const DesktopNotification& notification) {
    if (!connection_.isConnected()) return;
    auto flight = inFlight_.find(notification.identifier);
    if (flight != inFlight_.end()) {
        flight->queued = notification;
        flight->removed = false;
        return;
    }
    send(notification, serverIDs_.value(notification.identifier, 0));
}

void DBusDesktopNotifications::send(const DesktopNotification& notification, uint replacesID) {
    QStringList actions;
    // The pair "default" is what a click on the notification itself invokes.
    actions << QString::fromLatin1(DesktopNotificationResponse::defaultActionIdentifier) << QString();
    for (const DesktopNotificationAction& action : notification.actions) actions << action.identifier << action.title;

    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
    if (!notification.playsSound) hints.insert(QStringLiteral("suppress-sound"), true);

    QDBusMessage message = call(QStringLiteral("Notify"));
    message << QStringLiteral("Quillmere") << replacesID << QString() << notification.title
            << bodyText(notification, bodyMarkup_) << actions << hints << -1;

    inFlight_.insert(notification.identifier, InFlight{});
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(message), this);
    const std::uint64_t generation = generation_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, notification, generation](QDBusPendingCallWatcher* w) { finishSend(notification, w, generation); });
}

void DBusDesktopNotifications::finishSend(const DesktopNotification& notification, QDBusPendingCallWatcher* watcher,
                                          std::uint64_t generation) {
    watcher->deleteLater();
    if (generation != generation_) return;
    const InFlight flight = inFlight_.take(notification.identifier);
    const QDBusPendingReply<uint> reply = *watcher;
    if (reply.isError()) {
        qCWarning(lcNotifications) << "event=notify_failed error=" << reply.error().name();
        if (flight.queued && !flight.removed) send(*flight.queued, serverIDs_.value(notification.identifier, 0));
        return;
    }
    const uint serverID = reply.value();
    const uint previous = serverIDs_.value(notification.identifier, 0);
    if (previous != 0 && previous != serverID) posted_.remove(previous);
    posted_.insert(serverID, Posted{notification.identifier, notification.userInfo});
    serverIDs_.insert(notification.identifier, serverID);

    if (flight.removed) {
        if (serverID != flight.closedServerID) close(serverID);
        forget(serverID);
    } else if (flight.queued) {
        send(*flight.queued, serverID);
    }
}

void DBusDesktopNotifications::remove(const QStringList& identifiers) {
    for (const QString& identifier : identifiers) {
        const uint serverID = serverIDs_.value(identifier, 0);
        auto flight = inFlight_.find(identifier);
        if (flight != inFlight_.end()) {
            flight->removed = true;
            flight->queued.reset();
            flight->closedServerID = serverID;
        }
        if (serverID == 0) continue;
        close(serverID);
        forget(serverID);
    }
}

void DBusDesktopNotifications::close(uint serverID) {
    QDBusMessage message = call(QStringLiteral("CloseNotification"));
    message << serverID;
    connection_.asyncCall(message);
}

void DBusDesktopNotifications::forget(uint serverID) {
    const auto posted = posted_.constFind(serverID);
    if (posted == posted_.constEnd()) return;
    if (serverIDs_.value(posted->identifier) == serverID) serverIDs_.remove(posted->identifier);
    posted_.erase(posted);
}

bool DBusDesktopNotifications::isFromServer(const QDBusMessage& message) const {
    return !owner_.isEmpty() && message.service() == owner_;
}

void DBusDesktopNotifications::actionInvoked(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    if (!isFromServer(message)) {
        qCWarning(lcNotifications) << "event=action_ignored reason=foreign_sender";
        return;
    }
    if (message.signature() != QLatin1String("us")) return;
    const uint serverID = arguments.at(0).toUInt();
    const auto posted = posted_.constFind(serverID);
    if (posted == posted_.constEnd()) {
        qCInfo(lcNotifications) << "event=action_ignored reason=unknown_notification";
        return;
    }
    const DesktopNotificationResponse response{posted->identifier, arguments.at(1).toString(), posted->userInfo};
    if (onResponse) onResponse(response);
}

void DBusDesktopNotifications::notificationClosed(const QDBusMessage& message) {
    if (message.signature() != QLatin1String("uu") || !isFromServer(message)) return;
    forget(message.arguments().at(0).toUInt());
}

}  // namespace qm
