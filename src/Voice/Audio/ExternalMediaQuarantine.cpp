#include "Voice/Audio/ExternalMediaQuarantine.h"

#include <algorithm>

namespace qm {

std::optional<std::uint64_t> ExternalMediaQuarantine::token(double now) const {
    if (!(now < m_validUntil)) return std::nullopt;
    return m_token;
}

std::optional<std::uint64_t> ExternalMediaQuarantine::open(double now) {
    const auto replaced = m_token;
    const double until = now + ExternalMediaSpeechProbePolicy::initialWitnessSeconds;
    m_token = ++m_epoch;
    m_speechWitnessUntil = until;
    m_validUntil = until;
    m_endpoint.reset();
    return replaced;
}

void ExternalMediaQuarantine::extendForRecognizedWords(double now) {
    const double until = now + ExternalMediaSpeechProbePolicy::partialExtensionSeconds;
    m_speechWitnessUntil = ExternalMediaSpeechProbePolicy::extendedDeadline(now, m_speechWitnessUntil, true);
    // A window that ran out stays out: late words of a loaded recogniser may come before
    // the next buffer retires it, and what is said next belongs to a window of its own.
    if (token(now)) m_validUntil = std::max(m_validUntil, until);
}

ExternalMediaQuarantine::Observation ExternalMediaQuarantine::observe(double now, bool speech) {
    Observation observation;
    if (m_token && m_endpoint.observe(*m_token, now, speech)) {
        observation.ended = m_token;
        m_validUntil = std::max({m_validUntil, now + ExternalMediaSpeechEndpoint::finalGraceSeconds, now + 2.0});
    }
    observation.awaitingFinal = m_endpoint.awaitingFinal();
    return observation;
}

void ExternalMediaQuarantine::retire(std::uint64_t token) {
    if (m_token != token) return;
    m_token.reset();
    m_validUntil = 0;
    m_speechWitnessUntil = 0;
}

std::optional<std::uint64_t> ExternalMediaQuarantine::expire(double now) {
    if (!m_token || m_validUntil > now) return std::nullopt;
    const auto expired = m_token;
    close();
    m_endpoint.reset();
    return expired;
}

void ExternalMediaQuarantine::close() {
    m_token.reset();
    m_validUntil = 0;
}

void ExternalMediaQuarantine::reset() {
    close();
    m_speechWitnessUntil = 0;
}

}  // namespace qm
