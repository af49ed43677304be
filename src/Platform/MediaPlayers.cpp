#include "Platform/MediaPlayers.h"

namespace qm {

MediaPlayers::~MediaPlayers() = default;

}  // namespace qm
