#include "Orchestrator/Media/SpotifyPlayer.h"

namespace qm {

SpotifyPlayer::~SpotifyPlayer() = default;

}  // namespace qm
