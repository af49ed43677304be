#pragma once

#include <cstdint>
#include <optional>

namespace qm {

// Stamps a capture stream's blocks with the monotonic time of their first frame.
//
// A block cannot be read before its last frame was captured, so every read bounds
// the stream's start from above: read time minus the frames captured so far. The
// smallest bound seen is the stream's start, and a block's time is that start plus
// the frames before it: no scheduling jitter, and no reliance on the server's
// latency report (which a sound server gives wrongly for the first reads and
// negative later on). Sound about to be played is read from a monitor before it
// is heard and the microphone's capture after it is heard, so times stamped this
// way never put an echo ahead of what caused it.
//
// When the reads run more than `reanchorSeconds` behind the counted time (frames
// lost without notice), the count starts again from the current read; the start
// then settles down to the smallest bound again.
class CaptureClock final {
public:
    static constexpr double reanchorSeconds = 1.0;

    explicit CaptureClock(int sampleRate) : m_sampleRate(sampleRate) {}

    // The time of the first of `frames` frames read at `readTime` seconds.
    double stamp(std::int64_t frames, double readTime);
    // Frames went missing (a hole in the stream): count afresh from the next read.
    void reset();

private:
    int m_sampleRate;
    std::optional<double> m_start;
    std::int64_t m_frames = 0;
};

}  // namespace qm
