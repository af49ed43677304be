#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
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

    // The item a player reports as current; a field the player left out is empty.
    struct Track {
        QString title;
        // Every artist the player names, joined with ", ".
        QString artist;
        QString album;
        QString url;
        // The player's own handle of the item; a seek names it.
        QString trackId;

        // The item's link: its URL, else the player's handle.
        QString link() const { return url.isEmpty() ? trackId : url; }
        friend bool operator==(const Track&, const Track&) = default;
    };

    enum class Command { play, pause, playPause, next, previous };

    // One command's run, read as the toolkit reads a process run.
    struct Answer {
        // The command left for the player; it may have acted even without an answer.
        bool sent = false;
        // The player replied without an error.
        bool answered = false;
        // The caller withdrew the effect before anything was sent.
        bool cancelled = false;
        // The player's error, or why nothing was sent; empty when it answered.
        QString error;

        friend bool operator==(const Answer&, const Answer&) = default;
    };

    // Runs `send` when the caller still allows the effect (its perform-if-active section);
    // false: withdrawn, nothing sent. Empty: always sent.
    using Commit = std::function<bool(const std::function<void()>& send)>;

    virtual ~MediaPlayers();

    virtual QCoro::Task<QList<Player>> running() = 0;
    // The state the player reports ("Playing", "Paused", "Stopped"); none when it did not answer.
    virtual QCoro::Task<std::optional<QString>> playbackStatus(QString id) = 0;
    // The current item; none when the player did not answer.
    virtual QCoro::Task<std::optional<Track>> currentTrack(QString id) = 0;
    // Whether the player lets its position be set; none when it did not answer.
    virtual QCoro::Task<std::optional<bool>> canSeek(QString id) = 0;
    virtual QCoro::Task<Answer> command(QString id, Command command, Commit commit) = 0;
    // Moves the item `trackId` names to the position; a player that moved on ignores it.
    virtual QCoro::Task<Answer> setPosition(QString id, QString trackId, qint64 microseconds, Commit commit) = 0;
};

}  // namespace qm
