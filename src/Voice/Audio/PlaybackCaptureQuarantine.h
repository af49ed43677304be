#pragma once

#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QList>

#include "Voice/Audio/BoundedAudioBuffer.h"

namespace qm {

// What the microphone hears while the assistant plays stays local under a token; it
// goes to the model only once the user's words prove a barge-in. Main thread only.
class PlaybackCaptureQuarantine {
public:
    // The open quarantine's token; none when no playback holds the microphone.
    std::optional<std::uint64_t> token() const { return m_token; }
    // True once a confirmed barge-in let the held audio go.
    bool isReleased() const { return m_released; }
    // Opens a quarantine under a new token.
    void open() { m_token = ++m_epoch; }
    // Drops the held audio and ends the quarantine.
    void clear();
    void hold(const QByteArray& pcm, qsizetype byteLimit) { m_held.append(pcm, byteLimit); }
    // The held audio of `token`, once; none for another token or after the release.
    std::optional<QList<QByteArray>> release(std::uint64_t token);

private:
    BoundedAudioBuffer m_held;
    std::uint64_t m_epoch = 0;
    std::optional<std::uint64_t> m_token;
    bool m_released = false;
};

}  // namespace qm
