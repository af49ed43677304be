#pragma once

#include <expected>
#include <optional>

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include "Agents/Chat/Session/AgentChatAttachment.h"
#include "Foundation/Json/StoredJson.h"

namespace qm {

// A message the user queued behind the chat agent's running turn. Stored with the
// card; "queuedAt" as seconds since 1 January 2001 UTC.
struct AgentChatQueuedFollowUp {
    QString id;
    QString text;
    QList<AgentChatAttachment> attachments;
    QDateTime queuedAt;
    // The queue context it was made in; a follow-up of another context is stale.
    std::optional<QUuid> contextID;
    bool paused = false;

    bool operator==(const AgentChatQueuedFollowUp&) const = default;

    QJsonObject toJson() const;
    static std::expected<AgentChatQueuedFollowUp, StoredJsonError> fromJson(const QJsonValue& value);
};

}  // namespace qm
