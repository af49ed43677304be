#include "Platform/Linux/PortalPermissionStore.h"

#include <QCoro/QCoroSignal>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QGuiApplication>
#include <QMap>

#include "Foundation/Runtime/Logging.h"

namespace qm {

QM_LOGGING_CATEGORY(lcPermissionStore, "permission-store")

namespace {

const QString kStoreService = QStringLiteral("org.freedesktop.impl.portal.PermissionStore");
const QString kStorePath = QStringLiteral("/org/freedesktop/impl/portal/PermissionStore");
constexpr int kStoreTimeoutMs = 25000;

PortalPermissionStoreError storeError(const QDBusMessage& reply) {
    const QDBusError error(reply);
    if (error.type() == QDBusError::ServiceUnknown || error.type() == QDBusError::UnknownInterface ||
        error.type() == QDBusError::UnknownMethod)
        return PortalPermissionStoreError::unavailable;
    return PortalPermissionStoreError::failed;
}

// The store names an entry it does not hold, or an application it holds nothing for.
bool notHeld(const QDBusMessage& reply) {
    return reply.errorName() == QLatin1String("org.freedesktop.portal.Error.NotFound");
}

QCoro::Task<QDBusMessage> ask(QDBusConnection connection, QDBusMessage call) {
    QDBusPendingCallWatcher watcher(connection.asyncCall(call, kStoreTimeoutMs));
    if (!watcher.isFinished()) co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    co_return watcher.reply();
}

}  // namespace

QString describe(PortalPermissionStoreError error) {
    switch (error) {
    case PortalPermissionStoreError::unavailable:
        return QStringLiteral("This session has no portal permission store (xdg-desktop-portal keeps one).");
    case PortalPermissionStoreError::failed: return QStringLiteral("The desktop's permission store did not answer.");
    }
    return QStringLiteral("The desktop's permission store did not answer.");
}

QStringList PortalPermissionStore::ownAppIds() {
    QStringList ids{QString()};
    if (const QString entry = QGuiApplication::desktopFileName(); !entry.isEmpty()) ids.append(entry);
    return ids;
}

QCoro::Task<std::expected<QStringList, PortalPermissionStoreError>> PortalPermissionStore::lookup(QString table,
                                                                                                  QString id,
                                                                                                  QString app) const {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kStoreService, kStorePath, kStoreService, QStringLiteral("Lookup"));
    call << table << id;
    const QDBusMessage reply = co_await ask(m_connection, call);
    if (notHeld(reply)) co_return QStringList();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        const PortalPermissionStoreError error = storeError(reply);
        // A session without the store has nothing kept to look up.
        if (error == PortalPermissionStoreError::failed)
            qCWarning(lcPermissionStore, "event=lookup_failed error=%s", qPrintable(reply.errorName()));
        co_return std::unexpected(error);
    }
    const auto permissions = qdbus_cast<QMap<QString, QStringList>>(reply.arguments().first());
    co_return permissions.value(app);
}

QCoro::Task<std::expected<void, PortalPermissionStoreError>> PortalPermissionStore::remove(QString table, QString id,
                                                                                           QString app) const {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kStoreService, kStorePath, kStoreService, QStringLiteral("DeletePermission"));
    call << table << id << app;
    const QDBusMessage reply = co_await ask(m_connection, call);
    if (reply.type() == QDBusMessage::ReplyMessage || notHeld(reply)) {
        qCInfo(lcPermissionStore, "event=permission_removed table=%s", qPrintable(table));
        co_return {};
    }
    qCWarning(lcPermissionStore, "event=remove_failed error=%s", qPrintable(reply.errorName()));
    co_return std::unexpected(storeError(reply));
}

}  // namespace qm
