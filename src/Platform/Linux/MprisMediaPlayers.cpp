#include "Platform/Linux/MprisMediaPlayers.h"

#include <QCoro/QCoroSignal>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

namespace qm {

namespace {

constexpr char kMprisRootInterface[] = "org.mpris.MediaPlayer2";
constexpr char kMprisPlayerInterface[] = "org.mpris.MediaPlayer2.Player";

// The reply, or none for an error or no answer in time. The connection is held by
// value: the caller may be gone when the reply comes.
QCoro::Task<std::optional<QDBusMessage>> mprisCall(QDBusConnection connection, QDBusMessage message) {
    QDBusPendingCallWatcher watcher(connection.asyncCall(message, MprisMediaPlayers::callTimeoutMilliseconds));
    if (!watcher.isFinished()) co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    const QDBusMessage reply = watcher.reply();
    if (reply.type() != QDBusMessage::ReplyMessage) co_return std::nullopt;
    co_return reply;
}

QCoro::Task<std::optional<QVariant>> mprisProperty(QDBusConnection connection, QString service, QString interface,
                                                   QString name) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(service, QLatin1String(MprisMediaPlayers::objectPath),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    message << interface << name;
    const std::optional<QDBusMessage> reply = co_await mprisCall(connection, message);
    if (!reply || reply->arguments().isEmpty()) co_return std::nullopt;
    co_return reply->arguments().constFirst().value<QDBusVariant>().variant();
}

}  // namespace

MprisMediaPlayers::MprisMediaPlayers(QDBusConnection connection) : m_connection(std::move(connection)) {}

QCoro::Task<QList<MediaPlayers::Player>> MprisMediaPlayers::running() {
    const QDBusConnection connection = m_connection;
    QList<Player> players;
    if (!connection.isConnected()) co_return players;
    const QDBusMessage listNames =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames"));
    const std::optional<QDBusMessage> reply = co_await mprisCall(connection, listNames);
    if (!reply || reply->arguments().isEmpty()) co_return players;
    QStringList names = reply->arguments().constFirst().toStringList();
    names.sort();
    for (const QString& name : std::as_const(names)) {
        if (!name.startsWith(QLatin1String(namePrefix)) || name.size() == qsizetype(sizeof(namePrefix) - 1)) continue;
        const std::optional<QVariant> identity =
            co_await mprisProperty(connection, name, QLatin1String(kMprisRootInterface), QStringLiteral("Identity"));
        QString label = identity ? identity->toString().trimmed() : QString();
        if (label.isEmpty()) label = name.mid(sizeof(namePrefix) - 1);
        players.append(Player{name, label});
    }
    co_return players;
}

QCoro::Task<std::optional<QString>> MprisMediaPlayers::playbackStatus(QString id) {
    const std::optional<QVariant> status = co_await mprisProperty(
        m_connection, id, QLatin1String(kMprisPlayerInterface), QStringLiteral("PlaybackStatus"));
    if (!status || !status->canConvert<QString>()) co_return std::nullopt;
    co_return status->toString();
}

QCoro::Task<bool> MprisMediaPlayers::pause(QString id) {
    const QDBusMessage message = QDBusMessage::createMethodCall(
        id, QLatin1String(objectPath), QLatin1String(kMprisPlayerInterface), QStringLiteral("Pause"));
    co_return (co_await mprisCall(m_connection, message)).has_value();
}

}  // namespace qm
