#include "Terminal/ChatSession/AgentChatQueuedFollowUp.h"

#include <QJsonArray>

namespace qm {

QJsonObject AgentChatQueuedFollowUp::toJson() const {
    QJsonArray attachmentArray;
    for (const AgentChatAttachment& attachment : attachments) attachmentArray.append(attachment.toJson());
    QJsonObject object{{"id", id},
                       {"text", text},
                       {"attachments", attachmentArray},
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
    const QJsonValue attachmentsValue = object.value("attachments");
    if (!attachmentsValue.isArray()) return Failure(StoredJsonError{QStringLiteral("attachments")});
    const QJsonArray attachmentArray = attachmentsValue.toArray();
    for (qsizetype i = 0; i < attachmentArray.size(); ++i) {
        auto attachment = AgentChatAttachment::fromJson(attachmentArray[i]);
        if (!attachment) return Failure(StoredJson::nested(QStringLiteral("attachments"), i, attachment.error()));
        followUp.attachments.append(std::move(*attachment));
    }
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
