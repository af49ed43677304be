#pragma once

#include <expected>

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QString>
#include <QStringList>

namespace qm {

enum class PortalPermissionStoreError {
    unavailable,  // no permission store on the session bus
    failed,       // the store refused or did not answer
};
QString describe(PortalPermissionStoreError error);

// The desktop portal's permission store, where the portal keeps what the user answered in
// its dialogs, per table, entry and application id. Only the application's own ids are
// read or changed; the store's calls never block the caller's thread.
class PortalPermissionStore {
public:
    // The screenshot portal's table and entry.
    static QString screenshotTable() { return QStringLiteral("screenshot"); }
    // The ids the portal knows this application by: an application outside a sandbox is ''
    // to portals before 1.18, and later its desktop entry's name.
    static QStringList ownAppIds();

    explicit PortalPermissionStore(QDBusConnection connection) : m_connection(std::move(connection)) {}

    // What the store holds for `app` in the entry; empty when it holds nothing for it.
    QCoro::Task<std::expected<QStringList, PortalPermissionStoreError>> lookup(QString table, QString id,
                                                                               QString app) const;
    // Takes `app`'s answer out of the entry, so the portal asks again; the other
    // applications' answers stay. Nothing held is not a failure.
    QCoro::Task<std::expected<void, PortalPermissionStoreError>> remove(QString table, QString id, QString app) const;

private:
    QDBusConnection m_connection;
};

}  // namespace qm
