#pragma once

#include <expected>
#include <optional>

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include "Agents/Chat/Session/AgentChatQueuedFollowUp.h"
#include "Foundation/Json/StoredJson.h"

namespace qm {

// A chat card's queued follow-ups: those waiting, in order, and the one being sent.
struct AgentChatQueue {
    QUuid contextID = QUuid::createUuid();
    QList<AgentChatQueuedFollowUp> waiting;
    std::optional<AgentChatQueuedFollowUp> pendingDispatch;

    bool operator==(const AgentChatQueue&) const = default;

    // The pending dispatch, if any, then `waiting` in order: what the views list.
    QList<AgentChatQueuedFollowUp> items() const;
    // Current: the follow-up belongs to the queue's context.
    bool isCurrent(const AgentChatQueuedFollowUp& followUp) const { return followUp.contextID == contextID; }

    // Stamps the follow-up with the queue's context and appends it.
    void enqueue(AgentChatQueuedFollowUp followUp);
    // Moves the first unpaused, current follow-up to `pendingDispatch` and returns it;
    // none while a dispatch is pending or when none qualifies.
    std::optional<AgentChatQueuedFollowUp> claimNext();
    // Clears and returns the pending dispatch when it is `id`, unpaused, and both it and
    // the caller's captured context are the queue's context; otherwise changes nothing.
    std::optional<AgentChatQueuedFollowUp> commitDispatch(const QString& id, const QUuid& capturedContextID);
    // Takes the follow-up out (the pending one first, whatever its state).
    std::optional<AgentChatQueuedFollowUp> cancel(const QString& id);
    // Makes a current follow-up the only unpaused one, first in line; false (and no
    // change) when none with `id` is current.
    bool prioritize(const QString& id);
    // Puts the follow-up being sent back at the head of the queue and pauses them all.
    void pauseAll();
    // After a failed dispatch: back at the front, paused, whatever its context.
    void restore(const AgentChatQueuedFollowUp& followUp);
    // Back at the front unchanged for a later send; a stale follow-up is dropped.
    void putBack(const AgentChatQueuedFollowUp& followUp);
    // Unpauses the waiting, current follow-ups with these identifiers.
    void resume(const QSet<QString>& ids);

    QJsonObject toJson() const;
    static std::expected<AgentChatQueue, StoredJsonError> fromJson(const QJsonValue& value);
};

}  // namespace qm
