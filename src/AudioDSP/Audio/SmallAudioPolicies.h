#pragma once

#include <cstdint>
#include <optional>

#include <QList>

namespace qm {

// Why the voice-processing output counts as unhealthy.
struct AudioOutputHealthFailure {
    enum class Kind { renderError, engineStopped, playerStopped };
    Kind kind = Kind::engineStopped;
    // The output's non-zero error code, for renderError only.
    std::int32_t renderErrorCode = 0;
    bool operator==(const AudioOutputHealthFailure&) const = default;
};

namespace AudioOutputHealthPolicy {
// None without voice processing: no failure is judged then.
std::optional<AudioOutputHealthFailure> failure(bool voiceProcessingEnabled, bool engineRunning, bool playerPlaying,
                                                std::optional<std::int32_t> lastRenderError);
}  // namespace AudioOutputHealthPolicy

namespace CaptureAlignmentPolicy {
// How long captured audio waits for the echo reference to catch up.
inline constexpr double referencedRouteDelaySeconds = 0.16;
// 0 when nothing the speakers play can reach the microphone (headphones).
double processingDelaySeconds(bool outputIsPhysicallyIsolated);
}  // namespace CaptureAlignmentPolicy

namespace PlaybackChunkPlan {
// Full chunks of the maximum, then one shorter remainder; empty for a non-positive
// total or maximum.
QList<int> frameCounts(int totalFrames, int maximumFramesPerChunk);
}  // namespace PlaybackChunkPlan

}  // namespace qm
