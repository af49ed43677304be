#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QString>

namespace qm {

// What Spotify's player says of itself: its state and the current track. The link is the
// track's own address or id ("xesam:url", else "mpris:trackid"); a field the player left
// out is empty.
struct SpotifyPlayerReading {
    // "Playing", "Paused" or "Stopped", as the player reports it.
    QString state;
    QString title;
    QString artist;
    QString album;
    QString link;

    bool playing() const { return state == u"Playing"; }
    bool operator==(const SpotifyPlayerReading&) const = default;
};

// Spotify's player as the play flow reads and pauses it. A player that does not answer
// gives no reading: that is a failed read, never a question for the user. Main thread.
class SpotifyPlayer {
public:
    virtual ~SpotifyPlayer();

    virtual QCoro::Task<std::optional<SpotifyPlayerReading>> read() = 0;
    // False when the player refused the command or did not answer.
    virtual QCoro::Task<bool> pause() = 0;
};

}  // namespace qm
