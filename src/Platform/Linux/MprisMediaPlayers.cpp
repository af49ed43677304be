#include "Platform/Linux/MprisMediaPlayers.h"

#include <QCoro/QCoroSignal>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QVariantMap>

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

QDBusMessage mprisPlayerCall(const QString& id, const QString& member) {
    return QDBusMessage::createMethodCall(id, QLatin1String(MprisMediaPlayers::objectPath),
                                          QLatin1String(kMprisPlayerInterface), member);
}

// A metadata value as text: lists (the artists) joined, object paths (the track id) as their path.
QString mprisMetadataText(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>()) return value.value<QDBusObjectPath>().path();
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        if (argument.currentSignature() == QLatin1String("as"))
            return qdbus_cast<QStringList>(argument).join(QStringLiteral(", "));
        return {};
    }
    if (value.metaType() == QMetaType::fromType<QStringList>()) return value.toStringList().join(QStringLiteral(", "));
    return value.canConvert<QString>() ? value.toString() : QString();
}

// The bus itself answered that no one owns the name: the command reached no player.
bool mprisErrorMeansUndelivered(const QDBusMessage& reply) {
    const QString name = reply.errorName();
    return name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
           name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
}

// "/" or "/"-separated elements of ASCII letters, digits and "_".
bool mprisIsObjectPath(const QString& path) {
    if (path == QLatin1String("/")) return true;
    if (!path.startsWith(u'/') || path.endsWith(u'/')) return false;
    for (const QString& element : QStringView(path).mid(1).toString().split(u'/')) {
        if (element.isEmpty()) return false;
        for (const QChar c : element)
            if (c.unicode() > 127 || !(c.isLetterOrNumber() || c == u'_')) return false;
    }
    return true;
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

QCoro::Task<std::optional<MediaPlayers::Track>> MprisMediaPlayers::currentTrack(QString id) {
    const std::optional<QVariant> metadata =
        co_await mprisProperty(m_connection, id, QLatin1String(kMprisPlayerInterface), QStringLiteral("Metadata"));
    if (!metadata || metadata->metaType() != QMetaType::fromType<QDBusArgument>()) co_return std::nullopt;
    const QDBusArgument argument = metadata->value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("a{sv}")) co_return std::nullopt;
    const QVariantMap fields = qdbus_cast<QVariantMap>(argument);
    const auto text = [&](const char* key) { return mprisMetadataText(fields.value(QLatin1String(key))); };
    co_return Track{.title = text("xesam:title"),
                    .artist = text("xesam:artist"),
                    .album = text("xesam:album"),
                    .url = text("xesam:url"),
                    .trackId = text("mpris:trackid")};
}

QCoro::Task<std::optional<bool>> MprisMediaPlayers::canSeek(QString id) {
    const std::optional<QVariant> value =
        co_await mprisProperty(m_connection, id, QLatin1String(kMprisPlayerInterface), QStringLiteral("CanSeek"));
    if (!value || value->metaType() != QMetaType::fromType<bool>()) co_return std::nullopt;
    co_return value->toBool();
}

QCoro::Task<MediaPlayers::Answer> MprisMediaPlayers::command(QString id, Command command, Commit commit) {
    const auto member = [command] {
        switch (command) {
        case Command::play: return QStringLiteral("Play");
        case Command::pause: return QStringLiteral("Pause");
        case Command::playPause: return QStringLiteral("PlayPause");
        case Command::next: return QStringLiteral("Next");
        case Command::previous: return QStringLiteral("Previous");
        }
        return QString();
    }();
    auto sending = send(mprisPlayerCall(id, member), std::move(commit));
    co_return co_await sending;
}

QCoro::Task<MediaPlayers::Answer> MprisMediaPlayers::setPosition(QString id, QString trackId, qint64 microseconds,
                                                                 Commit commit) {
    // A track id that is no object path would make the bus refuse the whole message.
    if (!mprisIsObjectPath(trackId))
        co_return Answer{.error = QStringLiteral("The player named no item whose position can be set.")};
    QDBusMessage message = mprisPlayerCall(id, QStringLiteral("SetPosition"));
    message << QVariant::fromValue(QDBusObjectPath(trackId)) << QVariant::fromValue(microseconds);
    auto sending = send(message, std::move(commit));
    co_return co_await sending;
}

QCoro::Task<MediaPlayers::Answer> MprisMediaPlayers::send(QDBusMessage message, Commit commit) {
    const QDBusConnection connection = m_connection;
    Answer answer;
    if (!connection.isConnected()) {
        answer.error = QStringLiteral("The session bus is not connected.");
        co_return answer;
    }
    std::optional<QDBusPendingCall> pending;
    const std::function<void()> post = [&] {
        pending = connection.asyncCall(message, MprisMediaPlayers::callTimeoutMilliseconds);
    };
    if (commit) {
        if (!commit(post)) answer.cancelled = true;
    } else {
        post();
    }
    if (!pending) {
        answer.error = QStringLiteral("The command was withdrawn before it was sent.");
        co_return answer;
    }
    answer.sent = true;
    QDBusPendingCallWatcher watcher(*pending);
    if (!watcher.isFinished()) co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    const QDBusMessage reply = watcher.reply();
    if (reply.type() == QDBusMessage::ReplyMessage) {
        answer.answered = true;
        co_return answer;
    }
    if (mprisErrorMeansUndelivered(reply)) answer.sent = false;
    answer.error = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
    if (answer.error.isEmpty()) answer.error = QStringLiteral("The player did not answer.");
    co_return answer;
}

}  // namespace qm
