#pragma once

#include <cstdint>
#include <vector>

#include "Platform/AudioBackend.h"

namespace qm {

// Turns a capture device's blocks (any rate, any channel count, float32 or int16)
// into 16 kHz mono int16, low-passed before decimation so that nothing above
// 7.2 kHz folds into the speech band. Keeps its filter state across blocks; a
// block in another format starts afresh. One thread at a time.
class CaptureConverter final {
public:
    static constexpr int targetSampleRate = 16000;

    struct Output {
        std::vector<std::int16_t> samples;
        // Seconds of the monotonic clock at the first output sample.
        double timestamp = 0;
    };

    Output convert(const AudioBlock& block);
    void reset();

private:
    void configure(const AudioFormat& format);

    static constexpr int kPhases = 256;
    AudioFormat m_format{};
    bool m_configured = false;
    double m_step = 1;
    int m_halfTaps = 0;
    // kPhases + 1 rows of 2 × m_halfTaps weights.
    std::vector<float> m_kernel;
    std::vector<float> m_pending;
    // Source index of m_pending[0], and of the next output sample.
    std::int64_t m_pendingStart = 0;
    double m_nextPosition = 0;
    std::int64_t m_received = 0;
};

}  // namespace qm
