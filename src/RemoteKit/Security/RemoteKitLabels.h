#pragma once

#include <string_view>

// The fixed texts both ends (and the relay service) must share, set by the build.
#ifndef QM_REMOTE_PROTOCOL_LABEL
#define QM_REMOTE_PROTOCOL_LABEL "quillmere-remote-v1"
#endif
#ifndef QM_REMOTE_KEY_DERIVATION_LABEL
#define QM_REMOTE_KEY_DERIVATION_LABEL "quillmere-remote-v1-keys"
#endif
#ifndef QM_REMOTE_ROOM_KEY_PREFIX
#define QM_REMOTE_ROOM_KEY_PREFIX "quillmere-remote-room-v1"
#endif
#ifndef QM_REMOTE_RELAY_BASE_URL
#define QM_REMOTE_RELAY_BASE_URL ""
#endif

namespace qm::RemoteKitLabels {

// Opens the handshake transcript and the pairing proof's message.
inline constexpr std::string_view protocolLabel = QM_REMOTE_PROTOCOL_LABEL;
// The HKDF info of the key schedule.
inline constexpr std::string_view keyDerivationLabel = QM_REMOTE_KEY_DERIVATION_LABEL;
// Hashed with a room key into the digest the relay service is given.
inline constexpr std::string_view roomKeyPrefix = QM_REMOTE_ROOM_KEY_PREFIX;
// Empty in a build that offers no relay.
inline constexpr std::string_view relayBaseUrl = QM_REMOTE_RELAY_BASE_URL;

static_assert(protocolLabel.size() == 19, "the protocol label is 19 ASCII bytes");
static_assert(keyDerivationLabel.size() == 24, "the key-derivation label is 24 ASCII bytes");
static_assert(roomKeyPrefix.size() == 24, "the room-key prefix is 24 ASCII bytes");

}  // namespace qm::RemoteKitLabels
