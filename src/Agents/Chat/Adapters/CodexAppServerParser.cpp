#include "Agents/Chat/Adapters/CodexAppServerParser.h"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include <QJsonArray>
#include <QStringList>
#include <QVarLengthArray>

#include "Agents/Chat/Transcript/AgentChatJsonTree.h"
#include "Agents/Chat/Transcript/AgentChatProtocolSupport.h"
#include "Foundation/Text/UnicodeText.h"

namespace qm {

namespace P = AgentChatProtocolSupport;
using E = AgentChatEvent;

namespace {
// Named, so that these never meet another file's helpers in a unity batch.
namespace codex {

const QString kDefaultTurn = QStringLiteral("codex-turn");

constexpr auto text = [](const auto& object, const char* key) { return P::textMember(object, key); };

constexpr auto integer = [](const auto& object, const char* key) { return P::integerMember(object, key); };

constexpr auto number = [](const auto& object, const char* key) { return P::numberMember(object, key); };

// The objects of an array member; none when it is missing or holds anything else.
template <class Object>
QList<Object> objects(const Object& object, const char* key) {
    return P::objectArrayMember(object, key).value_or(QList<Object>());
}

// The few values handed on whole, as Qt's reader gives them.
const QJsonObject& qtObject(const QJsonObject& object) { return object; }
QJsonObject qtObject(const AgentChatJsonObject& object) { return object.toJsonObject(); }
const QJsonValue& qtValue(const QJsonValue& value) { return value; }
QJsonValue qtValue(const AgentChatJsonValue& value) { return value.toJsonValue(); }

using AgentChatProtocolSupport::objectArrayMember;
using AgentChatProtocolSupport::objectMember;
using AgentChatProtocolSupport::stringArrayMember;
using AgentChatProtocolSupport::stringMember;

// A JSON string, or a number's decimal text; a boolean is no id or message.
std::optional<QString> stringOrNumber(const QJsonValue& value) {
    if (!value.isString() && !value.isDouble()) return std::nullopt;
    return P::string(value);
}

std::optional<QString> stringOrNumber(const AgentChatJsonValue& value) {
    if (!value.isString() && !value.isDouble()) return std::nullopt;
    return P::string(value);
}

QString firstCharacters(const QString& value, qsizetype limit) {
    if (value.size() <= limit) return value;
    const QList<qsizetype> boundaries = UnicodeText::characterBoundaries(value);
    if (boundaries.size() - 1 <= limit) return value;
    return value.left(boundaries[limit]);
}

// The pieces joined: a single one, as most texts come, is handed on shared, where a join
// copies it.
template <class Separator>
QString joined(const QStringList& pieces, Separator separator) {
    if (pieces.size() == 1) return pieces.front();
    return pieces.join(separator);
}

// The last piece of the path between slashes that is not empty; the path itself if none is.
QStringView lastPathComponent(const QString& path) {
    qsizetype end = path.size();
    while (end > 0 && path[end - 1] == u'/') --end;
    if (end == 0) return path;
    const qsizetype start = path.lastIndexOf(u'/', end - 1) + 1;
    return QStringView(path).sliced(start, end - start);
}

// Whether the lenient text reader finds a text in `value`: a string, a finite number or a
// boolean. A kind or state is then compared in place: no number's or boolean's text is a name.
bool holdsText(const QJsonValue& value) {
    return value.isString() || value.isBool() || (value.isDouble() && std::isfinite(value.toDouble()));
}
bool holdsText(const AgentChatJsonValue& value) { return value.isString() || value.isBool() || value.isDouble(); }

template <class Value>
AgentToolCallStatus status(const Value& status, std::optional<std::int64_t> exitCode) {
    if (!holdsText(status)) return AgentToolCallStatus::running;
    if (P::equals(status, QLatin1String("completed")))
        return exitCode.value_or(0) != 0 ? AgentToolCallStatus::failed : AgentToolCallStatus::succeeded;
    if (P::equals(status, QLatin1String("failed"))) return AgentToolCallStatus::failed;
    if (P::equals(status, QLatin1String("declined"))) return AgentToolCallStatus::denied;
    return AgentToolCallStatus::running;
}

// A sub-agent's state as Codex names it.
AgentSubagentStatus subagentStatus(const std::optional<QString>& state) {
    if (!state) return AgentSubagentStatus::unknown;
    if (*state == QLatin1String("pendingInit")) return AgentSubagentStatus::pending;
    if (*state == QLatin1String("running")) return AgentSubagentStatus::running;
    if (*state == QLatin1String("interrupted")) return AgentSubagentStatus::interrupted;
    if (*state == QLatin1String("completed")) return AgentSubagentStatus::completed;
    if (*state == QLatin1String("errored")) return AgentSubagentStatus::failed;
    if (*state == QLatin1String("shutdown")) return AgentSubagentStatus::stopped;
    return AgentSubagentStatus::unknown;
}

// The kind of a sub-agent activity.
AgentSubagentStatus subagentActivityStatus(const std::optional<QString>& kind) {
    if (!kind) return AgentSubagentStatus::unknown;
    if (*kind == QLatin1String("started") || *kind == QLatin1String("interacted")) return AgentSubagentStatus::running;
    if (*kind == QLatin1String("interrupted")) return AgentSubagentStatus::interrupted;
    if (*kind == QLatin1String("completed")) return AgentSubagentStatus::completed;
    return AgentSubagentStatus::unknown;
}

template <class Object>
AgentChatUsage tokenUsage(const Object& report, std::optional<std::int64_t>& contextWindow) {
    AgentChatUsage usage;
    if (const auto window = integer(report, "modelContextWindow")) contextWindow = window;
    usage.contextSize = contextWindow;
    if (const auto last = objectMember(report, "last")) usage.contextUsed = integer(*last, "totalTokens");
    if (const auto total = objectMember(report, "total")) {
        usage.inputTokens = integer(*total, "inputTokens");
        usage.outputTokens = integer(*total, "outputTokens");
    }
    return usage;
}

template <class Object>
AgentChatUsage rateLimitUsage(const Object& primary, double usedPercent) {
    AgentChatUsage usage;
    usage.rateLimitUtilization = usedPercent / 100;
    if (const auto minutes = integer(primary, "windowDurationMins"))
        usage.rateLimitWindow =
            *minutes < 60 ? QString::number(*minutes) + u'm' : QString::number(*minutes / 60) + u'h';
    if (const auto resetsAt = number(primary, "resetsAt"))
        usage.rateLimitResetsAt = agentChatTimestampFromSeconds(*resetsAt);
    return usage;
}

template <class Object>
QList<AgentPlanEntry> planEntries(const QList<Object>& steps) {
    QList<AgentPlanEntry> entries;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const auto state = text(steps[i], "status");
        AgentPlanEntryStatus entryStatus = AgentPlanEntryStatus::pending;
        if (state == QLatin1String("completed"))
            entryStatus = AgentPlanEntryStatus::done;
        else if (state == QLatin1String("inProgress"))
            entryStatus = AgentPlanEntryStatus::inProgress;
        entries.append({QStringLiteral("codex-plan-") + QString::number(i), text(steps[i], "step").value_or(QString()),
                        entryStatus});
    }
    return entries;
}

QList<AgentPermissionOption> threeOptions() {
    return {{QStringLiteral("accept"), QStringLiteral("Allow once"), AgentPermissionOptionKind::allowOnce},
            {QStringLiteral("acceptForSession"), QStringLiteral("Allow for session"),
             AgentPermissionOptionKind::allowAlways},
            {QStringLiteral("decline"), QStringLiteral("Deny"), AgentPermissionOptionKind::rejectOnce}};
}

QList<AgentPermissionOption> twoOptions() {
    return {{QStringLiteral("accept"), QStringLiteral("Allow"), AgentPermissionOptionKind::allowOnce},
            {QStringLiteral("decline"), QStringLiteral("Deny"), AgentPermissionOptionKind::rejectOnce}};
}

AgentToolCall toolCall(const QString& id, AgentToolKind kind, QString title, std::optional<QString> detail,
                       AgentToolCallStatus callStatus, AgentChatTimestamp now) {
    return AgentToolCall{.id = id,
                         .kind = kind,
                         .title = std::move(title),
                         .detail = std::move(detail),
                         .status = callStatus,
                         .output = std::nullopt,
                         .diff = std::nullopt,
                         .locations = {},
                         .startedAt = now,
                         .finishedAt = std::nullopt};
}

template <class Object>
std::optional<QString> mcpOutput(const Object& item) {
    if (const auto error = objectMember(item, "error"))
        if (const auto message = text(*error, "message")) return message;
    const auto result = objectMember(item, "result");
    const auto content = result ? objectArrayMember(*result, "content") : std::nullopt;
    if (!content) return std::nullopt;
    QStringList texts;
    for (const auto& part : *content)
        if (const auto partText = stringMember(part, "text")) texts.append(*partText);
    return joined(texts, u'\n');
}

QList<AgentSubagent> collabAgents(const QJsonObject& item) {
    const auto prompt = text(item, "prompt");
    const auto model = text(item, "model");
    const QJsonObject states = objectMember(item, "agentsStates").value_or(QJsonObject());
    QStringList ids = stringArrayMember(item, "receiverThreadIds").value_or(QStringList());
    for (auto it = states.begin(); it != states.end(); ++it)
        if (!ids.contains(it.key())) ids.append(it.key());
    QList<AgentSubagent> agents;
    for (const QString& id : std::as_const(ids)) {
        const QJsonObject state = states.value(id).toObject();
        agents.append(AgentSubagent{.id = id,
                                    .path = std::nullopt,
                                    .task = prompt,
                                    .model = model,
                                    .message = stringOrNumber(state.value(QLatin1String("message"))),
                                    .status = subagentStatus(stringOrNumber(state.value(QLatin1String("status"))))});
    }
    return agents;
}

}  // namespace codex
}  // namespace

QList<AgentChatEvent> CodexAppServerParser::events(const QString& method, const QJsonObject& params,
                                                   AgentChatTimestamp now) {
    return notificationEvents(method, params, now);
}

QList<AgentChatEvent> CodexAppServerParser::events(const QString& method, const AgentChatJsonObject& params,
                                                   AgentChatTimestamp now) {
    return notificationEvents(method, params, now);
}

template <class Object>
QList<AgentChatEvent> CodexAppServerParser::notificationEvents(const QString& method, const Object& params,
                                                               AgentChatTimestamp now) {
    // The running turn is copied only when the notification names none.
    const auto turnOf = [&]() -> QString {
        if (auto turn = codex::text(params, "turnId")) return std::move(*turn);
        return currentTurnID.value_or(codex::kDefaultTurn);
    };
    // The streamed deltas come first: they are by far the most frequent notifications.
    const bool answerDelta = method == QLatin1String("item/agentMessage/delta");
    if (answerDelta || method == QLatin1String("item/reasoning/textDelta") ||
        method == QLatin1String("item/reasoning/summaryTextDelta")) {
        auto delta = codex::text(params, "delta");
        auto itemID = codex::text(params, "itemId");
        if (!delta || delta->isEmpty() || !itemID) return {};
        if (answerDelta) return agentChatEvents(E::AssistantTextDelta{turnOf(), std::move(*itemID), std::move(*delta)});
        return agentChatEvents(E::ThinkingDelta{turnOf(), *itemID + QStringLiteral(".reasoning"), std::move(*delta)});
    }
    if (method == QLatin1String("item/commandExecution/outputDelta") ||
        method == QLatin1String("item/fileChange/outputDelta")) {
        auto delta = codex::text(params, "delta");
        auto itemID = codex::text(params, "itemId");
        if (!delta || delta->isEmpty() || !itemID) return {};
        streamedOutput[*itemID].append(*delta);
        return agentChatEvents(E::ToolCallUpdated{.id = std::move(*itemID),
                                                  .status = std::nullopt,
                                                  .output = std::move(delta),
                                                  .appendOutput = true,
                                                  .diff = std::nullopt,
                                                  .title = std::nullopt,
                                                  .finishedAt = std::nullopt});
    }
    if (method == QLatin1String("item/started") || method == QLatin1String("item/completed")) {
        const auto item = codex::objectMember(params, "item");
        if (!item) return {};
        return itemEvents(*item, method == QLatin1String("item/completed"), codex::text(params, "turnId"), now);
    }
    if (method == QLatin1String("turn/started")) {
        const auto turn = codex::objectMember(params, "turn");
        currentTurnID = turn ? codex::text(*turn, "id") : std::nullopt;
        reportedFailure.reset();
        return agentChatEvents(E::TurnStarted{});
    }
    if (method == QLatin1String("turn/plan/updated")) {
        const auto plan = codex::objectArrayMember(params, "plan");
        if (!plan) return {};
        const auto turnID = codex::text(params, "turnId");
        return agentChatEvents(E::PlanUpdated{turnID ? turnID : currentTurnID, codex::planEntries(*plan)});
    }
    if (method == QLatin1String("thread/tokenUsage/updated")) {
        const auto report = codex::objectMember(params, "tokenUsage");
        if (!report) return {};
        return agentChatEvents(E::Usage{codex::tokenUsage(*report, contextWindow)});
    }
    if (method == QLatin1String("account/rateLimits/updated")) {
        const auto limits = codex::objectMember(params, "rateLimits");
        const auto primary = limits ? codex::objectMember(*limits, "primary") : std::nullopt;
        const auto usedPercent = primary ? codex::number(*primary, "usedPercent") : std::nullopt;
        if (!usedPercent) return {};
        return agentChatEvents(E::Usage{codex::rateLimitUsage(*primary, *usedPercent)});
    }
    if (method == QLatin1String("warning") || method == QLatin1String("configWarning")) {
        // A warning carries "message"; a configuration warning a "summary" and maybe "details".
        std::optional<QString> warning =
            codex::text(params, method == QLatin1String("warning") ? "message" : "summary");
        if (!warning || warning->trimmed().isEmpty()) return {};
        if (const auto details = codex::text(params, "details"); details && !details->trimmed().isEmpty())
            *warning += u'\n' + *details;
        if (shownWarnings.contains(*warning)) return {};
        shownWarnings.append(*warning);
        return agentChatEvents(E::Notice{*warning});
    }
    if (method == QLatin1String("error")) {
        const auto error = codex::objectMember(params, "error");
        const QString message = (error ? codex::text(*error, "message") : std::nullopt)
                                    .value_or(QStringLiteral("Codex reported an error."));
        const auto willRetry = params.value(QLatin1String("willRetry"));
        if (willRetry.isBool() && willRetry.toBool())
            return agentChatEvents(E::Activity{AgentChatActivity::of(AgentChatActivity::Kind::reconnecting)},
                                   E::Notice{QStringLiteral("Codex is retrying: ") + message});
        reportedFailure = message;
        return agentChatEvents(E::Failure{message});
    }
    if (method == QLatin1String("turn/completed")) {
        const auto turn = codex::objectMember(params, "turn");
        const QString turnStatus =
            (turn ? codex::text(*turn, "status") : std::nullopt).value_or(QStringLiteral("completed"));
        QList<AgentChatEvent> result;
        if (turn && turnStatus == QLatin1String("failed"))
            if (const auto error = codex::objectMember(*turn, "error"))
                if (const auto message = codex::text(*error, "message"); message && message != reportedFailure)
                    result.append(E::Failure{*message});
        result.append(
            E::TurnCompleted{turnStatus == QLatin1String("interrupted") ? QStringLiteral("cancelled") : turnStatus});
        currentTurnID.reset();
        reportedFailure.reset();
        return result;
    }
    return {};
}

template <class Object>
QList<AgentChatEvent> CodexAppServerParser::commandEvents(const Object& item, const QString& id, const QString& turn,
                                                          bool completed, AgentChatTimestamp now) {
    const auto started = [&](AgentToolCall call) -> QList<AgentChatEvent> {
        return agentChatEvents(E::ToolCallStarted{turn, std::move(call)});
    };
    QString title = displayCommand(codex::text(item, "command").value_or(QStringLiteral("command")));
    if (m_keepsTitles) commandTitles.insert(id, title);
    if (!completed)
        return started(codex::toolCall(id, AgentToolKind::command, std::move(title), QStringLiteral("Codex shell"),
                                       AgentToolCallStatus::running, now));
    const AgentToolCallStatus finalStatus =
        codex::status(item.value(QLatin1String("status")), codex::integer(item, "exitCode"));
    auto output = codex::text(item, "aggregatedOutput");
    if (auto streamed = streamedOutput.take(id); !output && !streamed.isEmpty()) output = std::move(streamed);
    return agentChatEvents(
        E::ToolCallStarted{turn, codex::toolCall(id, AgentToolKind::command, std::move(title),
                                                 QStringLiteral("Codex shell"), finalStatus, now)},
        E::ToolCallUpdated{
            .id = id,
            .status = finalStatus,
            .output = output ? std::optional(codex::firstCharacters(*output, commandOutputLimit)) : std::nullopt,
            .appendOutput = false,
            .diff = std::nullopt,
            .title = std::nullopt,
            .finishedAt = std::nullopt});
}

template <class Object>
AgentToolCall CodexAppServerParser::fileChangeCall(const Object& item, const QString& id, bool completed,
                                                   AgentChatTimestamp now) {
    const QList<Object> changes = codex::objects(item, "changes");
    QStringList paths;
    QString title;
    // Each change's path and diff: the call's diff is written in one piece once their sizes
    // are known, as the diffs are most of what a change carries.
    QVarLengthArray<std::pair<qsizetype, QString>, 4> diffs;
    for (const auto& change : changes) {
        auto path = codex::text(change, "path");
        if (!path) continue;
        if (!paths.isEmpty()) title += QLatin1StringView(", ");
        title += codex::lastPathComponent(*path);
        if (auto diff = codex::text(change, "diff")) diffs.append({paths.size(), std::move(*diff)});
        paths.append(std::move(*path));
    }
    if (paths.isEmpty()) title = QStringLiteral("File changes");
    if (m_keepsTitles) commandTitles.insert(id, title);
    QString detail =
        QString::number(changes.size()) + (changes.size() == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
    AgentToolCall call = codex::toolCall(
        id, AgentToolKind::edit, std::move(title), std::move(detail),
        completed ? codex::status(item.value(QLatin1String("status")), std::nullopt) : AgentToolCallStatus::running,
        now);
    if (!diffs.isEmpty()) {
        qsizetype size = diffs.size() - 1;
        for (const auto& [at, diff] : diffs) size += 5 + paths[at].size() + diff.size();
        QString joined;
        joined.reserve(size);
        for (const auto& [at, diff] : diffs) {
            if (!joined.isEmpty()) joined += u'\n';
            joined += QLatin1StringView("--- ");
            joined += paths[at];
            joined += u'\n';
            joined += diff;
        }
        call.diff = std::move(joined);
    }
    call.locations = std::move(paths);
    if (completed) {
        if (const auto streamed = streamedOutput.take(id); !streamed.isEmpty())
            call.output = codex::firstCharacters(streamed, commandOutputLimit);
    }
    return call;
}

template <class Object>
QList<AgentChatEvent> CodexAppServerParser::itemEvents(const Object& item, bool completed,
                                                       std::optional<QString> turnID, AgentChatTimestamp now) {
    const auto id = codex::text(item, "id");
    const auto type = item.value(QLatin1String("type"));
    if (!id || !codex::holdsText(type)) return {};
    const QString turn = turnID ? std::move(*turnID) : currentTurnID.value_or(codex::kDefaultTurn);
    const auto started = [&](AgentToolCall call) -> QList<AgentChatEvent> {
        return agentChatEvents(E::ToolCallStarted{turn, std::move(call)});
    };

    if (P::equals(type, QLatin1String("userMessage"))) {
        if (!completed || !includesUserMessages) return {};
        QStringList texts;
        for (const auto& part : codex::objects(item, "content"))
            if (codex::text(part, "type") == QLatin1String("text"))
                if (const auto partText = codex::stringMember(part, "text")) texts.append(*partText);
        const QString body = codex::joined(texts, u'\n');
        if (body.isEmpty()) return {};
        return agentChatEvents(E::UserMessage{*id, body, {}});
    }
    if (P::equals(type, QLatin1String("agentMessage")) || P::equals(type, QLatin1String("plan"))) {
        if (!completed) return {};
        const auto body = codex::text(item, "text");
        if (!body || body->isEmpty()) return {};
        return agentChatEvents(E::AssistantText{turn, *id, *body});
    }
    if (P::equals(type, QLatin1String("reasoning"))) {
        if (!completed) return agentChatEvents(E::Activity{AgentChatActivity::of(AgentChatActivity::Kind::thinking)});
        QStringList parts = codex::stringArrayMember(item, "summary").value_or(QStringList());
        if (parts.isEmpty()) parts = codex::stringArrayMember(item, "content").value_or(QStringList());
        const QString blockID = *id + QStringLiteral(".reasoning");
        const QString body = codex::joined(parts, u'\n');
        QList<AgentChatEvent> result;
        if (!body.isEmpty()) result.append(E::ThinkingText{turn, blockID, body});
        result.append(E::ThinkingCompleted{turn, blockID});
        return result;
    }
    if (P::equals(type, QLatin1String("commandExecution"))) return commandEvents(item, *id, turn, completed, now);
    if (P::equals(type, QLatin1String("fileChange"))) return started(fileChangeCall(item, *id, completed, now));
    if (P::equals(type, QLatin1String("mcpToolCall"))) {
        const QString title = codex::text(item, "server").value_or(QStringLiteral("mcp")) + QStringLiteral(" \u00B7 ") +
                              codex::text(item, "tool").value_or(QStringLiteral("tool"));
        AgentToolCall call = codex::toolCall(
            *id, AgentToolKind::mcp, title,
            P::compactJSON(codex::qtValue(item.value(QLatin1String("arguments"))), argumentsLimit),
            completed ? codex::status(item.value(QLatin1String("status")), std::nullopt) : AgentToolCallStatus::running,
            now);
        call.output = codex::mcpOutput(item);
        return started(std::move(call));
    }
    if (P::equals(type, QLatin1String("webSearch")))
        return started(codex::toolCall(*id, AgentToolKind::web,
                                       codex::text(item, "query").value_or(QStringLiteral("Web search")),
                                       QStringLiteral("Web search"),
                                       completed ? AgentToolCallStatus::succeeded : AgentToolCallStatus::running, now));
    if (P::equals(type, QLatin1String("dynamicToolCall"))) {
        const auto success = item.value(QLatin1String("success"));
        AgentToolCallStatus callStatus = AgentToolCallStatus::running;
        if (completed)
            callStatus =
                success.isBool() && !success.toBool() ? AgentToolCallStatus::failed : AgentToolCallStatus::succeeded;
        return started(codex::toolCall(
            *id, AgentToolKind::other, codex::text(item, "tool").value_or(QStringLiteral("Tool")),
            P::compactJSON(codex::qtValue(item.value(QLatin1String("arguments"))), argumentsLimit), callStatus, now));
    }
    if (P::equals(type, QLatin1String("imageView")))
        return started(codex::toolCall(*id, AgentToolKind::read,
                                       codex::text(item, "path").value_or(QStringLiteral("Image")),
                                       QStringLiteral("Viewed image"), AgentToolCallStatus::succeeded, now));
    if (P::equals(type, QLatin1String("contextCompaction"))) {
        if (!completed) return {};
        return agentChatEvents(E::Notice{QStringLiteral("Codex compacted the conversation context.")});
    }
    if (P::equals(type, QLatin1String("collabAgentToolCall"))) {
        QList<AgentSubagent> agents = codex::collabAgents(codex::qtObject(item));
        if (agents.isEmpty()) return {};
        return agentChatEvents(E::SubagentsUpdated{turn, std::move(agents)});
    }
    if (P::equals(type, QLatin1String("subAgentActivity"))) {
        const auto agentID = codex::text(item, "agentThreadId");
        if (!agentID) return {};
        return {
            E::SubagentsUpdated{turn,
                                {AgentSubagent{.id = *agentID,
                                               .path = codex::text(item, "agentPath"),
                                               .task = std::nullopt,
                                               .model = std::nullopt,
                                               .message = std::nullopt,
                                               .status = codex::subagentActivityStatus(codex::text(item, "kind"))}}}};
    }
    return {};
}

std::optional<AgentPermissionRequest> CodexAppServerParser::permissionRequest(const QString& method,
                                                                              const QString& requestID,
                                                                              const QJsonObject& params,
                                                                              AgentChatTimestamp now) const {
    return approvalRequest(method, requestID, params, now);
}

std::optional<AgentPermissionRequest> CodexAppServerParser::permissionRequest(const QString& method,
                                                                              const QString& requestID,
                                                                              const AgentChatJsonObject& params,
                                                                              AgentChatTimestamp now) const {
    return approvalRequest(method, requestID, params, now);
}

template <class Object>
std::optional<AgentPermissionRequest> CodexAppServerParser::approvalRequest(const QString& method,
                                                                            const QString& requestID,
                                                                            const Object& params,
                                                                            AgentChatTimestamp now) const {
    const auto itemID = codex::text(params, "itemId");
    const auto storedTitle = [&]() -> std::optional<QString> {
        if (!itemID) return std::nullopt;
        const auto found = commandTitles.constFind(*itemID);
        if (found == commandTitles.cend()) return std::nullopt;
        return *found;
    };
    AgentPermissionRequest request{.id = requestID,
                                   .title = {},
                                   .detail = std::nullopt,
                                   .description = std::nullopt,
                                   .options = {},
                                   .toolCallID = itemID,
                                   .requestedAt = now,
                                   .resolution = std::nullopt,
                                   .resolvedAt = std::nullopt};
    if (method == QLatin1String("item/commandExecution/requestApproval")) {
        request.title = QStringLiteral("Run command");
        if (auto command = codex::text(params, "command"))
            request.detail = displayCommand(std::move(*command));
        else if (const auto words = codex::stringArrayMember(params, "command"))
            request.detail = displayCommand(words->join(u' '));
        else
            request.detail = storedTitle();
        request.description = codex::text(params, "reason");
        request.options = codex::threeOptions();
        return request;
    }
    if (method == QLatin1String("item/fileChange/requestApproval")) {
        request.title = QStringLiteral("Apply file changes");
        request.detail = storedTitle();
        // The root is what an allow widens write access to: it is shown above any reason,
        // which is the agent's own account and may say otherwise.
        QStringList lines;
        if (const auto root = codex::text(params, "grantRoot"); root && !root->isEmpty())
            lines.append(QStringLiteral("Write access under ") + *root);
        if (const auto reason = codex::text(params, "reason"); reason && !reason->isEmpty()) lines.append(*reason);
        if (!lines.isEmpty()) request.description = lines.join(u'\n');
        request.options = codex::threeOptions();
        return request;
    }
    if (method == QLatin1String("item/permissions/requestApproval")) {
        request.title = QStringLiteral("Grant additional permissions");
        request.detail = codex::text(params, "reason");
        // The grant is what an allow approves: never cut.
        request.description = P::compactJSON(codex::qtValue(params.value(QLatin1String("permissions"))),
                                             std::numeric_limits<qsizetype>::max());
        request.options = codex::twoOptions();
        return request;
    }
    return std::nullopt;
}

QList<AgentChatEvent> CodexAppServerParser::hydrationEvents(const QJsonObject& thread, AgentChatTimestamp now) {
    Hydration hydration(now);
    hydration.addThread(thread);
    return std::move(hydration).events();
}

CodexAppServerParser::Hydration::Hydration(AgentChatTimestamp now) : m_now(now) {
    m_parser.includesUserMessages = true;
    m_parser.m_keepsTitles = false;
}

void CodexAppServerParser::Hydration::addPage(const QJsonObject& page) { addTurns(page, "data"); }

void CodexAppServerParser::Hydration::addPage(const AgentChatJsonObject& page) { addTurns(page, "data"); }

void CodexAppServerParser::Hydration::addThread(const QJsonObject& thread) { addTurns(thread, "turns"); }

template <class Object>
void CodexAppServerParser::Hydration::addTurns(const Object& holder, const char* key) {
    for (const Object& turn : codex::objects(holder, key)) {
        const QString turnID = codex::stringOrNumber(turn.value(QLatin1String("id")))
                                   .value_or(QStringLiteral("codex-turn-") + QString::number(m_events.size()));
        for (const Object& item : codex::objects(turn, "items"))
            m_events.append(m_parser.itemEvents(item, true, turnID, m_now));
    }
}

QList<AgentChatEvent> CodexAppServerParser::Hydration::events() const& {
    QList<AgentChatEvent> events = m_events;
    events.append(E::TurnCompleted{QStringLiteral("hydrated")});
    return events;
}

QList<AgentChatEvent> CodexAppServerParser::Hydration::events() && {
    QList<AgentChatEvent> events = std::move(m_events);
    events.append(E::TurnCompleted{QStringLiteral("hydrated")});
    return events;
}

QString CodexAppServerParser::displayCommand(QString command) {
    static constexpr std::array<QLatin1StringView, 6> prefixes{
        QLatin1StringView("/bin/zsh -lc "), QLatin1StringView("/bin/bash -lc "), QLatin1StringView("zsh -lc "),
        QLatin1StringView("bash -lc "),     QLatin1StringView("/bin/zsh -c "),   QLatin1StringView("/bin/bash -c ")};
    for (const QLatin1StringView prefix : prefixes) {
        if (!command.startsWith(prefix)) continue;
        // The wrapper is cut off in place: a text no one else holds loses its ends without
        // a copy, as Qt moves the start of its own text rather than the text.
        const QStringView rest = QStringView(command).sliced(prefix.size());
        if (rest.size() > 1 && rest.startsWith(u'\'') && rest.endsWith(u'\'')) {
            // A quote inside is written '\'': without a backslash there is none to undo.
            const bool escaped = rest.sliced(1, rest.size() - 2).contains(u'\\');
            command.chop(1);
            command.remove(0, prefix.size() + 1);
            if (escaped) command.replace(QStringLiteral("'\\''"), QStringLiteral("'"));
            return command;
        }
        command.remove(0, prefix.size());
        return command;
    }
    return command;
}

}  // namespace qm
