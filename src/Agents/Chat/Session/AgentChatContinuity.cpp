#include "Agents/Chat/Session/AgentChatContinuity.h"

#include <QJsonArray>

namespace qm {

QJsonObject AgentChatContinuity::toJson() const {
    QJsonObject object{{"draft", draft},
                       {"draftIdentity", draftIdentity},
                       {"attachments", AgentChatAttachment::listToJson(attachments)},
                       {"queue", queue.toJson()}};
    if (conversationID) object.insert("conversationID", *conversationID);
    return object;
}

std::expected<AgentChatContinuity, StoredJsonError> AgentChatContinuity::fromJson(const QJsonValue& value) {
    using Failure = std::unexpected<StoredJsonError>;
    if (!value.isObject()) return Failure(StoredJsonError{});
    const QJsonObject object = value.toObject();
    AgentChatContinuity continuity;
    const QJsonValue conversation = object.value("conversationID");
    if (conversation.isString()) {
        continuity.conversationID = conversation.toString();
    } else if (!conversation.isUndefined() && !conversation.isNull()) {
        return Failure(StoredJsonError{QStringLiteral("conversationID")});
    }
    for (const auto& [key, field] : {std::pair{"draft", &AgentChatContinuity::draft},
                                     std::pair{"draftIdentity", &AgentChatContinuity::draftIdentity}}) {
        const QJsonValue text = object.value(QLatin1String(key));
        if (!text.isString()) return Failure(StoredJsonError{QString::fromLatin1(key)});
        continuity.*field = text.toString();
    }
    auto attachments = AgentChatAttachment::listFromJson(object.value("attachments"));
    if (!attachments) return Failure(attachments.error());
    continuity.attachments = std::move(*attachments);
    auto queue = AgentChatQueue::fromJson(object.value("queue"));
    if (!queue) return Failure(StoredJson::nested(QStringLiteral("queue"), queue.error()));
    continuity.queue = std::move(*queue);
    return continuity;
}

}  // namespace qm
