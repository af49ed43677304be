#include "RemoteKit/Protocol/RemoteAttention.h"

using namespace Qt::StringLiterals;

namespace qm {

void RemoteAttention::encode(RemoteObjectWriter& writer) const {
    writer.text("kind"_L1, kind);
    writer.text("sessionId"_L1, sessionId);
    writer.text("title"_L1, title);
    writer.text("message"_L1, message);
}

RemoteAttention RemoteAttention::decode(RemoteObjectReader& reader) {
    RemoteAttention attention;
    attention.kind = reader.text("kind"_L1);
    attention.sessionId = reader.optionalText("sessionId"_L1);
    attention.title = reader.text("title"_L1);
    attention.message = reader.optionalText("message"_L1);
    return attention;
}

}  // namespace qm
