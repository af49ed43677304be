#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "RemoteKit/Protocol/RemoteAttention.h"
#include "RemoteKit/Protocol/RemoteCoding.h"
#include "RemoteKit/Protocol/RemoteSnapshot.h"
#include "RemoteKit/Protocol/RemoteTranscript.h"
#include "RemoteKit/Protocol/RemoteVoiceEvent.h"

// What the computer pushes unasked. The kind names the payload the host fills, but
// every payload is optional, even for a known kind: a receiver checks before it reads.
// Plain value; any thread.
namespace qm {

enum class RemoteEventKind { snapshot, transcript, attention, voice };

// A newer host's kind reads as a snapshot, which asks nothing of the phone.
template <>
struct RemoteEnumCases<RemoteEventKind> {
    static constexpr std::array<std::pair<RemoteEventKind, std::string_view>, 4> values{{
        {RemoteEventKind::snapshot, "snapshot"},
        {RemoteEventKind::transcript, "transcript"},
        {RemoteEventKind::attention, "attention"},
        {RemoteEventKind::voice, "voice"},
    }};
    static constexpr std::optional<RemoteEventKind> fallback = RemoteEventKind::snapshot;
    static constexpr std::string_view unknownPrefix = "Unknown event kind ";
};

struct RemoteEvent {
    RemoteEventKind kind = RemoteEventKind::snapshot;
    std::optional<RemoteSnapshot> snapshot;
    std::optional<RemoteTranscript> transcript;
    std::optional<RemoteAttention> attention;
    std::optional<RemoteVoiceEvent> voice;

    bool operator==(const RemoteEvent&) const = default;
    void encode(RemoteObjectWriter& writer) const;
    static RemoteEvent decode(RemoteObjectReader& reader);
};

}  // namespace qm
