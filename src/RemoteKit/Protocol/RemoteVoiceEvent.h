#pragma once

#include <optional>

#include <QString>

#include "RemoteKit/Protocol/RemoteCoding.h"

// One update of the phone's voice conversation: audio, a state or the newest
// captions. Every field is optional. Plain value; any thread.
namespace qm {

struct RemoteVoiceEvent {
    // Free text: "listening", "thinking", "speaking", "error", "interrupted", "idle".
    std::optional<QString> state;
    std::optional<QString> userText;
    std::optional<QString> assistantText;
    // Raw PCM in standard base64; not checked here.
    std::optional<QString> audio;
    std::optional<qint64> sampleRate;
    std::optional<QString> message;

    bool operator==(const RemoteVoiceEvent&) const = default;
    void encode(RemoteObjectWriter& writer) const;
    static RemoteVoiceEvent decode(RemoteObjectReader& reader);
};

}  // namespace qm
