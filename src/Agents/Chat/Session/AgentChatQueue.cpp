#include "Agents/Chat/Session/AgentChatQueue.h"

#include <algorithm>

#include <QJsonArray>

namespace qm {

namespace {

bool holds(const QList<AgentChatQueuedFollowUp>& list, const QString& id) {
    return std::ranges::any_of(list, [&id](const AgentChatQueuedFollowUp& each) { return each.id == id; });
}

}  // namespace

QList<AgentChatQueuedFollowUp> AgentChatQueue::items() const {
    QList<AgentChatQueuedFollowUp> all;
    if (pendingDispatch) all.append(*pendingDispatch);
    all.append(waiting);
    return all;
}

void AgentChatQueue::enqueue(AgentChatQueuedFollowUp followUp) {
    followUp.contextID = contextID;
    waiting.append(std::move(followUp));
}

std::optional<AgentChatQueuedFollowUp> AgentChatQueue::claimNext() {
    if (pendingDispatch) return std::nullopt;
    for (qsizetype i = 0; i < waiting.size(); ++i) {
        if (waiting[i].paused || !isCurrent(waiting[i])) continue;
        pendingDispatch = waiting.takeAt(i);
        return pendingDispatch;
    }
    return std::nullopt;
}

std::optional<AgentChatQueuedFollowUp> AgentChatQueue::commitDispatch(const QString& id,
                                                                      const QUuid& capturedContextID) {
    if (!pendingDispatch || pendingDispatch->id != id || pendingDispatch->paused) return std::nullopt;
    if (capturedContextID != contextID || !isCurrent(*pendingDispatch)) return std::nullopt;
    std::optional<AgentChatQueuedFollowUp> committed = std::move(pendingDispatch);
    pendingDispatch.reset();
    return committed;
}

std::optional<AgentChatQueuedFollowUp> AgentChatQueue::cancel(const QString& id) {
    if (pendingDispatch && pendingDispatch->id == id) {
        std::optional<AgentChatQueuedFollowUp> taken = std::move(pendingDispatch);
        pendingDispatch.reset();
        return taken;
    }
    for (qsizetype i = 0; i < waiting.size(); ++i) {
        if (waiting[i].id == id) return waiting.takeAt(i);
    }
    return std::nullopt;
}

bool AgentChatQueue::prioritize(const QString& id) {
    const QList<AgentChatQueuedFollowUp> all = items();
    const bool found =
        std::ranges::any_of(all, [&](const AgentChatQueuedFollowUp& each) { return each.id == id && isCurrent(each); });
    if (!found) return false;
    pauseAll();
    std::optional<AgentChatQueuedFollowUp> chosen = cancel(id);
    if (!chosen) return false;
    chosen->paused = false;
    waiting.prepend(std::move(*chosen));
    return true;
}

void AgentChatQueue::restore(const AgentChatQueuedFollowUp& followUp) {
    if (pendingDispatch && pendingDispatch->id == followUp.id) pendingDispatch.reset();
    if (holds(waiting, followUp.id)) return;
    AgentChatQueuedFollowUp copy = followUp;
    copy.paused = true;
    waiting.prepend(std::move(copy));
}

void AgentChatQueue::putBack(const AgentChatQueuedFollowUp& followUp) {
    if (pendingDispatch && pendingDispatch->id == followUp.id) pendingDispatch.reset();
    if (holds(waiting, followUp.id)) return;
    if (!isCurrent(followUp)) return;
    waiting.prepend(followUp);
}

void AgentChatQueue::resume(const QSet<QString>& ids) {
    for (AgentChatQueuedFollowUp& followUp : waiting) {
        if (ids.contains(followUp.id) && isCurrent(followUp)) followUp.paused = false;
    }
}

void AgentChatQueue::pauseAll() {
    if (pendingDispatch) {
        waiting.prepend(std::move(*pendingDispatch));
        pendingDispatch.reset();
    }
    for (AgentChatQueuedFollowUp& followUp : waiting) followUp.paused = true;
}

QJsonObject AgentChatQueue::toJson() const {
    QJsonArray waitingArray;
    for (const AgentChatQueuedFollowUp& followUp : waiting) waitingArray.append(followUp.toJson());
    QJsonObject object{{"contextID", StoredJson::uuidText(contextID)}, {"waiting", waitingArray}};
    if (pendingDispatch) object.insert("pendingDispatch", pendingDispatch->toJson());
    return object;
}

std::expected<AgentChatQueue, StoredJsonError> AgentChatQueue::fromJson(const QJsonValue& value) {
    using Failure = std::unexpected<StoredJsonError>;
    if (!value.isObject()) return Failure(StoredJsonError{});
    const QJsonObject object = value.toObject();
    AgentChatQueue queue;
    const auto context = StoredJson::uuid(object.value("contextID"));
    if (!context) return Failure(StoredJsonError{QStringLiteral("contextID")});
    queue.contextID = *context;
    const QJsonValue waitingValue = object.value("waiting");
    if (!waitingValue.isArray()) return Failure(StoredJsonError{QStringLiteral("waiting")});
    const QJsonArray waitingArray = waitingValue.toArray();
    for (qsizetype i = 0; i < waitingArray.size(); ++i) {
        auto followUp = AgentChatQueuedFollowUp::fromJson(waitingArray[i]);
        if (!followUp) return Failure(StoredJson::nested(QStringLiteral("waiting"), i, followUp.error()));
        queue.waiting.append(std::move(*followUp));
    }
    const QJsonValue pending = object.value("pendingDispatch");
    if (!pending.isUndefined() && !pending.isNull()) {
        auto followUp = AgentChatQueuedFollowUp::fromJson(pending);
        if (!followUp) return Failure(StoredJson::nested(QStringLiteral("pendingDispatch"), followUp.error()));
        queue.pendingDispatch = std::move(*followUp);
    }
    return queue;
}

}  // namespace qm
