#pragma once

#include <memory>

#include "Orchestrator/Media/SpotifyPlayer.h"

namespace qm {

class MediaPlayers;

// Spotify's player as the desktop's media players announce it: the state and the current item
// of the player "org.mpris.MediaPlayer2.spotify", and its Pause command. Main thread.
class MprisSpotifyPlayer final : public SpotifyPlayer {
public:
    explicit MprisSpotifyPlayer(std::shared_ptr<MediaPlayers> players) : m_players(std::move(players)) {}

    QCoro::Task<std::optional<SpotifyPlayerReading>> read() override;
    QCoro::Task<bool> pause() override;

private:
    std::shared_ptr<MediaPlayers> m_players;
};

}  // namespace qm
