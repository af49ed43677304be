#pragma once

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include "Core/Execution/EffectCancellationToken.h"
#include "Platform/MediaPlayers.h"

namespace qm {

class ToolRouter;

// One transport command (play, pause, next, restart and the like) for Spotify or the
// music player, over the players' MPRIS interface. The player is chosen without ever
// substituting a service the user named, every effect is sent inside the token's
// perform-if-active section, and "succeeded" needs the player read back. Spotify is
// the player owning "org.mpris.MediaPlayer2.spotify"; the music player is the one other
// running player that is not a web browser. Every call holds the Spotify mutation gate,
// so it never overlaps a Spotify play request and waiters go in arrival order. Main thread.
class MusicTransport {
public:
    static constexpr char spotifyPlayerID[] = "org.mpris.MediaPlayer2.spotify";

    // Spotify and the music player among the running players; either may be missing.
    struct MusicPlayers {
        std::optional<QString> spotify;
        std::optional<QString> music;
    };

    // Installs media_control over the desktop's players; without them it stays unavailable.
    static void install(ToolRouter& router, std::shared_ptr<MediaPlayers> players);

    // The tool result of one command. `service`: "spotify", "apple_music" or "music",
    // "auto" or empty (choose), "now_playing" (whatever plays, first). No token: the
    // voice session's own reflex.
    static QCoro::Task<QJsonObject> mediaControl(std::shared_ptr<MediaPlayers> players, QString action, QString service,
                                                 EffectCancellationTokenPtr token);
    // As above, for a caller that already holds the gate.
    static QCoro::Task<QJsonObject> mediaControlExclusive(std::shared_ptr<MediaPlayers> players, QString action,
                                                          QString service, EffectCancellationTokenPtr token);

    // What stands in for the system media keys: the command to the player that plays now
    // (or the only one running), unverified. None for an action no key has, or when no
    // single player can take it.
    static QCoro::Task<std::optional<QJsonObject>> sendSystemMediaKey(std::shared_ptr<MediaPlayers> players,
                                                                      QString action, EffectCancellationTokenPtr token);

    static MusicPlayers musicPlayers(const QList<MediaPlayers::Player>& running);
};

}  // namespace qm
