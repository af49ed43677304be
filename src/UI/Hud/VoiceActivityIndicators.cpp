#include "UI/Hud/VoiceActivityIndicators.h"

#include <cmath>

namespace qm::VoiceActivityIndicators {

namespace {

// 2001-01-01T00:00:00Z in milliseconds since 1970.
constexpr qint64 kIndicatorReferenceDateMs = 978'307'200'000;

}  // namespace

double frameTime(const QDateTime& moment) {
    return double(moment.toMSecsSinceEpoch() - kIndicatorReferenceDateMs) / 1000.0;
}

bool statusDotAnimates(const VoicePhase& phase) { return phase.isLive(); }

DotPulse statusDotPulse(double frameTime) {
    const double p = 0.5 * std::sin(3.6 * frameTime) + 0.5;
    return {1 + 0.25 * p, 0.65 + 0.35 * (1 - p)};
}

std::array<double, equalizerBarCount> equalizerBarHeights(bool active, double frameTime) {
    std::array<double, equalizerBarCount> heights{};
    const double frequency = active ? 5.2 : 1.8;
    for (int i = 0; i < equalizerBarCount; ++i) {
        const double s = std::abs(std::sin(frameTime * frequency + 1.1 * i));
        heights[size_t(i)] = active ? s * 12 + 6 : s * 3 + 4;
    }
    return heights;
}

double equalizerBarOpacity(bool active) { return active ? 0.9 : 0.5; }

std::optional<double> indicatorFrameInterval(const IndicatorMotion& motion) {
    if (!motion.dotAnimates && !motion.barsShown) return std::nullopt;
    if (!motion.windowActive) return inactiveFrameInterval;
    if (motion.barsShown && motion.barsActive) return equalizerFrameInterval;
    return calmFrameInterval;
}

}  // namespace qm::VoiceActivityIndicators
