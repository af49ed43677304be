#include "AudioDSP/Audio/EchoEnvelopeWitness.h"

#include <algorithm>
#include <optional>

namespace qm {

namespace {

// The reference is searched this far back: the longest echo delay the suppressor looks for,
// and the room's tail after it.
constexpr int kReachMilliseconds = 320;
// Echo frames kept for the echo's level: three seconds.
constexpr std::size_t kEchoFramesKept = 300;
// Frames of echo heard before the level is trusted: half a second of the reply.
constexpr std::size_t kEchoFramesNeeded = 50;
// The echo's level is this quantile of the kept ratios: the microphone reaches its peak
// echo only where the reference at the delay is the nearby peak, so most echo frames lie
// well below it.
constexpr double kEchoLevelQuantile = 0.8;
// The user is this many times louder than the echo's level. Chosen on the reply's echo at
// 0 to -20 dB through a sound server with a moving path (echo alone stayed below 3) and a
// user at the reply's own level over it.
constexpr double kVoiceMargin = 5.0;
// Below this the reference plays nothing the microphone could hear back.
constexpr double kSilentReference = 1e-7;
// Frames of reference in a row that the microphone stayed quiet through before it is taken
// not to hear the reference at all: three times the reach, so no echo is still on its way.
constexpr std::size_t kUnheardFramesNeeded = 3 * kReachMilliseconds / 10;
// A voice is this many consecutive frames over the margin: a click or a clipped sliver is not.
constexpr int kVoicedFramesNeeded = 3;

}  // namespace

EchoEnvelopeWitness::EchoEnvelopeWitness(int sampleRate) : m_frameLength(std::max(1, sampleRate / 100)) {
    m_echoRatios.reserve(kEchoFramesKept);
}

void EchoEnvelopeWitness::clear() {
    m_frame = EchoReferenceTimeline::none;
    m_sum = 0;
    m_count = 0;
    m_echoRatios.clear();
    m_nextRatio = 0;
    m_noise = 1e-7;
    m_unheardRun = 0;
    m_voicedRun = 0;
    m_voiced = false;
}

bool EchoEnvelopeWitness::observe(std::span<const float> microphone, std::int64_t captureStart,
                                  const EchoReferenceTimeline& timeline) {
    for (std::size_t j = 0; j < microphone.size(); ++j) {
        const std::int64_t index = captureStart + static_cast<std::int64_t>(j);
        const std::int64_t frame = index >= 0 ? index / m_frameLength : (index - m_frameLength + 1) / m_frameLength;
        if (frame != m_frame) {
            // A frame the capture left gaps in says nothing.
            if (m_count == m_frameLength) m_voiced = concludeFrame(m_frame, m_sum / m_count, timeline);
            m_frame = frame;
            m_sum = 0;
            m_count = 0;
        }
        m_sum += static_cast<double>(microphone[j]) * microphone[j];
        ++m_count;
    }
    return m_voiced;
}

std::optional<double> EchoEnvelopeWitness::referencePower(std::int64_t frame,
                                                          const EchoReferenceTimeline& timeline) const {
    double sum = 0;
    int present = 0;
    const std::int64_t first = frame * m_frameLength;
    for (int i = 0; i < m_frameLength; ++i) {
        const std::optional<float> value = timeline.at(first + i);
        if (!value) continue;
        ++present;
        sum += static_cast<double>(*value) * *value;
    }
    // A stretch the output monitor has not delivered (yet) is not silence.
    if (present < m_frameLength * 9 / 10) return std::nullopt;
    return sum / present;
}

double EchoEnvelopeWitness::echoLevel() const {
    std::vector<double> sorted = m_echoRatios;
    const auto rank = static_cast<std::ptrdiff_t>(static_cast<double>(sorted.size() - 1) * kEchoLevelQuantile);
    std::nth_element(sorted.begin(), sorted.begin() + rank, sorted.end());
    return sorted[static_cast<std::size_t>(rank)];
}

bool EchoEnvelopeWitness::concludeFrame(std::int64_t frame, double microphonePower,
                                        const EchoReferenceTimeline& timeline) {
    const int reachFrames = kReachMilliseconds / 10;
    double loudestReference = 0;
    for (int back = 0; back <= reachFrames; ++back) {
        const std::optional<double> power = referencePower(frame - back, timeline);
        if (!power) {
            m_voicedRun = 0;
            return false;
        }
        loudestReference = std::max(loudestReference, *power);
    }
    const bool audible = microphonePower > m_noise * 10;
    bool voicedFrame = false;
    if (loudestReference < kSilentReference) {
        // Nothing played that could come back: what is heard is the room's own.
        m_noise = microphonePower < m_noise ? std::max(microphonePower, 1e-10) : m_noise * 1.001;
        voicedFrame = audible;
    } else if (!audible) {
        // Quiet while the reference played: its echo has not come. For far longer than any
        // echo takes to arrive, it never will; held as long again, an echo level learnt
        // earlier is gone.
        ++m_unheardRun;
        if (m_unheardRun >= kEchoFramesKept) {
            m_echoRatios.clear();
            m_nextRatio = 0;
        }
    } else if (m_echoRatios.size() < kEchoFramesNeeded && m_unheardRun >= kUnheardFramesNeeded) {
        // The microphone has not heard the reference: a sound in it is the room's own.
        voicedFrame = true;
    } else {
        m_unheardRun = 0;
        const double ratio = microphonePower / loudestReference;
        const bool judged = m_echoRatios.size() >= kEchoFramesNeeded;
        voicedFrame = judged && audible && ratio > echoLevel() * kVoiceMargin;
        // The user's own frames never teach the echo's level, nor a quiet microphone (the
        // echo not yet arrived or lost in the room's noise).
        if (!voicedFrame && audible) {
            if (m_echoRatios.size() < kEchoFramesKept) {
                m_echoRatios.push_back(ratio);
            } else {
                m_echoRatios[m_nextRatio] = ratio;
                m_nextRatio = (m_nextRatio + 1) % kEchoFramesKept;
            }
        }
    }
    m_voicedRun = voicedFrame ? m_voicedRun + 1 : 0;
    return m_voicedRun >= kVoicedFramesNeeded;
}

}  // namespace qm
