#include "Agents/Chat/Session/AgentChatAttachment.h"

namespace qm {

QString rawValue(AgentChatAttachment::State state) {
    switch (state) {
    case AgentChatAttachment::State::queued: return QStringLiteral("queued");
    case AgentChatAttachment::State::attached: return QStringLiteral("attached");
    case AgentChatAttachment::State::failed: return QStringLiteral("failed");
    }
    return QStringLiteral("failed");
}

std::optional<AgentChatAttachment::State> agentChatAttachmentStateFromRawValue(const QString& text) {
    for (const auto state : {AgentChatAttachment::State::queued, AgentChatAttachment::State::attached,
                             AgentChatAttachment::State::failed}) {
        if (rawValue(state) == text) return state;
    }
    return std::nullopt;
}

QJsonObject AgentChatAttachment::toJson() const {
    return {{"id", id}, {"name", name}, {"path", path}, {"state", rawValue(state)}};
}

std::expected<AgentChatAttachment, StoredJsonError> AgentChatAttachment::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::unexpected(StoredJsonError{});
    const QJsonObject object = value.toObject();
    AgentChatAttachment attachment;
    for (const auto& [key, field] :
         {std::pair{"id", &AgentChatAttachment::id}, std::pair{"name", &AgentChatAttachment::name},
          std::pair{"path", &AgentChatAttachment::path}}) {
        const QJsonValue text = object.value(QLatin1String(key));
        if (!text.isString()) return std::unexpected(StoredJsonError{QString::fromLatin1(key)});
        attachment.*field = text.toString();
    }
    const QJsonValue stateValue = object.value("state");
    const auto state = agentChatAttachmentStateFromRawValue(stateValue.toString());
    if (!stateValue.isString() || !state) return std::unexpected(StoredJsonError{QStringLiteral("state")});
    attachment.state = *state;
    return attachment;
}

QJsonArray AgentChatAttachment::listToJson(const QList<AgentChatAttachment>& attachments) {
    QJsonArray array;
    for (const AgentChatAttachment& attachment : attachments) array.append(attachment.toJson());
    return array;
}

std::expected<QList<AgentChatAttachment>, StoredJsonError> AgentChatAttachment::listFromJson(const QJsonValue& value) {
    if (!value.isArray()) return std::unexpected(StoredJsonError{QStringLiteral("attachments")});
    const QJsonArray array = value.toArray();
    QList<AgentChatAttachment> attachments;
    attachments.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        auto attachment = fromJson(array[i]);
        if (!attachment)
            return std::unexpected(StoredJson::nested(QStringLiteral("attachments"), i, attachment.error()));
        attachments.append(std::move(*attachment));
    }
    return attachments;
}

}  // namespace qm
