#include "Agents/Chat/Session/AgentChatContinuity.h"

#include <cmath>

#include <QJsonArray>

namespace qm {
namespace {

using Failure = std::unexpected<StoredJsonError>;

// Microseconds since 1970; a double holds them exactly for the next quarter millennium.
QJsonValue timestampJson(AgentChatTimestamp time) {
    return QJsonValue(static_cast<qint64>(time.time_since_epoch().count()));
}

std::optional<AgentChatTimestamp> timestampFromJson(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const double micros = value.toDouble();
    if (micros != std::floor(micros) || micros < 0 || micros > 9.0e15) return std::nullopt;
    return AgentChatTimestamp{std::chrono::microseconds{static_cast<std::int64_t>(micros)}};
}

QJsonObject answerToJson(const AgentPermissionRequest& request) {
    QJsonArray options;
    for (const AgentPermissionOption& option : request.options)
        options.append(QJsonObject{{"id", option.id},
                                   {"label", option.label},
                                   {"kind", rawValue(option.kind)},
                                   {"declared", option.declared}});
    QJsonObject object{{"id", request.id},
                       {"title", request.title},
                       {"options", options},
                       {"requestedAt", timestampJson(request.requestedAt)}};
    for (const auto& [key, field] :
         {std::pair{"detail", &request.detail}, std::pair{"description", &request.description},
          std::pair{"toolCallID", &request.toolCallID}, std::pair{"resolution", &request.resolution}})
        if (*field) object.insert(QLatin1String(key), **field);
    if (request.resolvedAt) object.insert("resolvedAt", timestampJson(*request.resolvedAt));
    return object;
}

std::expected<AgentPermissionRequest, StoredJsonError> answerFromJson(const QJsonValue& value) {
    if (!value.isObject()) return Failure(StoredJsonError{});
    const QJsonObject object = value.toObject();
    AgentPermissionRequest request;
    for (const auto& [key, field] :
         {std::pair{"id", &AgentPermissionRequest::id}, std::pair{"title", &AgentPermissionRequest::title}}) {
        const QJsonValue text = object.value(QLatin1String(key));
        if (!text.isString()) return Failure(StoredJsonError{QString::fromLatin1(key)});
        request.*field = text.toString();
    }
    for (const auto& [key, field] : {std::pair{"detail", &AgentPermissionRequest::detail},
                                     std::pair{"description", &AgentPermissionRequest::description},
                                     std::pair{"toolCallID", &AgentPermissionRequest::toolCallID},
                                     std::pair{"resolution", &AgentPermissionRequest::resolution}}) {
        const QJsonValue text = object.value(QLatin1String(key));
        if (text.isString()) {
            request.*field = text.toString();
        } else if (!text.isUndefined()) {
            return Failure(StoredJsonError{QString::fromLatin1(key)});
        }
    }
    const QJsonValue options = object.value("options");
    if (!options.isArray()) return Failure(StoredJsonError{QStringLiteral("options")});
    for (const QJsonValue& entry : options.toArray()) {
        const QJsonObject option = entry.toObject();
        const std::optional<AgentPermissionOptionKind> kind =
            agentPermissionOptionKindFromRawValue(option.value("kind").toString());
        if (!option.value("id").isString() || !option.value("label").isString() || !kind)
            return Failure(StoredJsonError{QStringLiteral("options")});
        request.options.append(AgentPermissionOption{option.value("id").toString(), option.value("label").toString(),
                                                     *kind, option.value("declared").toBool(true)});
    }
    const std::optional<AgentChatTimestamp> requestedAt = timestampFromJson(object.value("requestedAt"));
    if (!requestedAt) return Failure(StoredJsonError{QStringLiteral("requestedAt")});
    request.requestedAt = *requestedAt;
    if (const QJsonValue resolvedAt = object.value("resolvedAt"); !resolvedAt.isUndefined()) {
        request.resolvedAt = timestampFromJson(resolvedAt);
        if (!request.resolvedAt) return Failure(StoredJsonError{QStringLiteral("resolvedAt")});
    }
    return request;
}

}  // namespace

QJsonObject AgentChatContinuity::toJson() const {
    QJsonObject object{{"draft", draft},
                       {"draftIdentity", draftIdentity},
                       {"attachments", AgentChatAttachment::listToJson(attachments)},
                       {"queue", queue.toJson()}};
    if (conversationID) object.insert("conversationID", *conversationID);
    if (!answers.isEmpty()) {
        QJsonArray list;
        for (const AgentPermissionRequest& answer : answers) list.append(answerToJson(answer));
        object.insert("answers", list);
    }
    return object;
}

std::expected<AgentChatContinuity, StoredJsonError> AgentChatContinuity::fromJson(const QJsonValue& value) {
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
    // A file of an older run holds none.
    if (const QJsonValue answers = object.value("answers"); !answers.isUndefined()) {
        if (!answers.isArray()) return Failure(StoredJsonError{QStringLiteral("answers")});
        const QJsonArray list = answers.toArray();
        for (qsizetype index = 0; index < list.size(); ++index) {
            auto answer = answerFromJson(list.at(index));
            if (!answer) return Failure(StoredJson::nested(QStringLiteral("answers"), index, answer.error()));
            continuity.answers.append(std::move(*answer));
        }
    }
    return continuity;
}

}  // namespace qm
