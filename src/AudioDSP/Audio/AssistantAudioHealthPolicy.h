#pragma once

#include <cstdint>
#include <optional>

#include <QByteArray>

namespace qm {

// Refuses reply audio that cannot be 16-bit PCM or that repeats one non-silent
// packet for 2 s within a turn (a stuck stream). Owned by the voice session.
struct AssistantAudioHealthPolicy {
    // 2 s of 24 kHz mono 16-bit audio.
    static constexpr std::int64_t maximumRepeatedBytes = 96'000;

    std::optional<std::uint64_t> epoch;
    QByteArray previousPacket;
    std::int64_t repeatedBytes = 0;

    // Whether the packet of the turn `packetEpoch` may be played.
    bool accepts(const QByteArray& packet, std::uint64_t packetEpoch);
};

}  // namespace qm
