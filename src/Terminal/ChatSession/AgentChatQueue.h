#pragma once

#include <expected>
#include <optional>

#include <QJsonObject>
#include <QList>
#include <QUuid>

#include "Foundation/Json/StoredJson.h"
#include "Terminal/ChatSession/AgentChatQueuedFollowUp.h"

namespace qm {

// A chat card's queued follow-ups: those waiting, in order, and the one being sent.
struct AgentChatQueue {
    QUuid contextID = QUuid::createUuid();
    QList<AgentChatQueuedFollowUp> waiting;
    std::optional<AgentChatQueuedFollowUp> pendingDispatch;

    bool operator==(const AgentChatQueue&) const = default;

    // Puts the follow-up being sent back at the head of the queue and pauses them all.
    void pauseAll();

    QJsonObject toJson() const;
    static std::expected<AgentChatQueue, StoredJsonError> fromJson(const QJsonValue& value);
};

}  // namespace qm
