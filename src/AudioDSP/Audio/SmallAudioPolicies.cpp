#include "AudioDSP/Audio/SmallAudioPolicies.h"

#include <algorithm>

namespace qm {

std::optional<AudioOutputHealthFailure> AudioOutputHealthPolicy::failure(bool voiceProcessingEnabled,
                                                                         bool engineRunning, bool playerPlaying,
                                                                         std::optional<std::int32_t> lastRenderError) {
    using Kind = AudioOutputHealthFailure::Kind;
    if (!voiceProcessingEnabled) return std::nullopt;
    if (lastRenderError && *lastRenderError != 0) return AudioOutputHealthFailure{Kind::renderError, *lastRenderError};
    if (!engineRunning) return AudioOutputHealthFailure{Kind::engineStopped, 0};
    if (!playerPlaying) return AudioOutputHealthFailure{Kind::playerStopped, 0};
    return std::nullopt;
}

double CaptureAlignmentPolicy::processingDelaySeconds(bool outputIsPhysicallyIsolated) {
    return outputIsPhysicallyIsolated ? 0.0 : referencedRouteDelaySeconds;
}

QList<int> PlaybackChunkPlan::frameCounts(int totalFrames, int maximumFramesPerChunk) {
    QList<int> counts;
    if (totalFrames < 1 || maximumFramesPerChunk < 1) return counts;
    counts.reserve((totalFrames + maximumFramesPerChunk - 1) / maximumFramesPerChunk);
    for (int remaining = totalFrames; remaining > 0; remaining -= counts.back())
        counts.append(std::min(maximumFramesPerChunk, remaining));
    return counts;
}

}  // namespace qm
