#include "Terminal/ChatSession/AgentChatContinuity.h"

#include <QJsonArray>

namespace qm {

QJsonObject AgentChatContinuity::toJson() const {
    QJsonArray attachmentArray;
    for (const AgentChatAttachment& attachment : attachments) attachmentArray.append(attachment.toJson());
    QJsonObject object{{"draft", draft},
                       {"draftIdentity", draftIdentity},
                       {"attachments", attachmentArray},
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
    const QJsonValue attachmentsValue = object.value("attachments");
    if (!attachmentsValue.isArray()) return Failure(StoredJsonError{QStringLiteral("attachments")});
    const QJsonArray attachmentArray = attachmentsValue.toArray();
    for (qsizetype i = 0; i < attachmentArray.size(); ++i) {
        auto attachment = AgentChatAttachment::fromJson(attachmentArray[i]);
        if (!attachment) return Failure(StoredJson::nested(QStringLiteral("attachments"), i, attachment.error()));
        continuity.attachments.append(std::move(*attachment));
    }
    auto queue = AgentChatQueue::fromJson(object.value("queue"));
    if (!queue) return Failure(StoredJson::nested(QStringLiteral("queue"), queue.error()));
    continuity.queue = std::move(*queue);
    return continuity;
}

}  // namespace qm
