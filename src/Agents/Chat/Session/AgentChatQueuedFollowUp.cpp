#include "Agents/Chat/Session/AgentChatQueuedFollowUp.h"

#include <QJsonArray>

namespace qm {

QJsonObject AgentChatQueuedFollowUp::toJson() const {
    QJsonObject object{{"id", id},
                       {"text", text},
                       {"attachments", AgentChatAttachment::listToJson(attachments)},
                       {"queuedAt", StoredJson::referenceSeconds(queuedAt)},
                       {"paused", paused}};
    if (contextID) object.insert("contextID", StoredJson::uuidText(*contextID));
    return object;
}

std::expected<AgentChatQueuedFollowUp, StoredJsonError> AgentChatQueuedFollowUp::fromJson(const QJsonValue& value) {
    using Failure = std::unexpected<StoredJsonError>;
    if (!value.isObject()) return Failure(StoredJsonError{});
    const QJsonObject object = value.toObject();
    AgentChatQueuedFollowUp followUp;
    for (const auto& [key, field] :
         {std::pair{"id", &AgentChatQueuedFollowUp::id}, std::pair{"text", &AgentChatQueuedFollowUp::text}}) {
        const QJsonValue text = object.value(QLatin1String(key));
        if (!text.isString()) return Failure(StoredJsonError{QString::fromLatin1(key)});
        followUp.*field = text.toString();
    }
    auto attachments = AgentChatAttachment::listFromJson(object.value("attachments"));
    if (!attachments) return Failure(attachments.error());
    followUp.attachments = std::move(*attachments);
    const auto queuedAt = StoredJson::dateFromReferenceSeconds(object.value("queuedAt"));
    if (!queuedAt) return Failure(StoredJsonError{QStringLiteral("queuedAt")});
    followUp.queuedAt = *queuedAt;
    const QJsonValue context = object.value("contextID");
    if (!context.isUndefined() && !context.isNull()) {
        followUp.contextID = StoredJson::uuid(context);
        if (!followUp.contextID) return Failure(StoredJsonError{QStringLiteral("contextID")});
    }
    const QJsonValue paused = object.value("paused");
    if (!paused.isBool()) return Failure(StoredJsonError{QStringLiteral("paused")});
    followUp.paused = paused.toBool();
    return followUp;
}

}  // namespace qm
