#pragma once

#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace qm {

// Removes the echo of what this computer plays from the microphone: it picks the
// reference timeline that covers a frame, finds the bulk delay by correlation,
// predicts the echo with an adaptive (NLMS) filter, subtracts it, and judges
// whether the far end plays, whether the echo dominates and whether the user
// speaks over it. While locked it keeps searching the delay, since a sound server's
// echo path moves, and it holds the filter while the user talks over the echo. One
// lock guards everything; any thread.
class AcousticEchoSuppressor final {
public:
    enum class ReferenceSource { localPlayback, systemOutput };

    // One processed microphone frame and what it showed.
    struct Result {
        // The echo-cancelled residual when a reference was used, else the input.
        std::vector<std::int16_t> samples;
        bool hasReference = false;
        bool farEndActive = false;
        bool referenceDominant = false;
        // The user's speech state after this frame's hysteresis.
        bool nearEndSpeech = false;
        double estimatedDelayMilliseconds = 0;
        double echoReturnLossEnhancementDB = 0;
        double referenceCoherence = 0;
        double residualToMicRatio = 1;
        double microphoneToNoiseRatio = 0;
        double residualToNoiseRatio = 0;
        double bestResidualToMicRatio = 1;
    };

    static constexpr int timelineCapacity = 1 << 18;
    static constexpr int minimumFilterLength = 256;

    // `sampleRate` must be positive; the filter length is rounded up to a power of
    // two of at least 256 taps.
    AcousticEchoSuppressor(int sampleRate, int filterLength);

    int sampleRate() const { return m_sampleRate; }
    int filterLength() const { return m_filterLength; }

    // Empties both reference timelines and starts adapting afresh.
    void reset();
    // Records reference audio whose first sample played at `timestamp` seconds (the
    // capture clock). Empty input, a bad time or a non-positive rate is ignored.
    void appendReference(std::span<const float> samples, ReferenceSource source, double timestamp,
                         int sourceSampleRate);
    // Cleans one microphone frame whose first sample was captured at `timestamp`.
    Result processCapture(std::span<const std::int16_t> samples, double timestamp, bool allowEchoFreeNearEnd,
                          bool allowReferencedNearEnd);

    // Linear-interpolation resampling; a single sample is repeated.
    static std::vector<float> resample(std::span<const float> samples, int from, int to);

private:
    static constexpr std::int64_t none = std::numeric_limits<std::int64_t>::min();

    // Reference samples by absolute sample index; a slot holds a value only for the
    // index its tag names.
    struct Timeline {
        std::vector<float> values = std::vector<float>(timelineCapacity, 0.0f);
        std::vector<std::int64_t> tags = std::vector<std::int64_t>(timelineCapacity, none);
        std::int64_t newestIndex = none;

        std::optional<float> at(std::int64_t index) const {
            const auto slot = static_cast<std::size_t>(index & (timelineCapacity - 1));
            if (tags[slot] != index) return std::nullopt;
            return values[slot];
        }
        void append(std::span<const float> samples, std::int64_t start);
        void clear();
    };

    // What the delay search found: the winning lag and its normalised correlation.
    struct LagScore {
        int lag = 0;
        double score = 0;
    };

    void resetAdaptiveState();
    void updateNoiseFloor(double meanSquare);
    const Timeline* selectTimeline(std::int64_t captureStart, int count, ReferenceSource& source) const;
    void maybeEstimateDelay(std::span<const float> microphone, std::int64_t captureStart, const Timeline& timeline);
    void clearFilter();
    void clearSearchWindow();
    void clearSearches();
    void learnEchoGain(double gain, int count);
    void recordMicrophone(std::span<const float> microphone, std::int64_t captureStart);
    void accumulateDelaySearch(std::span<const float> microphone, std::int64_t captureStart, const Timeline& timeline);
    // Scores of the search window's microphone against every lag from first to last.
    const std::vector<double>& windowScores(const Timeline& timeline, int firstLag, int lastLag);
    LagScore refinedWindowLag(const Timeline& timeline, int coarseLag);
    void maybeRelock(std::int64_t nextCaptureIndex, const Timeline& timeline);
    void moveDelay(int lag, std::int64_t nextCaptureIndex, const Timeline& timeline);
    // The loudest 10 ms of reference near the locked delay (the echo can come from
    // anywhere there while the path moves).
    double nearbyReferencePower(std::int64_t captureStart, int count, const Timeline& timeline) const;
    std::int64_t sampleIndex(double timestamp) const;
    int initialDelay() const { return m_sampleRate * 60 / 1000; }
    int maximumSearchLag() const { return m_sampleRate * 320 / 1000; }
    int searchStep() const { return m_sampleRate > 7999 ? m_sampleRate / 2000 : 4; }

    std::mutex m_lock;
    int m_sampleRate;
    int m_filterLength;
    Timeline m_localTimeline;
    Timeline m_systemTimeline;
    // Taps in reverse order, so that tap m multiplies history[historyIndex + 1 + (L-1-m)].
    std::vector<float> m_reversedCoefficients;
    // The delayed reference ring, written twice (i and i + L) so that the newest L
    // samples always lie contiguously.
    std::vector<float> m_history;
    int m_historyIndex = 0;
    std::optional<ReferenceSource> m_activeSource;
    int m_delaySamples = 0;
    bool m_delayLocked = false;
    std::int64_t m_lastDelaySearchCaptureIndex = none;
    std::int64_t m_adaptedSamples = 0;
    float m_noisePower = 1e-7f;
    float m_echoResidualPower = 1e-7f;
    float m_bestResidualRatio = 1.0f;
    int m_nearAttackFrames = 0;
    int m_nearReleaseFrames = 0;
    bool m_nearEndActive = false;

    // The echo path of a sound server moves after the first lock (its clocks settle,
    // a loaded server re-buffers), so while locked the delay is searched again in the
    // background: the correlation of every lag is summed over a window of frames
    // (far steadier than one frame's), and a lag that wins clearly in consecutive
    // windows (or wholly in one) moves the delay; the taps stay, or move with it when
    // the filter had already found the echo there, and the history is read again.
    std::vector<double> m_searchCross;
    std::vector<double> m_searchReferenceEnergy;
    std::vector<std::int64_t> m_searchPresent;
    std::vector<float> m_searchMicrophone;
    std::vector<float> m_searchReference;
    std::vector<std::uint8_t> m_searchReferencePresent;
    std::vector<double> m_searchEnergyPrefix;
    std::vector<std::int32_t> m_searchPresentPrefix;
    double m_searchMicrophoneEnergy = 0;
    std::int64_t m_searchLength = 0;
    std::int64_t m_searchWindowStart = none;
    // The microphone of the current search window, by absolute sample index.
    std::vector<float> m_microphoneRing;
    std::vector<std::int64_t> m_microphoneTags;
    std::vector<float> m_windowMicrophone;
    std::vector<float> m_windowMicrophonePresent;
    std::vector<float> m_windowReference;
    std::vector<float> m_windowReferencePresent;
    std::vector<double> m_windowScores;
    int m_relockCandidate = -1;
    double m_relockCandidateScore = 0;
    int m_relockVotes = 0;

    // Double talk, an energy test against the expected echo: the echo's level
    // relative to the reference (learnt while the filter explains the microphone)
    // bounds what the microphone can hear of the far end; a louder microphone is the
    // user, and the filter holds its taps instead of learning the user's voice.
    double m_echoGain = 0;
    int m_echoGainFrames = 0;
    // Each steady far-end frame's microphone against the reference at the delay, with
    // its length, in the search window.
    std::vector<std::pair<double, int>> m_windowGains;
    std::int64_t m_doubleTalkHoldSamples = 0;
};

}  // namespace qm
