#include "AudioDSP/Audio/AcousticEchoSuppressor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

namespace qm {

namespace {

int roundedFilterLength(int requested) {
    if (requested < 2) return AcousticEchoSuppressor::minimumFilterLength;
    const auto power = static_cast<int>(std::bit_ceil(static_cast<unsigned>(requested)));
    return std::max(power, AcousticEchoSuppressor::minimumFilterLength);
}

std::int16_t outputSample(float residual) {
    const double clamped = std::clamp(static_cast<double>(residual), -1.0, 0.999969);
    return static_cast<std::int16_t>(std::llround(clamped * 32768.0));
}

// The expected echo is the reference's loudest frame within this many milliseconds
// of the locked delay (the energy test must hold while the path moves by that much)
// times the learnt echo gain. The window and the threshold below were chosen on
// voice-like echoes with a user at 0, -6 and -12 dB against the echo: wider or
// higher let an equally loud user teach the filter, lower froze it on plain echo.
constexpr int kEchoExpectedWindowMilliseconds = 24;
// The microphone is the user when it is this many times louder than the expected echo.
constexpr double kEchoDoubleTalkThreshold = 1.2;
// Adaptation stays frozen this long after the last double-talk frame: speech onsets
// and tails are quieter than the test can see.
constexpr int kEchoDoubleTalkHoldMilliseconds = 150;
// Frames that teach the echo gain before the double-talk test is trusted.
constexpr int kEchoGainFramesNeeded = 10;
// The filter explains the microphone (residual below this share) in frames that teach the gain.
constexpr double kEchoGainLearnRatio = 0.1;
// The gain is a peak, released slowly (per 10 ms of audio): the expected echo takes
// the loudest nearby reference, so most echo frames lie well below it, and an
// average gain would take their ordinary peaks for the user.
constexpr double kEchoGainRelease = 0.998;
// Frames whose reference at the delay is at least this share of the nearby peak teach the gain.
constexpr double kEchoSteadyReferenceShare = 0.5;
// The first delay search correlates this much capture at once.
constexpr std::size_t kDelaySearchFrameSamples = 160;
// The filter's step is normalised by its window's energy plus this share of what a full window
// of the nearby reference holds. A window holding only a sound's first faint samples (after
// silence, a gap or a cleared filter) took a step sized for them against an echo they did not
// explain, and the taps came out tens of times the echo's. The share is as small as removes
// that: a hundredth or a thousandth also slowed the exact first steps of a filling window that
// does explain the echo, by 2 and 0.5 dB of suppression two seconds on.
constexpr double kFilterRegularisationShare = 1e-4;

}  // namespace

AcousticEchoSuppressor::AcousticEchoSuppressor(int sampleRate, int filterLength)
    : m_sampleRate(sampleRate),
      m_filterLength(roundedFilterLength(filterLength)),
      // The taps and the history are allocated before the search's buffers: where they
      // land relative to each other is worth a tenth of the frame time.
      m_reversedCoefficients(static_cast<std::size_t>(m_filterLength), 0.0f),
      m_history(static_cast<std::size_t>(m_filterLength) * 2, 0.0f),
      m_delaySearch(sampleRate),
      m_envelopeWitness(sampleRate) {
    resetAdaptiveState();
}

void AcousticEchoSuppressor::reset() {
    const std::scoped_lock lock(m_lock);
    m_localTimeline.clear();
    m_systemTimeline.clear();
    resetAdaptiveState();
}

void AcousticEchoSuppressor::relearnWhetherTheMicrophoneHearsTheOutput() {
    const std::scoped_lock lock(m_lock);
    m_envelopeWitness.forgetUnheardOutput();
}

std::int64_t AcousticEchoSuppressor::sampleIndex(double timestamp) const {
    return std::llround(timestamp * m_sampleRate);
}

std::vector<float> AcousticEchoSuppressor::resample(std::span<const float> samples, int from, int to) {
    const auto count = static_cast<std::int64_t>(samples.size());
    if (count == 0 || from <= 0 || to <= 0) return {};
    const auto length = std::max<std::int64_t>(
        1, std::llround(static_cast<double>(count) * static_cast<double>(to) / static_cast<double>(from)));
    std::vector<float> output(static_cast<std::size_t>(length));
    if (count == 1) {
        std::ranges::fill(output, samples[0]);
        return output;
    }
    const double stride = static_cast<double>(from) / static_cast<double>(to);
    for (std::int64_t i = 0; i < length; ++i) {
        const double position = std::min(static_cast<double>(i) * stride, static_cast<double>(count - 1));
        const auto i0 = static_cast<std::int64_t>(position);
        const std::int64_t i1 = std::min(i0 + 1, count - 1);
        const double s0 = samples[static_cast<std::size_t>(i0)];
        const double s1 = samples[static_cast<std::size_t>(i1)];
        output[static_cast<std::size_t>(i)] = static_cast<float>(s0 + (s1 - s0) * (position - static_cast<double>(i0)));
    }
    return output;
}

void AcousticEchoSuppressor::appendReference(std::span<const float> samples, ReferenceSource source, double timestamp,
                                             int sourceSampleRate) {
    if (!std::isfinite(timestamp) || timestamp < 0 || samples.empty() || sourceSampleRate <= 0) return;
    std::vector<float> resampled;
    if (sourceSampleRate != m_sampleRate) {
        resampled = resample(samples, sourceSampleRate, m_sampleRate);
        samples = resampled;
    }
    const std::int64_t start = sampleIndex(timestamp);
    const std::scoped_lock lock(m_lock);
    (source == ReferenceSource::systemOutput ? m_systemTimeline : m_localTimeline).append(samples, start);
}

void AcousticEchoSuppressor::clearFilter() {
    std::ranges::fill(m_reversedCoefficients, 0.0f);
    std::ranges::fill(m_history, 0.0f);
    m_historyIndex = 0;
    m_adaptedSamples = 0;
}

void AcousticEchoSuppressor::resetAdaptiveState() {
    clearFilter();
    m_activeSource.reset();
    m_lastDelaySearchCaptureIndex = EchoReferenceTimeline::none;
    m_delaySearchFrame.clear();
    m_noisePower = 1e-7f;
    m_echoResidualPower = 1e-7f;
    m_bestResidualRatio = 1.0f;
    m_nearAttackFrames = 0;
    m_nearReleaseFrames = 0;
    m_nearEndActive = false;
    m_delaySamples = initialDelay();
    m_delayLocked = false;
    m_delaySearch.clear();
    m_envelopeWitness.clear();
    m_echoGain = 0;
    m_echoGainFrames = 0;
    m_doubleTalkHoldSamples = 0;
}

void AcousticEchoSuppressor::updateNoiseFloor(double meanSquare) {
    const double floor = m_noisePower;
    const double rate = meanSquare > floor ? 0.006 : 0.003;
    m_noisePower = static_cast<float>(std::max(floor + (meanSquare - floor) * rate, 1e-10));
}

const EchoReferenceTimeline* AcousticEchoSuppressor::selectTimeline(std::int64_t captureStart, int count,
                                                                    ReferenceSource& source) const {
    const std::int64_t start = captureStart - m_sampleRate * 350 / 1000;
    const std::int64_t span = count + m_sampleRate * 400 / 1000;
    if (span < 1) return nullptr;
    int probes = 0;
    int systemHits = 0;
    int localHits = 0;
    for (std::int64_t offset = 0; offset < span; offset += 64) {
        const std::int64_t index = start + offset;
        ++probes;
        systemHits += m_systemTimeline.at(index) ? 1 : 0;
        localHits += m_localTimeline.at(index) ? 1 : 0;
    }
    if (static_cast<double>(systemHits) / probes > 0.18) {
        source = ReferenceSource::systemOutput;
        return &m_systemTimeline;
    }
    if (static_cast<double>(localHits) / probes > 0.06) {
        source = ReferenceSource::localPlayback;
        return &m_localTimeline;
    }
    return nullptr;
}

// A loaded server hands over capture in slivers of a few samples, and a search waiting for
// a whole frame of them never ran: the filter stayed at its first guess and removed nothing.
void AcousticEchoSuppressor::collectForDelaySearch(std::span<const float> microphone, std::int64_t captureStart,
                                                   const EchoReferenceTimeline& timeline) {
    if (m_delayLocked) {
        m_delaySearchFrame.clear();
        return;
    }
    if (m_delaySearchFrame.empty() && microphone.size() >= kDelaySearchFrameSamples) {
        maybeEstimateDelay(microphone, captureStart, timeline);
        return;
    }
    if (!m_delaySearchFrame.empty() &&
        captureStart != m_delaySearchFrameStart + static_cast<std::int64_t>(m_delaySearchFrame.size()))
        m_delaySearchFrame.clear();
    if (m_delaySearchFrame.empty()) m_delaySearchFrameStart = captureStart;
    m_delaySearchFrame.insert(m_delaySearchFrame.end(), microphone.begin(), microphone.end());
    if (m_delaySearchFrame.size() < kDelaySearchFrameSamples) return;
    maybeEstimateDelay(m_delaySearchFrame, m_delaySearchFrameStart, timeline);
    m_delaySearchFrame.clear();
}

void AcousticEchoSuppressor::maybeEstimateDelay(std::span<const float> microphone, std::int64_t captureStart,
                                                const EchoReferenceTimeline& timeline) {
    const auto length = static_cast<std::int64_t>(microphone.size());
    if (length < static_cast<std::int64_t>(kDelaySearchFrameSamples) || m_nearEndActive || m_delayLocked) return;
    if (m_lastDelaySearchCaptureIndex != EchoReferenceTimeline::none &&
        captureStart - m_lastDelaySearchCaptureIndex < m_sampleRate / 4)
        return;
    m_lastDelaySearchCaptureIndex = captureStart;

    double microphoneEnergy = 1e-9;
    for (const float x : microphone) microphoneEnergy += static_cast<double>(x) * x;
    if (microphoneEnergy / static_cast<double>(length) <= 1e-8) return;

    // Every lag is scored to the sample, ties to the smaller. The filter's first tap sits at
    // the locked delay and nothing earlier can be modelled, so a lag past the echo left its
    // main path out of the filter (1 to 6 dB of suppression instead of 15 to 28 against a
    // sound server). A coarse grid refined around its best lag missed a tune's echo: that
    // peaks for the sample or two where the hiss lines up, between the grid's lags, where the
    // notes score as highly at their periods, and the first lock took one of those, as much
    // as 170 ms past the echo.
    const int maximumLag = EchoDelaySearch::lagLimit(m_sampleRate);
    const auto span = static_cast<std::size_t>(length + maximumLag);
    const std::int64_t first = captureStart - maximumLag;
    std::vector<float> reference(span);
    std::vector<double> energyPrefix(span + 1, 0.0);
    std::vector<std::int32_t> presentPrefix(span + 1, 0);
    for (std::size_t i = 0; i < span; ++i) {
        const std::optional<float> value = timeline.at(first + static_cast<std::int64_t>(i));
        reference[i] = value.value_or(0.0f);
        energyPrefix[i + 1] = energyPrefix[i] + static_cast<double>(reference[i]) * reference[i];
        presentPrefix[i + 1] = presentPrefix[i] + (value ? 1 : 0);
    }
    const float* const mic = microphone.data();
    int bestLag = m_delaySamples;
    double bestScore = 0;
    for (int lag = 0; lag <= maximumLag; ++lag) {
        // The reference `lag` samples before the frame's first sample, on to its end.
        const auto offset = static_cast<std::size_t>(maximumLag - lag);
        const auto end = offset + static_cast<std::size_t>(length);
        if (presentPrefix[end] - presentPrefix[offset] <= (3 * length) / 4) continue;
        const float* const slice = reference.data() + offset;
        float cross = 0;
#pragma omp simd reduction(+ : cross)
        for (std::int64_t k = 0; k < length; ++k) cross += slice[k] * mic[k];
        const double referenceEnergy = 1e-9 + energyPrefix[end] - energyPrefix[offset];
        const double candidate = std::abs(static_cast<double>(cross)) / std::sqrt(microphoneEnergy * referenceEnergy);
        if (candidate > bestScore) {
            bestScore = candidate;
            bestLag = lag;
        }
    }
    if (bestScore <= 0.075) return;
    const int previous = m_delaySamples;
    m_delaySamples = bestLag;
    m_delayLocked = true;
    if (std::abs(bestLag - previous) > m_sampleRate * 12 / 1000) clearFilter();
}

void AcousticEchoSuppressor::learnEchoGain(double gain, int count) {
    const double release = std::pow(kEchoGainRelease, static_cast<double>(count) / (m_sampleRate / 100.0));
    m_echoGain = std::max(gain, m_echoGain * release);
    m_echoGainFrames = std::min(m_echoGainFrames + 1, kEchoGainFramesNeeded);
}

void AcousticEchoSuppressor::moveDelay(int lag, std::int64_t nextCaptureIndex, const EchoReferenceTimeline& timeline) {
    // The taps model the path relative to the delay, so a path that moved as a whole
    // is modelled again by the same taps once the history holds the reference at the
    // new delay. But a first lock that was simply early leaves a filter that already
    // found the echo deeper in its span, where the new lag points: those taps move
    // with the delay.
    const int taps = m_filterLength;
    const int shift = lag - m_delaySamples;
    if (shift > 0 && shift < taps) {
        const int reach = std::max(1, m_sampleRate / 1000);
        const auto energyAround = [&](int tap) {
            double sum = 0;
            for (int m = std::max(0, tap - reach); m <= std::min(taps - 1, tap + reach); ++m) {
                const float c = m_reversedCoefficients[static_cast<std::size_t>(taps - 1 - m)];
                sum += static_cast<double>(c) * c;
            }
            return sum;
        };
        if (energyAround(shift) > energyAround(0)) {
            // Reversed storage: tap m sits at taps - 1 - m, so tap m + shift moves to tap m.
            std::shift_right(m_reversedCoefficients.begin(), m_reversedCoefficients.end(), shift);
            std::fill_n(m_reversedCoefficients.begin(), shift, 0.0f);
        }
    }
    m_delaySamples = lag;
    // The echo gain was read against the reference at the old delay.
    m_echoGain = 0;
    m_echoGainFrames = 0;
    for (int m = 0; m < taps; ++m) {
        const int slot = (m_historyIndex - 1 - m) & (taps - 1);
        const float value = timeline.at(nextCaptureIndex - 1 - m - lag).value_or(0.0f);
        m_history[static_cast<std::size_t>(slot)] = value;
        m_history[static_cast<std::size_t>(slot + taps)] = value;
    }
}

double AcousticEchoSuppressor::nearbyReferencePower(std::int64_t captureStart, int count,
                                                    const EchoReferenceTimeline& timeline) const {
    const int reach = m_sampleRate * kEchoExpectedWindowMilliseconds / 1000;
    const int stride = std::max(1, std::min(count, m_sampleRate * 8 / 1000));
    double loudest = 0;
    for (int offset = -reach; offset <= reach; offset += stride) {
        double sum = 0;
        const std::int64_t first = captureStart - m_delaySamples + offset;
        for (int j = 0; j < count; ++j) {
            const float value = timeline.at(first + j).value_or(0.0f);
            sum += static_cast<double>(value) * value;
        }
        loudest = std::max(loudest, sum / count);
    }
    return loudest;
}

AcousticEchoSuppressor::Result AcousticEchoSuppressor::processCapture(std::span<const std::int16_t> samples,
                                                                      double timestamp, bool allowEchoFreeNearEnd,
                                                                      bool allowReferencedNearEnd) {
    Result result;
    result.samples.assign(samples.begin(), samples.end());
    if (samples.empty() || !std::isfinite(timestamp) || timestamp < 0) return result;

    const std::scoped_lock lock(m_lock);
    const auto length = static_cast<int>(samples.size());
    std::vector<float> microphone(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) microphone[i] = static_cast<float>(samples[i]) / 32768.0f;
    const std::int64_t captureStart = sampleIndex(timestamp);
    const double milliseconds = 1000.0 / m_sampleRate;

    ReferenceSource source = ReferenceSource::localPlayback;
    const EchoReferenceTimeline* timeline = selectTimeline(captureStart, length, source);
    if (!timeline) {
        double sum = 0;
        for (const float x : microphone) sum += static_cast<double>(x) * x;
        const double micPower = sum / length;
        updateNoiseFloor(micPower);
        m_nearAttackFrames = 0;
        m_nearReleaseFrames = 0;
        m_nearEndActive = false;
        result.estimatedDelayMilliseconds = m_delaySamples * milliseconds;
        result.microphoneToNoiseRatio = micPower / std::max<double>(m_noisePower, 1e-9);
        result.bestResidualToMicRatio = m_bestResidualRatio;
        return result;
    }

    if (m_activeSource != source) {
        resetAdaptiveState();
        m_activeSource = source;
    }
    collectForDelaySearch(microphone, captureStart, *timeline);
    result.voiceOverReference = m_envelopeWitness.observe(microphone, captureStart, *timeline);
    if (!m_delayLocked) m_delaySearch.clear();

    double frameMicSum = 0;
    for (const float x : microphone) frameMicSum += static_cast<double>(x) * x;
    // The double-talk test runs before the sample loop, so a frame of the user's voice
    // never reaches the taps.
    const double nearbyReference = nearbyReferencePower(captureStart, length, *timeline);
    const double expectedEcho = nearbyReference * m_echoGain;
    // A loaded server hands over capture in slivers of a few samples; their powers say
    // nothing about the echo's level.
    const int measurableFrame = std::max(1, m_sampleRate / 200);
    if (m_echoGainFrames >= kEchoGainFramesNeeded && length >= measurableFrame &&
        frameMicSum / length > m_noisePower * 3.2 && frameMicSum / length > expectedEcho * kEchoDoubleTalkThreshold) {
        m_doubleTalkHoldSamples = static_cast<std::int64_t>(m_sampleRate) * kEchoDoubleTalkHoldMilliseconds / 1000;
    }
    const bool doubleTalk = m_doubleTalkHoldSamples > 0;
    m_doubleTalkHoldSamples = std::max<std::int64_t>(m_doubleTalkHoldSamples - length, 0);

    const float step = m_nearEndActive ? 0.008f : (m_adaptedSamples < m_sampleRate ? 0.22f : 0.075f);
    const int taps = m_filterLength;
    const int tenMilliseconds = m_sampleRate / 100;
    const double nearbyFullReference =
        length >= tenMilliseconds ? nearbyReference : nearbyReferencePower(captureStart, tenMilliseconds, *timeline);
    const auto regularisation = static_cast<float>(nearbyFullReference * taps * kFilterRegularisationShare);
    float* const coefficients = m_reversedCoefficients.data();
    float* const history = m_history.data();

    double micSum = 0;
    double referenceSum = 0;
    double residualSum = 0;
    double estimateSum = 0;
    double crossSum = 0;
    for (int k = 0; k < length; ++k) {
        const float x = microphone[static_cast<std::size_t>(k)];
        const float reference = timeline->at(captureStart + k - m_delaySamples).value_or(0.0f);
        history[m_historyIndex] = reference;
        history[m_historyIndex + taps] = reference;
        // The newest `taps` samples, oldest first.
        const float* const window = history + m_historyIndex + 1;

        float estimate = 0;
        float energy = 1e-7f;
#pragma omp simd reduction(+ : estimate, energy)
        for (int j = 0; j < taps; ++j) {
            estimate += coefficients[j] * window[j];
            energy += window[j] * window[j];
        }
        const float residual = x - estimate;
        if (energy > 1e-6f && !doubleTalk) {
            const float gain = step * residual / (energy + regularisation);
#pragma omp simd
            for (int j = 0; j < taps; ++j) coefficients[j] = coefficients[j] * 0.999999f + gain * window[j];
            ++m_adaptedSamples;
        }
        result.samples[static_cast<std::size_t>(k)] = outputSample(residual);
        m_historyIndex = (m_historyIndex + 1) & (taps - 1);

        micSum += static_cast<double>(x) * x;
        referenceSum += static_cast<double>(reference) * reference;
        residualSum += static_cast<double>(residual) * residual;
        estimateSum += static_cast<double>(estimate) * estimate;
        crossSum += static_cast<double>(reference) * x;
    }

    const double micPower = micSum / length;
    const double referencePower = referenceSum / length;
    const double residualPower = residualSum / length;
    const double estimatePower = estimateSum / length;
    const double coherence = std::abs(crossSum) / std::max(std::sqrt(std::max(micSum * referenceSum, 1e-12)), 1e-7);
    const double ratio = residualPower / std::max(micPower, 1e-9);
    double erle = 10.0 * std::log10(std::max(micPower, 1e-9) / std::max(residualPower, 1e-9));
    if (!std::isfinite(erle)) erle = 0;
    const double noise = m_noisePower;
    const double echoFloor = m_echoResidualPower;

    const bool farEnd = referencePower > std::max(noise * 0.35, 1e-7);
    const bool converged = m_adaptedSamples >= m_sampleRate / 5;
    bool dominant = false;
    if (farEnd) dominant = (converged && ratio < 0.72) || coherence > 0.1 || micPower <= noise * 3.5;

    if (farEnd && !m_nearEndActive && (coherence > 0.06 || estimatePower > micPower * 0.05))
        m_bestResidualRatio = std::min(m_bestResidualRatio, static_cast<float>(ratio));
    const double best = m_bestResidualRatio;

    const bool residualActive = residualPower > std::max({noise * 2.8, echoFloor * 3, 1e-8});
    bool qualifies = false;
    // A residual that rises while the microphone is no louder than the echo it always heard is
    // the filter falling behind a path that moved, not a voice: once the echo's level is known,
    // the residual's tests take the user only where the energy test heard one too.
    const bool louderThanTheEcho = m_echoGainFrames < kEchoGainFramesNeeded || doubleTalk;
    if (farEnd && residualActive && micPower > noise * 3.2) {
        const bool jump = louderThanTheEcho && converged && best < 0.72 && ratio > std::max(best * 1.55, 0.52);
        const bool referenced = allowReferencedNearEnd && louderThanTheEcho && converged && best < 0.9 &&
                                ratio > std::max(best * 1.22, 0.68) && coherence < 0.2;
        const bool echoFree =
            allowEchoFreeNearEnd && micPower > noise * 12 && coherence < 0.08 && estimatePower < micPower * 0.05;
        qualifies = jump || referenced || echoFree;
    }
    if (qualifies) {
        ++m_nearAttackFrames;
        m_nearReleaseFrames = 0;
        if (m_nearAttackFrames > 1) m_nearEndActive = true;
    } else {
        m_nearAttackFrames = 0;
        ++m_nearReleaseFrames;
        if (m_nearReleaseFrames >= 6) m_nearEndActive = false;
    }

    if (!m_nearEndActive && dominant) {
        const double rate = residualPower > echoFloor ? 0.04 : 0.015;
        m_echoResidualPower = static_cast<float>(std::max(echoFloor + (residualPower - echoFloor) * rate, 1e-10));
    }
    if (!farEnd || (dominant && residualPower < noise * 4)) {
        const double rate = residualPower > noise ? 0.015 : 0.004;
        m_noisePower = static_cast<float>(std::max(noise + (residualPower - noise) * rate, 1e-10));
    }

    // The echo gain is learnt where the filter explains the microphone: there the
    // microphone is echo, whatever the double-talk test said. It is the microphone
    // against the reference at the delay, read where that reference is near its local
    // peak (a quiet stretch after a loud one would credit the echo's tail to the gain).
    const bool steadyReference =
        farEnd && length >= measurableFrame && referencePower >= nearbyReference * kEchoSteadyReferenceShare;
    if (steadyReference && converged && ratio < kEchoGainLearnRatio) learnEchoGain(micPower / referencePower, length);
    if (m_delayLocked) {
        m_delaySearch.addFrame(microphone, captureStart, *timeline,
                               steadyReference ? std::optional(micPower / referencePower) : std::nullopt);
        const auto moved = m_delaySearch.concludeWindow(m_delaySamples, *timeline,
                                                        [this](double gain, int count) { learnEchoGain(gain, count); });
        if (moved) moveDelay(*moved, captureStart + length, *timeline);
    }

    result.hasReference = true;
    result.farEndActive = farEnd;
    result.referenceDominant = dominant;
    result.nearEndSpeech = m_nearEndActive;
    result.estimatedDelayMilliseconds = m_delaySamples * milliseconds;
    result.echoReturnLossEnhancementDB = erle;
    result.referenceCoherence = coherence;
    result.residualToMicRatio = ratio;
    result.microphoneToNoiseRatio = micPower / std::max<double>(m_noisePower, 1e-9);
    result.residualToNoiseRatio = residualPower / std::max<double>(m_noisePower, 1e-9);
    result.bestResidualToMicRatio = best;
    return result;
}

}  // namespace qm
