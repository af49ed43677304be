#include "RemoteKit/Protocol/RemoteEvent.h"

using namespace Qt::StringLiterals;

namespace qm {

void RemoteEvent::encode(RemoteObjectWriter& writer) const {
    writer.enumeration("kind"_L1, kind);
    writer.record("snapshot"_L1, snapshot);
    writer.record("transcript"_L1, transcript);
    writer.record("attention"_L1, attention);
    writer.record("voice"_L1, voice);
}

RemoteEvent RemoteEvent::decode(RemoteObjectReader& reader) {
    RemoteEvent event;
    event.kind = reader.enumeration<RemoteEventKind>("kind"_L1);
    event.snapshot = reader.optionalRecord<RemoteSnapshot>("snapshot"_L1);
    event.transcript = reader.optionalRecord<RemoteTranscript>("transcript"_L1);
    event.attention = reader.optionalRecord<RemoteAttention>("attention"_L1);
    event.voice = reader.optionalRecord<RemoteVoiceEvent>("voice"_L1);
    return event;
}

}  // namespace qm
