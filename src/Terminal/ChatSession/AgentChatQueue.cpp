#include "Terminal/ChatSession/AgentChatQueue.h"

#include <QJsonArray>

namespace qm {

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
