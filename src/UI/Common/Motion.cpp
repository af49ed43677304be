#include "UI/Common/Motion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qm::Motion {

namespace {

constexpr double kMinimum = 1e-3;
// The spring counts as settled once its swing stays within 0.1 % of the distance.
constexpr double kSettleTolerance = 1e-3;
// Below this a spring's overshoot is not seen.
constexpr double kVisibleOvershoot = 0.002;

// The OutBack parameter s whose peak, 4s³ / (27 (s + 1)²), is the given overshoot.
double backOvershootFor(double overshoot) {
    double low = 0;
    double high = 10;
    for (int i = 0; i < 60; ++i) {
        const double s = (low + high) / 2;
        (4 * s * s * s / (27 * (s + 1) * (s + 1)) < overshoot ? low : high) = s;
    }
    return (low + high) / 2;
}

}  // namespace

double springValue(double response, double dampingFraction, double seconds) {
    const double omega = 2 * std::numbers::pi / std::max(response, kMinimum);
    const double zeta = std::max(dampingFraction, kMinimum);
    const double t = std::max(seconds, 0.0);
    if (zeta < 1) {
        const double damped = omega * std::sqrt(1 - zeta * zeta);
        return 1 - std::exp(-zeta * omega * t) * (std::cos(damped * t) + zeta * omega / damped * std::sin(damped * t));
    }
    if (zeta == 1) return 1 - std::exp(-omega * t) * (1 + omega * t);
    const double root = omega * std::sqrt(zeta * zeta - 1);
    const double r1 = -zeta * omega + root;
    const double r2 = -zeta * omega - root;
    return 1 - (r2 * std::exp(r1 * t) - r1 * std::exp(r2 * t)) / (r2 - r1);
}

double peakOvershoot(double dampingFraction) {
    const double zeta = std::max(dampingFraction, kMinimum);
    if (zeta >= 1) return 0;
    return std::exp(-zeta * std::numbers::pi / std::sqrt(1 - zeta * zeta));
}

Spring spring(double response, double dampingFraction) {
    const double omega = 2 * std::numbers::pi / std::max(response, kMinimum);
    const double zeta = std::max(dampingFraction, kMinimum);
    // The slowest decay rate bounds the swing; an overdamped spring creeps on its slow root.
    const double decay = zeta <= 1 ? zeta * omega : omega * (zeta - std::sqrt(zeta * zeta - 1));
    // The envelope bounds the swing up to a factor; walk back from past it to the
    // last moment the spring was still outside the tolerance.
    const double bound = 3 * std::log(1 / kSettleTolerance) / decay;
    double settle = bound;
    constexpr int kSteps = 2000;
    for (int i = kSteps; i >= 0; --i) {
        const double t = bound * i / kSteps;
        if (std::abs(1 - springValue(response, dampingFraction, t)) >= kSettleTolerance) break;
        settle = t;
    }

    // A back-out curve with the spring's own peak overshoot: Qt 6.4 mishandles copies
    // of spline curves, so the shape is matched rather than sampled.
    const double overshoot = peakOvershoot(dampingFraction);
    QEasingCurve curve(QEasingCurve::OutCubic);
    if (overshoot > kVisibleOvershoot) {
        curve.setType(QEasingCurve::OutBack);
        curve.setOvershoot(backOvershootFor(overshoot));
    }
    return Spring{curve, std::chrono::milliseconds(std::lround(settle * 1000))};
}

}  // namespace qm::Motion
