#pragma once

#include <functional>

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QList>
#include <QString>
#include <QVariantMap>

// One track of the scripted catalog.
struct CatalogTrack {
    QString id;  // 22 characters, as Spotify's ids are
    QString title;
    QString artist;
    QString album;
};

// The player's side of the scripted Spotify on the session bus: org.mpris.MediaPlayer2 and
// its Player interface (PlaybackStatus, Metadata, CanSeek, Position; Play, Pause, PlayPause,
// Stop, Next, Previous, SetPosition), with PropertiesChanged sent on every change.
class MprisPlayer final : public QDBusVirtualObject {
public:
    static constexpr auto serviceName = "org.mpris.MediaPlayer2.spotify";
    static constexpr auto objectPath = "/org/mpris/MediaPlayer2";

    MprisPlayer(QDBusConnection connection, QList<CatalogTrack> catalog);
    bool start();

    // Called after every change of state or track, with the state ("Playing", "Paused", "Stopped").
    std::function<void()> changed;

    void play(const CatalogTrack& track);
    void setStatus(const QString& status);
    const QString& status() const { return m_status; }
    const CatalogTrack* current() const { return m_current < 0 ? nullptr : &m_catalog.at(m_current); }

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    QVariantMap rootProperties() const;
    QVariantMap playerProperties() const;
    QVariantMap metadata() const;
    void announce();
    void step(int by);

    QDBusConnection m_connection;
    QList<CatalogTrack> m_catalog;
    qsizetype m_current = -1;
    QString m_status = QStringLiteral("Stopped");
    qlonglong m_position = 0;
};
