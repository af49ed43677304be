#include "Agents/Chat/Adapters/CursorStreamJSONParser.h"

#include <QJsonObject>
#include <QJsonValue>

#include "Agents/Catalog/ConversationRules.h"
#include "Agents/Chat/Transcript/AgentChatProtocolSupport.h"

namespace qm {

namespace P = AgentChatProtocolSupport;
using E = AgentChatEvent;

namespace {
// Named, so that these never meet another file's helpers in a unity batch.
namespace cursor {

constexpr qsizetype kToolOutputLimit = 4000;

constexpr auto text = [](const QJsonObject& object, const char* key) { return P::textMember(object, key); };

// The text between the first "<user_query>" and the first "</user_query>" after it.
std::optional<QString> userQueryBody(const QString& text) {
    static const QString open = QStringLiteral("<user_query>");
    static const QString close = QStringLiteral("</user_query>");
    const qsizetype start = text.indexOf(open);
    if (start < 0) return std::nullopt;
    const qsizetype bodyStart = start + open.size();
    const qsizetype end = text.indexOf(close, bodyStart);
    if (end < 0) return std::nullopt;
    return text.mid(bodyStart, end - bodyStart).trimmed();
}

QList<AgentChatEvent> toolCallEvents(const QJsonObject& record, const QString& turnID, AgentChatTimestamp now) {
    const QString callID = text(record, "call_id")
                               .or_else([&] { return text(record, "id"); })
                               .value_or(QStringLiteral("cursor-tool-") + agentChatSeconds(now));
    const QJsonObject tool = P::objectMember(record, "tool_call").value_or(QJsonObject());
    // The object holds one member named after the tool; with several, any serves.
    QString name = QStringLiteral("tool");
    std::optional<QJsonObject> payload;
    if (!tool.isEmpty()) {
        name = tool.constBegin().key();
        if (tool.constBegin().value().isObject()) payload = tool.constBegin().value().toObject();
    }
    std::optional<QJsonObject> input = payload;
    if (payload) {
        if (const auto args = P::objectMember(*payload, "args")) input = args;
    }

    const auto subtype = P::stringMember(record, "subtype");
    if (subtype == QStringLiteral("started")) {
        return {E::ToolCallStarted{turnID, AgentToolCall{.id = callID,
                                                         .kind = P::toolKind(name),
                                                         .title = P::toolTitle(name, input),
                                                         .detail = name,
                                                         .status = AgentToolCallStatus::running,
                                                         .output = std::nullopt,
                                                         .diff = std::nullopt,
                                                         .locations = {},
                                                         .startedAt = now,
                                                         .finishedAt = std::nullopt}}};
    }
    if (subtype != QStringLiteral("completed")) return {};
    const std::optional<QJsonObject> result = payload ? P::objectMember(*payload, "result") : std::nullopt;
    AgentToolCallStatus status = AgentToolCallStatus::succeeded;
    std::optional<QString> output;
    if (result) {
        // Present at all, null included, is enough.
        if (result->contains(QLatin1String("error")) || result->contains(QLatin1String("rejected")))
            status = AgentToolCallStatus::failed;
        const QJsonValue shown =
            result->contains(QLatin1String("success")) ? result->value(QLatin1String("success")) : QJsonValue(*result);
        output = P::compactJSON(shown, kToolOutputLimit);
    }
    return {E::ToolCallUpdated{.id = callID,
                               .status = status,
                               .output = output,
                               .appendOutput = false,
                               .diff = std::nullopt,
                               .title = std::nullopt,
                               .finishedAt = std::nullopt}};
}

}  // namespace cursor
}  // namespace

QList<AgentChatEvent> CursorStreamJSONParser::events(const QString& line, AgentChatTimestamp now) const {
    const auto record = P::jsonObject(line);
    if (!record) return {};
    const QString turnID = turnMessageID.value_or(QStringLiteral("cursor-turn"));
    const auto type = P::stringMember(*record, "type");
    if (type == QStringLiteral("system")) {
        if (P::stringMember(*record, "subtype") != QStringLiteral("init")) return {};
        return {E::SessionStarted{
            cursor::text(*record, "session_id").or_else([&] { return cursor::text(*record, "chat_id"); }),
            cursor::text(*record, "model")}};
    }
    if (type == QStringLiteral("assistant")) {
        const auto message = P::objectMember(*record, "message");
        const auto content = message ? P::objectArrayMember(*message, "content") : std::nullopt;
        if (!content) return {};
        QList<AgentChatEvent> result;
        for (const QJsonObject& item : *content) {
            if (P::stringMember(item, "type") != QStringLiteral("text")) continue;
            const auto body = P::stringMember(item, "text");
            if (body && !body->isEmpty())
                result.append(E::AssistantTextDelta{turnID, turnID + QStringLiteral(".text"), *body});
        }
        return result;
    }
    if (type == QStringLiteral("tool_call")) return cursor::toolCallEvents(*record, turnID, now);
    if (type == QStringLiteral("result")) {
        QList<AgentChatEvent> result;
        const QJsonValue isError = record->value(QLatin1String("is_error"));
        if (isError.isBool() && isError.toBool()) {
            if (const auto message = cursor::text(*record, "result")) result.append(E::Failure{*message});
        }
        result.append(E::TurnCompleted{cursor::text(*record, "subtype")});
        return result;
    }
    return {};
}

QList<AgentChatEvent> CursorStreamJSONParser::hydrationEvents(const QStringList& transcriptLines,
                                                              AgentChatTimestamp now) {
    QList<AgentChatEvent> result;
    qsizetype counter = 0;
    for (const QString& line : transcriptLines) {
        const auto record = P::jsonObject(line);
        if (!record) continue;
        const auto message = P::objectMember(*record, "message");
        const auto content = message ? P::objectArrayMember(*message, "content") : std::nullopt;
        if (!content) continue;
        // Every record with content counts, whatever its role.
        ++counter;
        const auto role = P::stringMember(*record, "role");
        if (role == QStringLiteral("user")) {
            QStringList texts;
            for (const QJsonObject& item : *content) {
                if (const auto part = P::stringMember(item, "text")) texts.append(*part);
            }
            const QString full = texts.join(u'\n');
            const QString body =
                cursor::userQueryBody(full).value_or(TerminalPresentationPolicy::conversationTitle(full));
            if (!body.isEmpty())
                result.append(E::UserMessage{QStringLiteral("cursor-user-") + QString::number(counter), body, {}});
        } else if (role == QStringLiteral("assistant")) {
            const QString messageID = QStringLiteral("cursor-assistant-") + QString::number(counter);
            for (qsizetype j = 0; j < content->size(); ++j) {
                const QJsonObject& item = content->at(j);
                const QString position = messageID + u'#' + QString::number(j);
                const auto itemType = P::stringMember(item, "type");
                if (itemType == QStringLiteral("text")) {
                    const auto body = P::stringMember(item, "text");
                    if (body && !body->isEmpty()) result.append(E::AssistantText{messageID, position, *body});
                } else if (itemType == QStringLiteral("tool_use")) {
                    const QString name = cursor::text(item, "name").value_or(QStringLiteral("Tool"));
                    const QString id = cursor::text(item, "id").value_or(position);
                    const auto input = P::objectMember(item, "input");
                    result.append(E::ToolCallStarted{messageID, AgentToolCall{.id = id,
                                                                              .kind = P::toolKind(name),
                                                                              .title = P::toolTitle(name, input),
                                                                              .detail = name,
                                                                              .status = AgentToolCallStatus::succeeded,
                                                                              .output = std::nullopt,
                                                                              .diff = std::nullopt,
                                                                              .locations = {},
                                                                              .startedAt = now,
                                                                              .finishedAt = std::nullopt}});
                }
            }
        }
    }
    result.append(E::TurnCompleted{QStringLiteral("hydrated")});
    return result;
}

}  // namespace qm
