#include "RemoteKit/Protocol/RemoteVoiceEvent.h"

using namespace Qt::StringLiterals;

namespace qm {

void RemoteVoiceEvent::encode(RemoteObjectWriter& writer) const {
    writer.text("state"_L1, state);
    writer.text("userText"_L1, userText);
    writer.text("assistantText"_L1, assistantText);
    writer.text("audio"_L1, audio);
    writer.integer("sampleRate"_L1, sampleRate);
    writer.text("message"_L1, message);
}

RemoteVoiceEvent RemoteVoiceEvent::decode(RemoteObjectReader& reader) {
    RemoteVoiceEvent event;
    event.state = reader.optionalText("state"_L1);
    event.userText = reader.optionalText("userText"_L1);
    event.assistantText = reader.optionalText("assistantText"_L1);
    event.audio = reader.optionalText("audio"_L1);
    event.sampleRate = reader.optionalInteger("sampleRate"_L1);
    event.message = reader.optionalText("message"_L1);
    return event;
}

}  // namespace qm
