#include "AudioDSP/Audio/AssistantAudioHealthPolicy.h"

#include <algorithm>

namespace qm {

bool AssistantAudioHealthPolicy::accepts(const QByteArray& packet, std::uint64_t packetEpoch) {
    if (epoch != packetEpoch) {
        previousPacket.clear();
        repeatedBytes = 0;
        epoch = packetEpoch;
    }
    if (packet.size() % 2 != 0) return false;
    const bool audible = std::ranges::any_of(packet, [](char byte) { return byte != 0; });
    if (!packet.isEmpty() && packet == previousPacket && audible) {
        repeatedBytes += packet.size();
    } else {
        repeatedBytes = 0;
    }
    previousPacket = packet;
    return repeatedBytes < maximumRepeatedBytes;
}

}  // namespace qm
