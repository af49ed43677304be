#include "MprisPlayer.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace {

const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

QDBusObjectPath trackPath(const CatalogTrack& track) {
    return QDBusObjectPath(QStringLiteral("/com/spotify/track/") + track.id);
}

}  // namespace

MprisPlayer::MprisPlayer(QDBusConnection connection, QList<CatalogTrack> catalog)
    : m_connection(std::move(connection)), m_catalog(std::move(catalog)) {}

bool MprisPlayer::start() {
    return m_connection.registerVirtualObject(QLatin1String(objectPath), this) &&
           m_connection.registerService(QLatin1String(serviceName));
}

void MprisPlayer::play(const CatalogTrack& track) {
    for (qsizetype i = 0; i < m_catalog.size(); ++i)
        if (m_catalog.at(i).id == track.id) m_current = i;
    m_position = 0;
    m_status = QStringLiteral("Playing");
    announce();
}

void MprisPlayer::setStatus(const QString& status) {
    if (status == m_status || (m_current < 0 && status == u"Playing")) return;
    m_status = status;
    announce();
}

void MprisPlayer::step(int by) {
    if (m_catalog.isEmpty()) return;
    m_current = m_current < 0 ? 0 : (m_current + by + m_catalog.size()) % m_catalog.size();
    m_position = 0;
    announce();
}

QVariantMap MprisPlayer::rootProperties() const {
    return {{QStringLiteral("Identity"), QStringLiteral("Spotify")},
            {QStringLiteral("DesktopEntry"), QStringLiteral("spotify")},
            {QStringLiteral("CanQuit"), false},
            {QStringLiteral("CanRaise"), false},
            {QStringLiteral("HasTrackList"), false},
            {QStringLiteral("SupportedUriSchemes"), QStringList{QStringLiteral("spotify")}},
            {QStringLiteral("SupportedMimeTypes"), QStringList{}}};
}

QVariantMap MprisPlayer::metadata() const {
    const CatalogTrack* track = current();
    if (!track)
        return {{QStringLiteral("mpris:trackid"),
                 QVariant::fromValue(QDBusObjectPath("/org/mpris/MediaPlayer2/TrackList/NoTrack"))}};
    return {{QStringLiteral("mpris:trackid"), QVariant::fromValue(trackPath(*track))},
            {QStringLiteral("mpris:length"), qlonglong(20'000'000)},
            {QStringLiteral("xesam:title"), track->title},
            {QStringLiteral("xesam:artist"), QStringList{track->artist}},
            {QStringLiteral("xesam:album"), track->album},
            {QStringLiteral("xesam:url"), QStringLiteral("https://open.spotify.com/track/") + track->id}};
}

QVariantMap MprisPlayer::playerProperties() const {
    const bool hasTrack = current() != nullptr;
    return {{QStringLiteral("PlaybackStatus"), m_status},
            {QStringLiteral("Metadata"), metadata()},
            {QStringLiteral("Position"), m_position},
            {QStringLiteral("Rate"), 1.0},
            {QStringLiteral("MinimumRate"), 1.0},
            {QStringLiteral("MaximumRate"), 1.0},
            {QStringLiteral("Volume"), 1.0},
            {QStringLiteral("CanSeek"), hasTrack},
            {QStringLiteral("CanPlay"), hasTrack},
            {QStringLiteral("CanPause"), hasTrack},
            {QStringLiteral("CanGoNext"), true},
            {QStringLiteral("CanGoPrevious"), true},
            {QStringLiteral("CanControl"), true}};
}

void MprisPlayer::announce() {
    QDBusMessage signal =
        QDBusMessage::createSignal(QLatin1String(objectPath), kProperties, QStringLiteral("PropertiesChanged"));
    QVariantMap changedProperties = playerProperties();
    changedProperties.remove(QStringLiteral("Position"));
    signal << kPlayer << changedProperties << QStringList{};
    m_connection.send(signal);
    if (changed) changed();
}

QString MprisPlayer::introspect(const QString&) const {
    return QStringLiteral(
        "<interface name=\"org.mpris.MediaPlayer2\"><property name=\"Identity\" type=\"s\" access=\"read\"/>"
        "</interface><interface name=\"org.mpris.MediaPlayer2.Player\">"
        "<method name=\"Play\"/><method name=\"Pause\"/><method name=\"PlayPause\"/><method name=\"Stop\"/>"
        "<method name=\"Next\"/><method name=\"Previous\"/>"
        "<method name=\"SetPosition\"><arg type=\"o\" direction=\"in\"/><arg type=\"x\" direction=\"in\"/></method>"
        "<property name=\"PlaybackStatus\" type=\"s\" access=\"read\"/>"
        "<property name=\"Metadata\" type=\"a{sv}\" access=\"read\"/></interface>");
}

bool MprisPlayer::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    const QList<QVariant> args = message.arguments();
    if (message.interface() == kProperties) {
        const QString area = args.value(0).toString();
        const QVariantMap all = area == kRoot ? rootProperties() : area == kPlayer ? playerProperties() : QVariantMap{};
        if (message.member() == u"GetAll") {
            connection.send(message.createReply(QVariant::fromValue(all)));
            return true;
        }
        if (message.member() == u"Get" && all.contains(args.value(1).toString())) {
            connection.send(
                message.createReply(QVariant::fromValue(QDBusVariant(all.value(args.value(1).toString())))));
            return true;
        }
        connection.send(message.createErrorReply(QDBusError::UnknownProperty, args.value(1).toString()));
        return true;
    }
    if (message.interface() != kPlayer) return false;
    const QString member = message.member();
    if (member == u"Play") {
        setStatus(QStringLiteral("Playing"));
    } else if (member == u"Pause") {
        setStatus(QStringLiteral("Paused"));
    } else if (member == u"PlayPause") {
        setStatus(m_status == u"Playing" ? QStringLiteral("Paused") : QStringLiteral("Playing"));
    } else if (member == u"Stop") {
        setStatus(QStringLiteral("Stopped"));
    } else if (member == u"Next") {
        step(1);
    } else if (member == u"Previous") {
        step(-1);
    } else if (member == u"SetPosition") {
        const CatalogTrack* track = current();
        if (!track || args.size() != 2 || args.at(0).value<QDBusObjectPath>() != trackPath(*track)) {
            connection.send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("not the current track")));
            return true;
        }
        m_position = args.at(1).toLongLong();
    } else {
        return false;
    }
    connection.send(message.createReply());
    return true;
}
