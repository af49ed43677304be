#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace qm {

// Where the transcriber, its endpoint and the on-device recogniser count a sound as a voice: a
// 20 ms frame at 16 kHz louder than about -40 dBFS. One level, so that what ends a segment and
// what the recogniser hears as words never disagree about the same sound.
inline constexpr double kVoiceLevel = 0.01;
inline constexpr std::size_t kVoiceFrameSamples = 320;
inline constexpr double kVoiceFrameSeconds = 0.02;

inline bool voicedFrame(const std::int16_t* frame) {
    double sum = 0;
    for (std::size_t i = 0; i < kVoiceFrameSamples; ++i) sum += static_cast<double>(frame[i]) * frame[i];
    return std::sqrt(sum / kVoiceFrameSamples) / 32768.0 >= kVoiceLevel;
}

}  // namespace qm
