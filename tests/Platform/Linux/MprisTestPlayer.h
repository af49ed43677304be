#pragma once

#include <functional>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

namespace qm::test {

// A media player as desktop players publish themselves over MPRIS: a name, an identity,
// a playback status, a list of items with the current one, and the transport commands,
// each of which a test may make the player refuse. Every call is logged in arrival order.
class MprisTestPlayer final : public QDBusVirtualObject {
public:
    static constexpr char path[] = "/org/mpris/MediaPlayer2";
    static constexpr char playerInterface[] = "org.mpris.MediaPlayer2.Player";

    struct Item {
        QString trackId;
        QString title;
        QStringList artists;
        QString album;
        QString url;
    };

    // `name` is the whole bus name ("org.mpris.MediaPlayer2.vlc").
    MprisTestPlayer(QDBusConnection connection, QString name, QString identity, QString status)
        : identity(std::move(identity)),
          status(std::move(status)),
          m_connection(std::move(connection)),
          m_name(std::move(name)) {}
    ~MprisTestPlayer() override {
        m_connection.unregisterService(m_name);
        m_connection.unregisterObject(QLatin1String(path));
    }

    bool start() {
        return m_connection.registerVirtualObject(QLatin1String(path), this) && m_connection.registerService(m_name);
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QList<QVariant> args = message.arguments();
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
            if (message.member() == QLatin1String("Get") && args.size() == 2) {
                const QString property = args.at(1).toString();
                calls.append(QStringLiteral("Get ") + property);
                if (onRead) onRead(property);
                const QVariantMap all = properties(args.at(0).toString());
                if (!all.contains(property) || unanswered.contains(property))
                    connection.send(message.createErrorReply(QDBusError::UnknownProperty, property));
                else
                    connection.send(message.createReply(QVariant::fromValue(QDBusVariant(all.value(property)))));
                return true;
            }
            if (message.member() == QLatin1String("GetAll") && args.size() == 1) {
                connection.send(message.createReply(QVariant::fromValue(properties(args.at(0).toString()))));
                return true;
            }
            return false;
        }
        if (message.interface() != QLatin1String(playerInterface)) return false;
        const QString member = message.member();
        calls.append(member);
        if (onCommand) onCommand(member);
        if (refused.contains(member)) {
            connection.send(message.createErrorReply(QDBusError::NotSupported, member + QStringLiteral(" refused")));
            return true;
        }
        if (member == QLatin1String("Play")) {
            if (current >= 0) status = QStringLiteral("Playing");
        } else if (member == QLatin1String("Pause")) {
            if (status == QLatin1String("Playing")) status = QStringLiteral("Paused");
        } else if (member == QLatin1String("PlayPause")) {
            status = status == QLatin1String("Playing") ? QStringLiteral("Paused") : QStringLiteral("Playing");
        } else if (member == QLatin1String("Stop")) {
            status = QStringLiteral("Stopped");
        } else if (member == QLatin1String("Next")) {
            if (current + 1 < items.size()) ++current, position = 0;
        } else if (member == QLatin1String("Previous")) {
            if (current > 0) --current, position = 0;
        } else if (member == QLatin1String("SetPosition") && args.size() == 2) {
            const QString trackId = args.at(0).value<QDBusObjectPath>().path();
            if (canSeek && current >= 0 && items.at(current).trackId == trackId) position = args.at(1).toLongLong();
        } else {
            return false;
        }
        connection.send(message.createReply());
        return true;
    }

    // The commands the player received, in order (reads left out).
    QStringList commands() const {
        QStringList list;
        for (const QString& call : calls)
            if (!call.startsWith(QLatin1String("Get "))) list.append(call);
        return list;
    }

    QString identity;
    QString status;
    QList<Item> items;
    qsizetype current = -1;
    qint64 position = 0;
    bool canSeek = true;
    // Properties the player answers with an error.
    QSet<QString> unanswered;
    QSet<QString> refused;
    QStringList calls;
    // Called as each read or command arrives, before the player answers it.
    std::function<void(const QString& property)> onRead;
    std::function<void(const QString& member)> onCommand;

private:
    QVariantMap properties(const QString& interface) const {
        if (interface == QLatin1String("org.mpris.MediaPlayer2")) return {{QStringLiteral("Identity"), identity}};
        if (interface != QLatin1String(playerInterface)) return {};
        QVariantMap metadata;
        if (current >= 0) {
            const Item& item = items.at(current);
            metadata = {{QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(item.trackId))},
                        {QStringLiteral("xesam:title"), item.title},
                        {QStringLiteral("xesam:artist"), item.artists},
                        {QStringLiteral("xesam:album"), item.album}};
            if (!item.url.isEmpty()) metadata.insert(QStringLiteral("xesam:url"), item.url);
        }
        return {{QStringLiteral("PlaybackStatus"), status}, {QStringLiteral("Metadata"), metadata},
                {QStringLiteral("CanSeek"), canSeek},       {QStringLiteral("Position"), position},
                {QStringLiteral("CanControl"), true},       {QStringLiteral("CanPlay"), true},
                {QStringLiteral("CanPause"), true},         {QStringLiteral("CanGoNext"), true},
                {QStringLiteral("CanGoPrevious"), true}};
    }

    QDBusConnection m_connection;
    QString m_name;
};

}  // namespace qm::test
