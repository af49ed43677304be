#pragma once

#include <QDBusConnection>

#include "Platform/MediaPlayers.h"

namespace qm {

// Media players through the MPRIS interface they publish on the session bus
// ("org.mpris.MediaPlayer2.<name>"). Every call is asynchronous and bounded.
class MprisMediaPlayers final : public MediaPlayers {
public:
    static constexpr char namePrefix[] = "org.mpris.MediaPlayer2.";
    static constexpr char objectPath[] = "/org/mpris/MediaPlayer2";
    static constexpr int callTimeoutMilliseconds = 3000;

    explicit MprisMediaPlayers(QDBusConnection connection = QDBusConnection::sessionBus());

    QCoro::Task<QList<Player>> running() override;
    QCoro::Task<std::optional<QString>> playbackStatus(QString id) override;
    QCoro::Task<std::optional<Track>> currentTrack(QString id) override;
    QCoro::Task<std::optional<bool>> canSeek(QString id) override;
    QCoro::Task<Answer> command(QString id, Command command, Commit commit) override;
    QCoro::Task<Answer> setPosition(QString id, QString trackId, qint64 microseconds, Commit commit) override;

private:
    QCoro::Task<Answer> send(QDBusMessage message, Commit commit);

    QDBusConnection m_connection;
};

}  // namespace qm
