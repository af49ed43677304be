#include "Terminal/ChatAdapters/CodexRolloutHydration.h"

#include <algorithm>

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include "Foundation/Text/UnicodeText.h"
#include "Terminal/Catalog/ConversationRules.h"
#include "Terminal/ChatAdapters/CodexAppServerParser.h"
#include "Terminal/ChatTranscript/AgentChatProtocolSupport.h"

namespace qm {

namespace P = AgentChatProtocolSupport;
using E = AgentChatEvent;

namespace {
// Named, so that these never meet another file's helpers in a unity batch.
namespace rollout {

std::optional<QString> text(const QJsonObject& object, const char* key) {
    return P::string(object.value(QLatin1String(key)));
}

QString firstCharacters(const QString& value, qsizetype limit) {
    if (value.size() <= limit) return value;
    const QList<qsizetype> boundaries = UnicodeText::characterBoundaries(value);
    if (boundaries.size() - 1 <= limit) return value;
    return value.left(boundaries[limit]);
}

// The record's time when it is an internet date and time with a zone, else `now`.
AgentChatTimestamp recordTime(const QJsonObject& record, AgentChatTimestamp now) {
    const std::optional<QString> stamp = text(record, "timestamp");
    if (!stamp) return now;
    const std::optional<QDateTime> time = TerminalPresentationPolicy::parseInternetDateTime(*stamp);
    return time ? agentChatTimestamp(*time) : now;
}

QString joinedText(const QJsonValue& value) {
    if (!value.isArray()) return {};
    QStringList parts;
    for (const QJsonValue& part : value.toArray()) {
        if (!part.isObject()) return {};
        const QJsonValue body = part.toObject().value(QLatin1String("text"));
        if (body.isString() || body.isDouble()) parts.append(P::string(body).value_or(QString()));
    }
    return parts.join(u'\n').trimmed();
}

AgentToolCallStatus toolStatus(const std::optional<QString>& status, std::optional<std::int64_t> exitCode) {
    if (!status) return AgentToolCallStatus::running;
    if (*status == u"completed")
        return !exitCode || *exitCode == 0 ? AgentToolCallStatus::succeeded : AgentToolCallStatus::failed;
    if (*status == u"failed") return AgentToolCallStatus::failed;
    if (*status == u"declined") return AgentToolCallStatus::denied;
    return AgentToolCallStatus::running;
}

std::optional<QStringList> texts(const QJsonValue& value) {
    if (!value.isArray()) return std::nullopt;
    QStringList words;
    for (const QJsonValue& word : value.toArray()) {
        if (!word.isString()) return std::nullopt;
        words.append(word.toString());
    }
    return words;
}

QString commandTitle(const QJsonValue& command) {
    if (const std::optional<QStringList> words = texts(command)) {
        // A shell running a script: the script is the command.
        if (words->size() == 3 && (words->at(1) == u"-lc" || words->at(1) == u"-c")) return words->at(2);
        return CodexAppServerParser::displayCommand(words->join(u' '));
    }
    return CodexAppServerParser::displayCommand(P::string(command).value_or(QStringLiteral("command")));
}

QString fileChangeTitle(const QJsonValue& changes) {
    QStringList paths = changes.toObject().keys();
    std::ranges::sort(paths);
    QStringList names;
    for (const QString& path : paths) {
        const QStringList pieces = path.split(u'/', Qt::SkipEmptyParts);
        names.append(pieces.isEmpty() ? path : pieces.last());
    }
    if (names.isEmpty()) return QStringLiteral("Edited files");
    QString title = QStringLiteral("Edited ") + names.mid(0, 3).join(QStringLiteral(", "));
    if (names.size() > 3)
        title += QStringLiteral(" and ") + QString::number(names.size() - 3) + QStringLiteral(" more");
    return title;
}

QList<AgentChatEvent> itemEvents(const QJsonObject& item, const QString& turnID, AgentChatTimestamp time) {
    const std::optional<QString> id = text(item, "id");
    const std::optional<QString> type = text(item, "type");
    if (!id || !type) return {};
    const AgentToolCallStatus status =
        toolStatus(text(item, "status"), P::int_(item.value(QLatin1String("exit_code"))));

    if (*type == u"UserMessage") {
        const QString body = joinedText(item.value(QLatin1String("content")));
        if (body.isEmpty() || body.startsWith(u'<')) return {};
        return {E::UserMessage{*id, body, {}}};
    }
    if (*type == u"AgentMessage") {
        const QString body = joinedText(item.value(QLatin1String("content")));
        if (body.isEmpty()) return {};
        return {E::AssistantText{turnID, *id, body}};
    }

    AgentToolKind kind = AgentToolKind::other;
    QString title;
    std::optional<QString> output;
    if (*type == u"CommandExecution") {
        kind = AgentToolKind::command;
        title = commandTitle(item.value(QLatin1String("command")));
        if (const auto aggregated = text(item, "aggregated_output"))
            output = firstCharacters(*aggregated, CodexRolloutHydration::commandOutputLimit);
    } else if (*type == u"FileChange") {
        kind = AgentToolKind::edit;
        title = fileChangeTitle(item.value(QLatin1String("changes")));
    } else if (*type == u"McpToolCall") {
        kind = AgentToolKind::mcp;
        QStringList parts;
        for (const char* key : {"server", "tool"}) {
            if (const auto part = text(item, key)) parts.append(*part);
        }
        title = parts.isEmpty() ? QStringLiteral("Tool") : parts.join(u'.');
    } else if (*type == u"WebSearch") {
        kind = AgentToolKind::web;
        title = QStringLiteral("Searched the web: ") + text(item, "query").value_or(QString());
    } else {
        return {};
    }
    return {E::ToolCallStarted{turnID, AgentToolCall{.id = *id,
                                                     .kind = kind,
                                                     .title = title,
                                                     .detail = std::nullopt,
                                                     .status = status,
                                                     .output = std::nullopt,
                                                     .diff = std::nullopt,
                                                     .locations = {},
                                                     .startedAt = time,
                                                     .finishedAt = std::nullopt}},
            E::ToolCallUpdated{.id = *id,
                               .status = status,
                               .output = output,
                               .appendOutput = false,
                               .diff = std::nullopt,
                               .title = std::nullopt,
                               .finishedAt = time}};
}

}  // namespace rollout
}  // namespace

QList<AgentChatEvent> CodexRolloutHydration::events(const QStringList& rolloutLines, AgentChatTimestamp now) {
    QString turnID = QStringLiteral("codex-turn");
    qsizetype messageCount = 0;
    qsizetype userCount = 0;
    QList<AgentChatEvent> items;
    QList<AgentChatEvent> messages;
    for (const QString& line : rolloutLines) {
        const auto record = P::jsonObject(line);
        if (!record) continue;
        const auto payload = P::objectMember(*record, "payload");
        if (!payload) continue;
        const std::optional<QString> type = rollout::text(*record, "type");
        const std::optional<QString> payloadType = rollout::text(*payload, "type");
        if (!type || !payloadType) continue;

        if (*type == u"event_msg" && *payloadType == u"task_started") {
            if (const auto turn = rollout::text(*payload, "turn_id")) turnID = *turn;
        } else if (*type == u"event_msg" && *payloadType == u"item_completed") {
            const auto item = P::objectMember(*payload, "item");
            if (!item) continue;
            if (const auto turn = rollout::text(*payload, "turn_id")) turnID = *turn;
            items.append(rollout::itemEvents(*item, turnID, rollout::recordTime(*record, now)));
        } else if (*type == u"response_item" && *payloadType == u"message") {
            // Counted also when the record is skipped below.
            ++messageCount;
            const QString body = rollout::joinedText(payload->value(QLatin1String("content")));
            if (body.isEmpty()) continue;
            const QString id = rollout::text(*payload, "id")
                                   .value_or(QStringLiteral("codex-message-") + QString::number(messageCount));
            const std::optional<QString> role = rollout::text(*payload, "role");
            if (role == QStringLiteral("user")) {
                if (body.startsWith(u'<')) continue;
                ++userCount;
                messages.append(E::UserMessage{id, body, {}});
            } else if (role == QStringLiteral("assistant")) {
                messages.append(
                    E::AssistantText{QStringLiteral("codex-reply-") + QString::number(userCount), id, body});
            }
        }
    }
    return items.isEmpty() ? messages : items;
}

}  // namespace qm
