#include "Platform/CaptureClock.h"

namespace qm {

double CaptureClock::stamp(std::int64_t frames, double readTime) {
    const double rate = m_sampleRate > 0 ? double(m_sampleRate) : 1.0;
    const double bound = readTime - double(m_frames + frames) / rate;
    if (!m_start || bound < *m_start) {
        m_start = bound;
    } else if (bound - *m_start > reanchorSeconds) {
        m_start = readTime - double(frames) / rate;
        m_frames = 0;
    }
    const double timestamp = *m_start + double(m_frames) / rate;
    m_frames += frames;
    return timestamp;
}

void CaptureClock::reset() {
    m_start.reset();
    m_frames = 0;
}

}  // namespace qm
