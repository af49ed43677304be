#pragma once

#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "AudioDSP/Audio/EchoDelaySearch.h"
#include "AudioDSP/Audio/EchoEnvelopeWitness.h"
#include "AudioDSP/Audio/EchoReferenceTimeline.h"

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
        // A voice louder than any echo of the reference could be, judged on loudness alone
        // (EchoEnvelopeWitness): what a barge-in over the speakers must show.
        bool voiceOverReference = false;
        double estimatedDelayMilliseconds = 0;
        double echoReturnLossEnhancementDB = 0;
        double referenceCoherence = 0;
        double residualToMicRatio = 1;
        double microphoneToNoiseRatio = 0;
        double residualToNoiseRatio = 0;
        double bestResidualToMicRatio = 1;
    };

    static constexpr int timelineCapacity = EchoReferenceTimeline::capacity;
    static constexpr int minimumFilterLength = 256;

    // `sampleRate` must be positive; the filter length is rounded up to a power of
    // two of at least 256 taps.
    AcousticEchoSuppressor(int sampleRate, int filterLength);

    int sampleRate() const { return m_sampleRate; }
    int filterLength() const { return m_filterLength; }

    // Empties both reference timelines and starts adapting afresh.
    void reset();
    // A sound of this computer's own begins (the assistant's reply): whether the microphone
    // hears the speakers is learnt afresh from it, since headphones may have come off.
    void relearnWhetherTheMicrophoneHearsTheOutput();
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
    void resetAdaptiveState();
    void updateNoiseFloor(double meanSquare);
    const EchoReferenceTimeline* selectTimeline(std::int64_t captureStart, int count, ReferenceSource& source) const;
    // Collects slivers of capture into a frame long enough for the first delay search.
    void collectForDelaySearch(std::span<const float> microphone, std::int64_t captureStart,
                               const EchoReferenceTimeline& timeline);
    void maybeEstimateDelay(std::span<const float> microphone, std::int64_t captureStart,
                            const EchoReferenceTimeline& timeline);
    void clearFilter();
    void learnEchoGain(double gain, int count);
    // Moves the delay to `lag`, the taps with it when the filter already found the
    // echo there, and reads the history again.
    void moveDelay(int lag, std::int64_t nextCaptureIndex, const EchoReferenceTimeline& timeline);
    // The loudest 10 ms of reference near the locked delay (the echo can come from
    // anywhere there while the path moves).
    double nearbyReferencePower(std::int64_t captureStart, int count, const EchoReferenceTimeline& timeline) const;
    std::int64_t sampleIndex(double timestamp) const;
    int initialDelay() const { return m_sampleRate * 60 / 1000; }

    std::mutex m_lock;
    int m_sampleRate;
    int m_filterLength;
    EchoReferenceTimeline m_localTimeline;
    EchoReferenceTimeline m_systemTimeline;
    // Taps in reverse order, so that tap m multiplies history[historyIndex + 1 + (L-1-m)].
    std::vector<float> m_reversedCoefficients;
    // The delayed reference ring, written twice (i and i + L) so that the newest L
    // samples always lie contiguously.
    std::vector<float> m_history;
    int m_historyIndex = 0;
    std::optional<ReferenceSource> m_activeSource;
    int m_delaySamples = 0;
    bool m_delayLocked = false;
    std::int64_t m_lastDelaySearchCaptureIndex = EchoReferenceTimeline::none;
    std::vector<float> m_delaySearchFrame;
    std::int64_t m_delaySearchFrameStart = 0;
    std::int64_t m_adaptedSamples = 0;
    float m_noisePower = 1e-7f;
    float m_echoResidualPower = 1e-7f;
    float m_bestResidualRatio = 1.0f;
    int m_nearAttackFrames = 0;
    int m_nearReleaseFrames = 0;
    bool m_nearEndActive = false;

    // While locked, the delay is searched again in the background.
    EchoDelaySearch m_delaySearch;
    EchoEnvelopeWitness m_envelopeWitness;

    // Double talk, an energy test against the expected echo: the echo's level
    // relative to the reference (learnt while the filter explains the microphone)
    // bounds what the microphone can hear of the far end; a louder microphone is the
    // user, and the filter holds its taps instead of learning the user's voice.
    double m_echoGain = 0;
    int m_echoGainFrames = 0;
    std::int64_t m_doubleTalkHoldSamples = 0;
};

}  // namespace qm
