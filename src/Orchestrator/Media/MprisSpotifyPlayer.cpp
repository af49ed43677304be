#include "Orchestrator/Media/MprisSpotifyPlayer.h"

#include "Orchestrator/Media/MusicTransport.h"
#include "Platform/MediaPlayers.h"

namespace qm {

QCoro::Task<std::optional<SpotifyPlayerReading>> MprisSpotifyPlayer::read() {
    const QString id = QString::fromLatin1(MusicTransport::spotifyPlayerID);
    auto status = m_players->playbackStatus(id);
    const std::optional<QString> state = co_await status;
    if (!state) co_return std::nullopt;
    auto current = m_players->currentTrack(id);
    const std::optional<MediaPlayers::Track> track = co_await current;
    if (!track) co_return std::nullopt;
    co_return SpotifyPlayerReading{state->trimmed(), track->title, track->artist, track->album, track->link()};
}

QCoro::Task<bool> MprisSpotifyPlayer::pause() {
    auto sending =
        m_players->command(QString::fromLatin1(MusicTransport::spotifyPlayerID), MediaPlayers::Command::pause, {});
    const MediaPlayers::Answer answer = co_await sending;
    co_return answer.sent&& answer.answered;
}

}  // namespace qm
