#include "Voice/Audio/PlaybackCaptureQuarantine.h"

namespace qm {

void PlaybackCaptureQuarantine::clear() {
    m_held.clear();
    m_released = false;
    m_token.reset();
}

std::optional<QList<QByteArray>> PlaybackCaptureQuarantine::release(std::uint64_t token) {
    if (m_token != token || m_released) return std::nullopt;
    m_released = true;
    return m_held.take();
}

}  // namespace qm
