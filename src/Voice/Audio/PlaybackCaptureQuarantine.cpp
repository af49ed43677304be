#include "Voice/Audio/PlaybackCaptureQuarantine.h"

namespace qm {

void PlaybackCaptureQuarantine::open() {
    m_held.clear();
    m_released = false;
    m_lastVoiceAt.reset();
    m_token = ++m_epoch;
}

void PlaybackCaptureQuarantine::clear() {
    m_held.clear();
    m_released = false;
    m_lastVoiceAt.reset();
    m_token.reset();
}

void PlaybackCaptureQuarantine::hold(const QByteArray& pcm, Heard heard, double now, qsizetype byteLimit,
                                     qsizetype onsetLimit) {
    if (heard == Heard::voice) m_lastVoiceAt = now;
    m_held.append(pcm, m_lastVoiceAt ? byteLimit : onsetLimit);
}

std::optional<QList<QByteArray>> PlaybackCaptureQuarantine::release(std::uint64_t token) {
    if (m_token != token || m_released) return std::nullopt;
    m_released = true;
    return m_held.take();
}

}  // namespace qm
