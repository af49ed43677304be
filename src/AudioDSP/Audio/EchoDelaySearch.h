#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "AudioDSP/Audio/EchoReferenceTimeline.h"

namespace qm {

// The echo suppressor's delay search while it is locked. A sound server's echo
// path moves after the first lock (its clocks settle, a loaded server
// re-buffers), so the correlation of every lag is summed over a window of frames
// (far steadier than one frame's), and a lag that wins clearly in consecutive
// windows (or wholly in one) is where the delay should move. Not synchronised; the
// echo suppressor guards it.
class EchoDelaySearch {
public:
    // The largest lag searched and the grid step between lags, in samples.
    static int lagLimit(int sampleRate) { return sampleRate * 320 / 1000; }
    static int gridStep(int sampleRate) { return sampleRate > 7999 ? sampleRate / 2000 : 4; }

    explicit EchoDelaySearch(int sampleRate);

    // Forgets the current window and the votes of earlier ones.
    void clear();
    // Adds one captured frame to the window; `steadyEchoGain` is the frame's
    // microphone against the reference at the delay when that reference was steady.
    void addFrame(std::span<const float> microphone, std::int64_t captureStart, const EchoReferenceTimeline& timeline,
                  std::optional<double> steadyEchoGain);
    // Once the window holds a quarter second: scores it against the locked delay
    // and starts the next. A window the locked delay explains almost wholly held no
    // user, and its steady frames' gains go to `learnGain`. Returns the lag the
    // delay should move to once the votes agree.
    std::optional<int> concludeWindow(int lockedDelay, const EchoReferenceTimeline& timeline,
                                      const std::function<void(double gain, int count)>& learnGain);

private:
    // What the search found: the winning lag and its normalised correlation.
    struct LagScore {
        int lag = 0;
        double score = 0;
    };

    void clearWindow();
    void recordMicrophone(std::span<const float> microphone, std::int64_t captureStart);
    void accumulate(std::span<const float> microphone, std::int64_t captureStart,
                    const EchoReferenceTimeline& timeline);
    // Scores of the window's microphone against every lag from first to last.
    const std::vector<double>& windowScores(const EchoReferenceTimeline& timeline, int firstLag, int lastLag);
    LagScore refinedWindowLag(const EchoReferenceTimeline& timeline, int coarseLag);

    const int m_sampleRate;
    // Sums over the window, one per grid lag.
    std::vector<double> m_cross;
    std::vector<double> m_referenceEnergy;
    std::vector<std::int64_t> m_present;
    double m_microphoneEnergy = 0;
    std::int64_t m_length = 0;
    std::int64_t m_windowStart = EchoReferenceTimeline::none;
    // Scratch rows of one frame: the smoothed signals and the reference's prefix sums.
    std::vector<float> m_frameMicrophone;
    std::vector<float> m_frameReference;
    std::vector<std::uint8_t> m_frameReferencePresent;
    std::vector<double> m_energyPrefix;
    std::vector<std::int32_t> m_presentPrefix;
    // The microphone of the current window, by absolute sample index.
    std::vector<float> m_microphoneRing;
    std::vector<std::int64_t> m_microphoneTags;
    // Scratch rows of the window's refinement.
    std::vector<float> m_windowMicrophone;
    std::vector<float> m_windowMicrophonePresent;
    std::vector<float> m_windowReference;
    std::vector<float> m_windowReferencePresent;
    std::vector<double> m_windowScores;
    // Each steady frame's echo gain in the window, with its length.
    std::vector<std::pair<double, int>> m_windowGains;
    int m_candidate = -1;
    double m_candidateScore = 0;
    int m_votes = 0;
};

}  // namespace qm
