#pragma once

#include <optional>

#include <QString>

#include "RemoteKit/Protocol/RemoteCoding.h"
#include "RemoteKit/Protocol/RemoteSnapshot.h"
#include "RemoteKit/Protocol/RemoteTranscript.h"

// The computer's one answer to a request, repeating its id. Plain value; any thread.
namespace qm {

struct RemoteResponse {
    qint64 id = 0;
    bool ok = false;
    // A sentence for the user on why nothing was done.
    std::optional<QString> error;
    std::optional<RemoteSnapshot> snapshot;
    std::optional<RemoteTranscript> transcript;
    std::optional<QString> sessionId;
    std::optional<QString> text;
    std::optional<QString> attachmentId;
    // "delivered", "queued", "steered", "deferred"; free text. Set after construction.
    std::optional<QString> outcome;

    RemoteResponse() = default;
    RemoteResponse(qint64 id, bool ok, std::optional<QString> error = std::nullopt,
                   std::optional<RemoteSnapshot> snapshot = std::nullopt,
                   std::optional<RemoteTranscript> transcript = std::nullopt,
                   std::optional<QString> sessionId = std::nullopt, std::optional<QString> text = std::nullopt,
                   std::optional<QString> attachmentId = std::nullopt);

    // Exactly the id, ok false and the error text.
    static RemoteResponse failure(qint64 id, const QString& error);

    bool operator==(const RemoteResponse&) const = default;
    void encode(RemoteObjectWriter& writer) const;
    static RemoteResponse decode(RemoteObjectReader& reader);
};

}  // namespace qm
