#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "AudioDSP/Audio/EchoReferenceTimeline.h"

namespace qm {

// Whether the microphone holds a voice that what the speakers play cannot explain, judged on
// loudness alone: each 10 ms of microphone against the loudest 10 ms of reference in the
// 320 ms before it (any echo delay, and a room's tail), over the echo's own level, which it
// learns from the frames it judged echo. It needs neither the filter's convergence nor its
// delay, both of which a sound server's moving path can throw off, so misheard echo never
// reads as the user. A microphone that stays quiet while the reference plays on does not hear
// it (headphones, or speakers turned away): there any voice is the user's. Not synchronised;
// the echo suppressor guards it.
class EchoEnvelopeWitness {
public:
    explicit EchoEnvelopeWitness(int sampleRate);

    void clear();
    // Takes the microphone to hear the reference again until it stays quiet through it anew.
    void forgetUnheardOutput() { m_unheardRun = 0; }
    // Adds one captured frame whose first sample has index `captureStart`; returns whether
    // the newest complete 10 ms stretch held the user's voice over the reference.
    bool observe(std::span<const float> microphone, std::int64_t captureStart, const EchoReferenceTimeline& timeline);

private:
    bool concludeFrame(std::int64_t frame, double microphonePower, const EchoReferenceTimeline& timeline);
    std::optional<double> referencePower(std::int64_t frame, const EchoReferenceTimeline& timeline) const;
    double echoLevel() const;

    const int m_frameLength;
    std::int64_t m_frame = EchoReferenceTimeline::none;
    double m_sum = 0;
    int m_count = 0;
    // Microphone over the nearby reference peak, of the recent frames judged echo.
    std::vector<double> m_echoRatios;
    std::size_t m_nextRatio = 0;
    double m_noise = 1e-7;
    // Frames in a row in which the reference played throughout the reach and the microphone
    // stayed quiet.
    std::size_t m_unheardRun = 0;
    int m_voicedRun = 0;
    bool m_voiced = false;
};

}  // namespace qm
