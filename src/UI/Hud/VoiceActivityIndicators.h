#pragma once

#include <array>
#include <optional>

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
// The calm motions (the listening sway, the dot's pulse) move a point or two a second and
// keep their look at a few frames a second, where every frame redraws the whole window.
inline constexpr double calmFrameInterval = 0.25;
// Behind another window the pill still shows it is alive, at one frame a second.
inline constexpr double inactiveFrameInterval = 1.0;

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

// What the pill's indicators show, for the timeline they share.
struct IndicatorMotion {
    bool dotAnimates = false;
    bool barsShown = false;
    bool barsActive = false;
    // The window is the active one, in front.
    bool windowActive = false;
};

// Seconds between the frames of the one timeline that redraws both the dot and the bars, so
// that their frames coincide; none when neither moves. Only the lively speaking bars in the
// window in front keep their full rate.
std::optional<double> indicatorFrameInterval(const IndicatorMotion& motion);

}  // namespace qm::VoiceActivityIndicators
