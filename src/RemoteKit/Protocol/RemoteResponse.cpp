#include "RemoteKit/Protocol/RemoteResponse.h"

using namespace Qt::StringLiterals;

namespace qm {

RemoteResponse::RemoteResponse(qint64 id, bool ok, std::optional<QString> error, std::optional<RemoteSnapshot> snapshot,
                               std::optional<RemoteTranscript> transcript, std::optional<QString> sessionId,
                               std::optional<QString> text, std::optional<QString> attachmentId)
    : id(id),
      ok(ok),
      error(std::move(error)),
      snapshot(std::move(snapshot)),
      transcript(std::move(transcript)),
      sessionId(std::move(sessionId)),
      text(std::move(text)),
      attachmentId(std::move(attachmentId)) {}

RemoteResponse RemoteResponse::failure(qint64 id, const QString& error) { return RemoteResponse(id, false, error); }

void RemoteResponse::encode(RemoteObjectWriter& writer) const {
    writer.integer("id"_L1, id);
    writer.boolean("ok"_L1, ok);
    writer.text("error"_L1, error);
    writer.record("snapshot"_L1, snapshot);
    writer.record("transcript"_L1, transcript);
    writer.text("sessionId"_L1, sessionId);
    writer.text("text"_L1, text);
    writer.text("attachmentId"_L1, attachmentId);
    writer.text("outcome"_L1, outcome);
}

// The fields need not agree with each other: an ok answer with an error decodes as
// it stands.
RemoteResponse RemoteResponse::decode(RemoteObjectReader& reader) {
    RemoteResponse response;
    response.id = reader.integer("id"_L1);
    response.ok = reader.boolean("ok"_L1);
    response.error = reader.optionalText("error"_L1);
    response.snapshot = reader.optionalRecord<RemoteSnapshot>("snapshot"_L1);
    response.transcript = reader.optionalRecord<RemoteTranscript>("transcript"_L1);
    response.sessionId = reader.optionalText("sessionId"_L1);
    response.text = reader.optionalText("text"_L1);
    response.attachmentId = reader.optionalText("attachmentId"_L1);
    response.outcome = reader.optionalText("outcome"_L1);
    return response;
}

}  // namespace qm
