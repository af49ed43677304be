#include "Agents/Chat/Transcript/ACPSessionUpdateParser.h"

#include <utility>

#include <QJsonArray>
#include <QStringList>

#include "Agents/Chat/Transcript/AgentChatDiffFormatter.h"
#include "Agents/Chat/Transcript/AgentChatProtocolSupport.h"

namespace qm {

namespace P = AgentChatProtocolSupport;
using E = AgentChatEvent;

namespace {
// Named, so that these never meet another file's helpers in a unity batch.
namespace acp {

constexpr qsizetype kDiffLines = 120;

constexpr auto text = [](const QJsonObject& object, const char* key) { return P::textMember(object, key); };

using AgentChatProtocolSupport::objectMember;
using AgentChatProtocolSupport::stringMember;

using AgentChatProtocolSupport::objectArray;

// The text of a text content block; none for an image, a resource or anything else.
std::optional<QString> contentText(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject block = value.toObject();
    if (stringMember(block, "type") != u"text") return std::nullopt;
    return stringMember(block, "text");
}

AgentToolKind toolKind(const std::optional<QString>& kind, const QString& title) {
    if (!kind || *kind == u"other") return P::toolKind(title);
    if (*kind == u"execute") return AgentToolKind::command;
    if (*kind == u"edit" || *kind == u"delete" || *kind == u"move") return AgentToolKind::edit;
    if (*kind == u"read") return AgentToolKind::read;
    if (*kind == u"search") return AgentToolKind::search;
    if (*kind == u"fetch") return AgentToolKind::web;
    if (*kind == u"think") return AgentToolKind::think;
    return AgentToolKind::other;
}

std::optional<AgentToolCallStatus> status(const std::optional<QString>& status) {
    if (!status) return std::nullopt;
    if (*status == u"pending") return AgentToolCallStatus::pending;
    if (*status == u"in_progress") return AgentToolCallStatus::running;
    if (*status == u"completed") return AgentToolCallStatus::succeeded;
    if (*status == u"failed") return AgentToolCallStatus::failed;
    if (*status == u"cancelled") return AgentToolCallStatus::cancelled;
    return std::nullopt;
}

struct ToolContent {
    std::optional<QString> output;
    std::optional<QString> diff;
};

// The texts of a call's content items, and the last of its diffs.
ToolContent content(const QJsonValue& value) {
    const auto items = objectArray(value);
    if (!items) return {};
    QStringList texts;
    ToolContent result;
    for (const QJsonObject& item : *items) {
        const auto type = stringMember(item, "type");
        if (type == u"content") {
            if (const auto inner = objectMember(item, "content"))
                if (const auto innerText = stringMember(*inner, "text")) texts.append(*innerText);
        } else if (type == u"diff") {
            result.diff = AgentChatDiffFormatter::unified(
                stringMember(item, "path").value_or(QString()), stringMember(item, "oldText").value_or(QString()),
                stringMember(item, "newText").value_or(QString()), kDiffLines);
        }
    }
    if (!texts.isEmpty()) result.output = texts.join(u'\n');
    return result;
}

QStringList locations(const QJsonValue& value) {
    QStringList paths;
    for (const QJsonObject& item : objectArray(value).value_or(QList<QJsonObject>()))
        if (const auto path = stringMember(item, "path")) paths.append(*path);
    return paths;
}

AgentPlanEntryStatus planStatus(const std::optional<QString>& status) {
    if (status == u"completed" || status == u"done") return AgentPlanEntryStatus::done;
    if (status == u"in_progress") return AgentPlanEntryStatus::inProgress;
    return AgentPlanEntryStatus::pending;
}

std::optional<AgentPermissionOption> permissionOption(const QJsonObject& option) {
    const auto id = text(option, "optionId");
    if (!id) return std::nullopt;
    const auto kind = text(option, "kind");
    AgentPermissionOption result{*id, text(option, "name").value_or(*id), AgentPermissionOptionKind::allowOnce};
    if (kind == u"allow_always")
        result.kind = AgentPermissionOptionKind::allowAlways;
    else if (kind == u"reject_once")
        result.kind = AgentPermissionOptionKind::rejectOnce;
    else if (kind == u"reject_always")
        result.kind = AgentPermissionOptionKind::rejectAlways;
    else if (kind != u"allow_once")
        // Shown as allow once, so the card can still be answered, but never chosen as one.
        result.declared = false;
    return result;
}

}  // namespace acp
}  // namespace

void ACPSessionUpdateParser::beginTurn() {
    ++turnCounter;
    segment = 0;
    turnMessageID = QStringLiteral("acp-turn-") + QString::number(turnCounter);
    answerSourceID.reset();
}

void ACPSessionUpdateParser::beginReplay(bool hidesInternalTurns) {
    turnMessageID.reset();
    answerSourceID.reset();
    hidingInternalTurns = hidesInternalTurns;
}

void ACPSessionUpdateParser::endReplay() { hidingInternalTurns = false; }

QList<AgentChatEvent> ACPSessionUpdateParser::events(const QJsonObject& update, AgentChatTimestamp now) {
    const QString kind = acp::text(update, "sessionUpdate").value_or(QString());
    const QJsonValue body = update.value(QLatin1String("content"));

    const bool answer = kind == u"agent_message_chunk";
    if (answer || kind == u"agent_thought_chunk") {
        std::optional<QString> chunk = acp::contentText(body);
        if (chunk && hidingInternalTurns && answer) chunk = P::visibleReplayText(*chunk);
        if (!chunk || chunk->isEmpty()) return {};
        const std::optional<QString> source = acp::stringMember(update, "messageId");
        if (!turnMessageID) beginTurn();
        if (answer) {
            // Another message of the agent's within the turn: its words never run on from the last.
            if (source && answerSourceID && *source != *answerSourceID) ++segment;
            if (source) answerSourceID = source;
        }
        const QString& messageID = *turnMessageID;
        if (answer)
            return {E::AssistantTextDelta{messageID, messageID + QStringLiteral(".text") + QString::number(segment),
                                          *chunk}};
        return {
            E::ThinkingDelta{messageID, messageID + QStringLiteral(".thinking") + QString::number(segment), *chunk}};
    }
    if (kind == u"user_message_chunk") {
        std::optional<QString> chunk = acp::contentText(body);
        if (chunk && hidingInternalTurns) {
            chunk = P::visibleReplayText(*chunk);
            // The agent's own turn: the answer it belongs to goes on.
            if (!chunk) return {};
        }
        // Whatever it holds, a user message ends the answer before it.
        turnMessageID.reset();
        answerSourceID.reset();
        if (!chunk || chunk->isEmpty()) return {};
        ++userCounter;
        return {E::UserMessage{QStringLiteral("acp-user-") + QString::number(userCounter), *chunk, {}}};
    }
    if (kind == u"tool_call") {
        const auto id = acp::text(update, "toolCallId");
        if (!id) return {};
        if (!turnMessageID) beginTurn();
        ++segment;
        QString title = acp::text(update, "title").value_or(QStringLiteral("Tool"));
        const AgentToolKind callKind = acp::toolKind(acp::stringMember(update, "kind"), title);
        if (const auto input = acp::objectMember(update, "rawInput"); input && title == u"Tool")
            title = P::toolTitle(title, input);
        acp::ToolContent result = acp::content(body);
        return {E::ToolCallStarted{
            turnMessageID,
            AgentToolCall{
                .id = *id,
                .kind = callKind,
                .title = std::move(title),
                .detail = std::nullopt,
                .status = acp::status(acp::stringMember(update, "status")).value_or(AgentToolCallStatus::running),
                .output = std::move(result.output),
                .diff = std::move(result.diff),
                .locations = acp::locations(update.value(QLatin1String("locations"))),
                .startedAt = now,
                .finishedAt = std::nullopt}}};
    }
    if (kind == u"tool_call_update") {
        const auto id = acp::text(update, "toolCallId");
        if (!id) return {};
        acp::ToolContent result = acp::content(body);
        return {E::ToolCallUpdated{.id = *id,
                                   .status = acp::status(acp::stringMember(update, "status")),
                                   .output = std::move(result.output),
                                   .appendOutput = false,
                                   .diff = std::move(result.diff),
                                   .title = acp::text(update, "title"),
                                   .finishedAt = std::nullopt}};
    }
    if (kind == u"plan") {
        const auto entries = acp::objectArray(update.value(QLatin1String("entries")));
        if (!entries) return {};
        if (!turnMessageID) beginTurn();
        ++segment;
        QList<AgentPlanEntry> plan;
        for (qsizetype k = 0; k < entries->size(); ++k)
            plan.append({QStringLiteral("plan-") + QString::number(k),
                         acp::text((*entries)[k], "content").value_or(QString()),
                         acp::planStatus(acp::text((*entries)[k], "status"))});
        return {E::PlanUpdated{turnMessageID, std::move(plan)}};
    }
    if (kind == u"usage_update") {
        AgentChatUsage usage;
        usage.contextUsed = P::int_(update.value(QLatin1String("used")));
        usage.contextSize = P::int_(update.value(QLatin1String("size")));
        if (const auto cost = acp::objectMember(update, "cost"))
            usage.costUSD = P::double_(cost->value(QLatin1String("amount")));
        return {E::Usage{usage}};
    }
    if (kind == u"current_mode_update") {
        const auto mode = acp::text(update, "currentModeId");
        if (!mode) return {};
        return {E::PermissionModeChanged{*mode}};
    }
    return {};
}

AgentPermissionRequest ACPSessionUpdateParser::permissionRequest(const QString& requestID, const QJsonObject& params,
                                                                 AgentChatTimestamp now) {
    const auto toolCall = acp::objectMember(params, "toolCall");
    const QString title =
        (toolCall ? acp::text(*toolCall, "title") : std::nullopt).value_or(QStringLiteral("Permission"));
    const auto input = toolCall ? acp::objectMember(*toolCall, "rawInput") : std::nullopt;
    const auto toolKindName = toolCall ? acp::text(*toolCall, "kind") : std::nullopt;

    QList<AgentPermissionOption> options;
    for (const QJsonObject& offered :
         acp::objectArray(params.value(QLatin1String("options"))).value_or(QList<QJsonObject>()))
        if (auto option = acp::permissionOption(offered)) options.append(std::move(*option));
    if (options.isEmpty())
        options = {
            {QStringLiteral("allow_once"), QStringLiteral("Allow once"), AgentPermissionOptionKind::allowOnce, false},
            {QStringLiteral("allow_session"), QStringLiteral("Allow for session"),
             AgentPermissionOptionKind::allowAlways, false},
            {QStringLiteral("deny"), QStringLiteral("Deny"), AgentPermissionOptionKind::rejectOnce, false}};

    return AgentPermissionRequest{
        .id = requestID,
        .title = title,
        .detail = input ? std::optional(P::toolSubject(title, input)) : std::nullopt,
        .description = toolKindName ? std::optional(QStringLiteral("Tool kind: ") + *toolKindName) : std::nullopt,
        .options = std::move(options),
        .toolCallID = toolCall ? acp::text(*toolCall, "toolCallId") : std::nullopt,
        .requestedAt = now,
        .resolution = std::nullopt,
        .resolvedAt = std::nullopt};
}

}  // namespace qm
