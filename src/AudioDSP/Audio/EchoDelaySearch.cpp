#include "AudioDSP/Audio/EchoDelaySearch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qm {
namespace {

// The background delay search while locked. A window is a quarter second of capture;
// a lag moves the delay when it beats the locked one by a clear margin of
// correlation in two windows, or in one window that it explains almost wholly.
// Against a sound server a window scores 0.98 to 1.00 at the echo's true lag, while
// other lags (pitch periods of the reply, the path still settling) reached 0.5 to
// 0.85 with the locked lag still near them (measured); the votes keep a single odd
// window from moving the delay.
constexpr double kEchoRelockMinimumScore = 0.6;
constexpr double kEchoRelockMargin = 0.2;
constexpr int kEchoRelockVotes = 2;
constexpr double kEchoRelockCertainScore = 0.95;
constexpr int kEchoMicrophoneRingSize = 1 << 14;

// A search window whose correlation at the locked delay reaches this held only echo.
constexpr double kEchoCleanWindowScore = 0.95;

}  // namespace

EchoDelaySearch::EchoDelaySearch(int sampleRate) : m_sampleRate(sampleRate) {
    if (sampleRate <= 0) std::abort();  // a programming error, not an input
    const auto lags = static_cast<std::size_t>(lagLimit(sampleRate) / gridStep(sampleRate) + 1);
    m_cross.assign(lags, 0.0);
    m_referenceEnergy.assign(lags, 0.0);
    m_present.assign(lags, 0);
    m_microphoneRing.assign(kEchoMicrophoneRingSize, 0.0f);
    m_microphoneTags.assign(kEchoMicrophoneRingSize, EchoReferenceTimeline::none);
    m_windowGains.reserve(64);
    m_windowScores.reserve(static_cast<std::size_t>(2 * gridStep(sampleRate)));
}

void EchoDelaySearch::clearWindow() {
    m_windowGains.clear();
    m_windowStart = EchoReferenceTimeline::none;
    m_microphoneEnergy = 0;
    m_length = 0;
    std::ranges::fill(m_cross, 0.0);
    std::ranges::fill(m_referenceEnergy, 0.0);
    std::ranges::fill(m_present, 0);
}

void EchoDelaySearch::clear() {
    clearWindow();
    m_candidate = -1;
    m_candidateScore = 0;
    m_votes = 0;
}

void EchoDelaySearch::addFrame(std::span<const float> microphone, std::int64_t captureStart,
                               const EchoReferenceTimeline& timeline, std::optional<double> steadyEchoGain) {
    recordMicrophone(microphone, captureStart);
    accumulate(microphone, captureStart, timeline);
    if (steadyEchoGain) m_windowGains.emplace_back(*steadyEchoGain, static_cast<int>(microphone.size()));
}

void EchoDelaySearch::recordMicrophone(std::span<const float> microphone, std::int64_t captureStart) {
    for (std::size_t j = 0; j < microphone.size(); ++j) {
        const std::int64_t index = captureStart + static_cast<std::int64_t>(j);
        const auto slot = static_cast<std::size_t>(index & (kEchoMicrophoneRingSize - 1));
        m_microphoneRing[slot] = microphone[j];
        m_microphoneTags[slot] = index;
    }
}

void EchoDelaySearch::accumulate(std::span<const float> microphone, std::int64_t captureStart,
                                 const EchoReferenceTimeline& timeline) {
    const int maximumLag = lagLimit(m_sampleRate);
    const int step = gridStep(m_sampleRate);
    const auto length = static_cast<int>(microphone.size());
    if (m_windowStart == EchoReferenceTimeline::none) m_windowStart = captureStart;

    // The reference from the largest lag before the frame to its end, read once; each
    // lag is then a contiguous slice of it. Both signals are smoothed over one grid
    // step first: a digital echo's correlation peak is a sample or two wide and falls
    // between grid lags, where the raw signals score like any pitch period.
    const int smoothing = step;
    const auto span = static_cast<std::size_t>(length + maximumLag);
    if (m_frameReference.size() < span) {
        m_frameReference.resize(span);
        m_frameReferencePresent.resize(span);
        m_energyPrefix.resize(span + 1);
        m_presentPrefix.resize(span + 1);
    }
    if (m_frameMicrophone.size() < static_cast<std::size_t>(length))
        m_frameMicrophone.resize(static_cast<std::size_t>(length));
    const std::int64_t first = captureStart - maximumLag;
    float sum = 0;
    for (int k = 1; k < smoothing; ++k) sum += timeline.at(first - k).value_or(0.0f);
    m_energyPrefix[0] = 0;
    m_presentPrefix[0] = 0;
    for (std::size_t i = 0; i < span; ++i) {
        const std::int64_t index = first + static_cast<std::int64_t>(i);
        const std::optional<float> value = timeline.at(index);
        sum += value.value_or(0.0f);
        m_frameReference[i] = sum / static_cast<float>(smoothing);
        sum -= timeline.at(index - smoothing + 1).value_or(0.0f);
        m_frameReferencePresent[i] = value ? 1 : 0;
        m_energyPrefix[i + 1] = m_energyPrefix[i] + static_cast<double>(m_frameReference[i]) * m_frameReference[i];
        m_presentPrefix[i + 1] = m_presentPrefix[i] + m_frameReferencePresent[i];
    }
    // The microphone's earlier samples come from the ring, where this frame already is.
    sum = 0;
    for (int k = 1; k < smoothing; ++k) {
        const std::int64_t index = captureStart - k;
        const auto slot = static_cast<std::size_t>(index & (kEchoMicrophoneRingSize - 1));
        if (m_microphoneTags[slot] == index) sum += m_microphoneRing[slot];
    }
    double energy = 0;
    for (int j = 0; j < length; ++j) {
        sum += microphone[static_cast<std::size_t>(j)];
        const float smoothed = sum / static_cast<float>(smoothing);
        m_frameMicrophone[static_cast<std::size_t>(j)] = smoothed;
        energy += static_cast<double>(smoothed) * smoothed;
        const std::int64_t leaving = captureStart + j - smoothing + 1;
        const auto slot = static_cast<std::size_t>(leaving & (kEchoMicrophoneRingSize - 1));
        if (m_microphoneTags[slot] == leaving) sum -= m_microphoneRing[slot];
    }
    const float* const mic = m_frameMicrophone.data();
    for (std::size_t g = 0; g < m_cross.size(); ++g) {
        const auto offset = static_cast<std::size_t>(maximumLag - static_cast<int>(g) * step);
        const float* const reference = m_frameReference.data() + offset;
        float cross = 0;
#pragma omp simd reduction(+ : cross)
        for (int j = 0; j < length; ++j) cross += reference[j] * mic[j];
        m_cross[g] += cross;
        m_referenceEnergy[g] += m_energyPrefix[offset + static_cast<std::size_t>(length)] - m_energyPrefix[offset];
        m_present[g] += m_presentPrefix[offset + static_cast<std::size_t>(length)] - m_presentPrefix[offset];
    }
    m_microphoneEnergy += energy;
    m_length += length;
}

const std::vector<double>& EchoDelaySearch::windowScores(const EchoReferenceTimeline& timeline, int firstLag,
                                                         int lastLag) {
    // The window's microphone and the reference under every lag, each read once into
    // contiguous rows, so the scores are plain dot products.
    const std::int64_t end = m_windowStart + m_length;
    const std::int64_t start = std::max(m_windowStart, end - kEchoMicrophoneRingSize);
    const auto length = static_cast<std::size_t>(end - start);
    const auto span = length + static_cast<std::size_t>(lastLag - firstLag);
    m_windowMicrophone.resize(length);
    m_windowMicrophonePresent.resize(length);
    m_windowReference.resize(span);
    m_windowReferencePresent.resize(span);
    double microphoneEnergy = 1e-9;
    for (std::size_t j = 0; j < length; ++j) {
        const std::int64_t index = start + static_cast<std::int64_t>(j);
        const auto slot = static_cast<std::size_t>(index & (kEchoMicrophoneRingSize - 1));
        const bool present = m_microphoneTags[slot] == index;
        m_windowMicrophone[j] = present ? m_microphoneRing[slot] : 0.0f;
        m_windowMicrophonePresent[j] = present ? 1.0f : 0.0f;
        microphoneEnergy += static_cast<double>(m_windowMicrophone[j]) * m_windowMicrophone[j];
    }
    const std::int64_t first = start - lastLag;
    for (std::size_t i = 0; i < span; ++i) {
        const std::optional<float> value = timeline.at(first + static_cast<std::int64_t>(i));
        m_windowReference[i] = value.value_or(0.0f);
        m_windowReferencePresent[i] = value ? 1.0f : 0.0f;
    }
    std::vector<double>& scores = m_windowScores;
    scores.clear();
    const float* const mic = m_windowMicrophone.data();
    const float* const micPresent = m_windowMicrophonePresent.data();
    const auto count = static_cast<int>(length);
    for (int lag = firstLag; lag <= lastLag; ++lag) {
        const auto offset = static_cast<std::size_t>(lastLag - lag);
        const float* const reference = m_windowReference.data() + offset;
        const float* const referencePresent = m_windowReferencePresent.data() + offset;
        float cross = 0;
        float referenceEnergy = 0;
        float present = 0;
#pragma omp simd reduction(+ : cross, referenceEnergy, present)
        for (int j = 0; j < count; ++j) {
            cross += reference[j] * mic[j];
            referenceEnergy += reference[j] * reference[j] * micPresent[j];
            present += referencePresent[j] * micPresent[j];
        }
        const bool scored = static_cast<std::int64_t>(present) > (3 * m_length) / 4;
        scores.push_back(scored ? std::abs(static_cast<double>(cross)) /
                                      std::sqrt(microphoneEnergy * (1e-9 + static_cast<double>(referenceEnergy)))
                                : 0.0);
    }
    return scores;
}

EchoDelaySearch::LagScore EchoDelaySearch::refinedWindowLag(const EchoReferenceTimeline& timeline, int coarseLag) {
    const int step = gridStep(m_sampleRate);
    const int firstLag = std::max(0, coarseLag - step + 1);
    const int lastLag = std::min(lagLimit(m_sampleRate), coarseLag + step - 1);
    const std::vector<double>& scores = windowScores(timeline, firstLag, lastLag);
    LagScore best;
    for (int lag = firstLag; lag <= lastLag; ++lag) {
        const double score = scores[static_cast<std::size_t>(lag - firstLag)];
        if (score > best.score) best = {lag, score};
    }
    return best;
}

std::optional<int> EchoDelaySearch::concludeWindow(int lockedDelay, const EchoReferenceTimeline& timeline,
                                                   const std::function<void(double gain, int count)>& learnGain) {
    if (m_windowStart == EchoReferenceTimeline::none || m_length < m_sampleRate / 4) return std::nullopt;
    const double microphoneEnergy = m_microphoneEnergy + 1e-9;
    std::optional<LagScore> coarse;
    if (microphoneEnergy / static_cast<double>(m_length) > 1e-8) {
        LagScore best;
        for (std::size_t g = 0; g < m_cross.size(); ++g) {
            if (m_present[g] <= (3 * m_length) / 4) continue;
            const double score = std::abs(m_cross[g]) / std::sqrt(microphoneEnergy * (m_referenceEnergy[g] + 1e-9));
            if (score > best.score) best = {static_cast<int>(g) * gridStep(m_sampleRate), score};
        }
        if (best.score > 0.075) coarse = best;
    }
    if (coarse) {
        const LagScore refined = refinedWindowLag(timeline, coarse->lag);
        const double locked = windowScores(timeline, lockedDelay, lockedDelay).front();
        // A window that the reference at the locked delay explains almost wholly held
        // no user: its frames teach the echo gain even while the filter, frozen by a
        // gain learnt too low, explains nothing.
        if (locked > kEchoCleanWindowScore) {
            for (const auto& [gain, count] : m_windowGains) learnGain(gain, count);
        }
        const int tolerance = std::max(1, m_sampleRate / 1000);
        const bool moved = refined.score > kEchoRelockMinimumScore && std::abs(refined.lag - lockedDelay) > tolerance &&
                           refined.score > locked + kEchoRelockMargin;
        if (!moved) {
            m_candidate = -1;
            m_votes = 0;
        } else if (m_candidate >= 0 && std::abs(refined.lag - m_candidate) <= tolerance) {
            ++m_votes;
            m_candidate = refined.lag;
            m_candidateScore = std::max(m_candidateScore, refined.score);
        } else if (m_candidate < 0 || refined.score > m_candidateScore) {
            // A weaker lag in between (a pitch period of the reply) does not unseat a
            // stronger candidate.
            m_candidate = refined.lag;
            m_candidateScore = refined.score;
            m_votes = 1;
        }
        // A window that one lag explains almost wholly needs no second opinion.
        if (moved && refined.lag == m_candidate && refined.score >= kEchoRelockCertainScore)
            m_votes = std::max(m_votes, kEchoRelockVotes);
    }
    // A silent or unreferenced window neither votes nor forgets the votes before it.
    const int candidate = m_candidate;
    const int votes = m_votes;
    clearWindow();
    if (votes < kEchoRelockVotes) return std::nullopt;
    m_candidate = -1;
    m_candidateScore = 0;
    m_votes = 0;
    return candidate;
}

}  // namespace qm
