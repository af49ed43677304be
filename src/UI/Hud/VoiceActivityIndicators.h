#pragma once

#include <array>

#include <QDateTime>

#include "Core/AppShell/VoicePhase.h"

// The pill's status dot and equaliser bars as pure functions of their input and
// of the frame time: seconds since 1 January 2001 UTC, so every instance on screen
// moves in step. They keep no animation state.
namespace qm::VoiceActivityIndicators {

inline constexpr double statusDotDiameter = 8;
// The pulsing dot's fixed frame, so the pulse never moves what is around it.
inline constexpr double statusDotFrame = 11;
inline constexpr double statusDotFrameInterval = 0.05;
inline constexpr int equalizerBarCount = 5;
inline constexpr double equalizerBarWidth = 3;
inline constexpr double equalizerBarSpacing = 3;
inline constexpr double equalizerFrameInterval = 1.0 / 18.0;

// The frame time of a wall-clock moment.
double frameTime(const QDateTime& moment);

// Off and error draw a static dot; the four active phases pulse.
bool statusDotAnimates(const VoicePhase& phase);

struct DotPulse {
    double scale = 1;
    double opacity = 1;
};
DotPulse statusDotPulse(double frameTime);

// Heights of the five bars, in points: 6 to 18 while active, 4 to 7 otherwise.
std::array<double, equalizerBarCount> equalizerBarHeights(bool active, double frameTime);
double equalizerBarOpacity(bool active);

}  // namespace qm::VoiceActivityIndicators
