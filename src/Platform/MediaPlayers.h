#pragma once

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace qm {

// Other applications' media players, as the desktop announces them. Main thread only.
class MediaPlayers {
public:
    struct Player {
        // How the desktop addresses the player.
        QString id;
        // The name the player gives itself.
        QString name;
    };

    virtual ~MediaPlayers();

    virtual QCoro::Task<QList<Player>> running() = 0;
    // The state the player reports ("Playing", "Paused", "Stopped"); none when it did not answer.
    virtual QCoro::Task<std::optional<QString>> playbackStatus(QString id) = 0;
    // False when the player refused the command or did not answer.
    virtual QCoro::Task<bool> pause(QString id) = 0;
};

// One transport command for whichever player is active, proven by reading the
// player back. The result is a tool result: "status" ("succeeded", "uncertain" or
// "failed"), "verified", "player", "action", "player_state", and "note" or "error".
namespace MediaControl {

// Only "pause" is known; the service is "auto" (or empty): the only running player,
// or, when several run, the only one that is playing. Nothing is sent when no
// single player can be chosen.
QCoro::Task<QJsonObject> control(std::shared_ptr<MediaPlayers> players, QString action, QString service);

}  // namespace MediaControl

}  // namespace qm
