#pragma once

#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QList>

#include "Voice/Audio/BoundedAudioBuffer.h"

namespace qm {

// What the microphone hears while the assistant plays stays local under a token; it
// goes to the model only once the user's words prove a barge-in, and then only from
// just before the user's voice was heard: the echo of the reply before it is never
// released. Times are seconds of the monotonic clock. Main thread only.
class PlaybackCaptureQuarantine {
public:
    // What a held buffer carries, as the echo suppressor judged it.
    enum class Heard { echo, voice };

    // The open quarantine's token; none when no playback holds the microphone.
    std::optional<std::uint64_t> token() const { return m_token; }
    // True once a confirmed barge-in let the held audio go.
    bool isReleased() const { return m_released; }
    // Opens a quarantine under a new token.
    void open();
    // Drops the held audio and ends the quarantine.
    void clear();
    // Holds one buffer. Until one carries the user's voice, only the newest `onsetLimit` bytes
    // are kept (the voice's first sounds, which the detector confirms late); from then on up
    // to `byteLimit`.
    void hold(const QByteArray& pcm, Heard heard, double now, qsizetype byteLimit, qsizetype onsetLimit);
    // The user's voice was heard in this quarantine at `since` or later.
    bool heardVoiceSince(double since) const { return m_lastVoiceAt && *m_lastVoiceAt >= since; }
    // The held audio of `token`, once; none for another token or after the release.
    std::optional<QList<QByteArray>> release(std::uint64_t token);

private:
    BoundedAudioBuffer m_held;
    std::uint64_t m_epoch = 0;
    std::optional<std::uint64_t> m_token;
    std::optional<double> m_lastVoiceAt;
    bool m_released = false;
};

}  // namespace qm
