#pragma once

#include <chrono>

#include <QEasingCurve>

namespace qm::Motion {

// A damped spring from rest to its target, as a plain animation: the curve overshoots
// as far as the spring does and the duration is the time the spring takes to settle.
struct Spring {
    QEasingCurve easing;
    std::chrono::milliseconds duration{0};
};

// `response`: the period of the undamped spring, in seconds; `dampingFraction`: 1 is
// critically damped, below 1 overshoots. Values at or below zero are treated as tiny
// positive ones, so the spring always ends at its target.
Spring spring(double response, double dampingFraction);

// How far past its target the spring swings, as a fraction of the distance.
double peakOvershoot(double dampingFraction);

// The spring's position at `seconds` after release, 0 at the start and 1 at rest.
double springValue(double response, double dampingFraction, double seconds);

}  // namespace qm::Motion
