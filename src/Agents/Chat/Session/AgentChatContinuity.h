#pragma once

#include <expected>
#include <optional>

#include <QJsonObject>
#include <QList>
#include <QString>

#include "Agents/Chat/Session/AgentChatAttachment.h"
#include "Agents/Chat/Session/AgentChatQueue.h"
#include "Agents/Chat/Transcript/AgentChatBlock.h"
#include "Foundation/Json/StoredJson.h"

namespace qm {

// What a chat card keeps of its conversation between runs: the conversation it
// continues, the composer's draft, attachments, queued follow-ups and the user's
// answers to its permission requests. Saved with the card in the canvas file.
struct AgentChatContinuity {
    std::optional<QString> conversationID;
    QString draft;
    // Identifies the current draft, so a stale edit cannot overwrite a newer one.
    QString draftIdentity;
    QList<AgentChatAttachment> attachments;
    AgentChatQueue queue;
    // The answered requests of `conversationID` that name their tool call: the agents'
    // own files keep the call but not the answer, so a restart puts these back.
    QList<AgentPermissionRequest> answers;

    bool operator==(const AgentChatContinuity&) const = default;

    QJsonObject toJson() const;
    static std::expected<AgentChatContinuity, StoredJsonError> fromJson(const QJsonValue& value);
};

}  // namespace qm
