#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include <QList>
#include <QString>
#include <QStringList>

#include "Agents/Chat/Transcript/AgentChatTime.h"

namespace qm {

enum class AgentToolKind { command, edit, read, search, web, task, mcp, think, other };
// `pending` and `running` are open; the rest are terminal. `unverified`: still open when
// its turn or process ended, outcome unknown.
enum class AgentToolCallStatus { pending, running, succeeded, failed, denied, cancelled, unverified };
enum class AgentPermissionOptionKind { allowOnce, allowAlways, rejectOnce, rejectAlways };
enum class AgentPlanEntryStatus { pending, inProgress, done };
// `unknown` in an update: no news about the status.
enum class AgentSubagentStatus { pending, running, interrupted, completed, failed, stopped, unknown };

bool isOpen(AgentToolCallStatus status);
bool isAllow(AgentPermissionOptionKind kind);
bool isActive(AgentSubagentStatus status);

struct AgentToolCall {
    QString id;
    AgentToolKind kind = AgentToolKind::other;
    QString title;
    std::optional<QString> detail;
    AgentToolCallStatus status = AgentToolCallStatus::pending;
    std::optional<QString> output;
    // A unified diff of the change, for edits.
    std::optional<QString> diff;
    QStringList locations;
    AgentChatTimestamp startedAt{};
    std::optional<AgentChatTimestamp> finishedAt;

    friend bool operator==(const AgentToolCall&, const AgentToolCall&) = default;
};

struct AgentPermissionOption {
    QString id;
    QString label;
    AgentPermissionOptionKind kind = AgentPermissionOptionKind::allowOnce;
    // False when the agent named no kind we know for this answer, or offered no answers
    // and this is one of ours: the card shows it as allow once, but an automatic answer
    // must never take it for the agent's allow once.
    bool declared = true;

    friend bool operator==(const AgentPermissionOption&, const AgentPermissionOption&) = default;
};

// Pending exactly while `resolution` is absent.
struct AgentPermissionRequest {
    QString id;
    QString title;
    std::optional<QString> detail;
    std::optional<QString> description;
    QList<AgentPermissionOption> options;
    std::optional<QString> toolCallID;
    AgentChatTimestamp requestedAt{};
    std::optional<QString> resolution;
    std::optional<AgentChatTimestamp> resolvedAt;

    // What it asks to do, to follow "asking to": "edit parser.cpp", or "use Bash" for a
    // request naming only its tool.
    QString askedAction() const;

    friend bool operator==(const AgentPermissionRequest&, const AgentPermissionRequest&) = default;
};

struct AgentPlanEntry {
    QString id;
    QString text;
    AgentPlanEntryStatus status = AgentPlanEntryStatus::pending;

    friend bool operator==(const AgentPlanEntry&, const AgentPlanEntry&) = default;
};

struct AgentSubagent {
    QString id;
    // Slash-separated; its last component is the display name.
    std::optional<QString> path;
    std::optional<QString> task;
    std::optional<QString> model;
    std::optional<QString> message;
    AgentSubagentStatus status = AgentSubagentStatus::unknown;

    // The last non-empty piece of `path`, else "Sub-agent " and the id's first 8 characters.
    QString name() const;

    friend bool operator==(const AgentSubagent&, const AgentSubagent&) = default;
};

// One piece of a message; `id()` is the payload's id.
struct AgentChatBlock {
    struct Text {
        QString id;
        QString text;
        friend bool operator==(const Text&, const Text&) = default;
    };
    // Open while `finishedAt` is absent.
    struct Thinking {
        QString id;
        QString text;
        AgentChatTimestamp startedAt{};
        std::optional<AgentChatTimestamp> finishedAt;
        friend bool operator==(const Thinking&, const Thinking&) = default;
    };
    struct Plan {
        QString id;
        QList<AgentPlanEntry> entries;
        friend bool operator==(const Plan&, const Plan&) = default;
    };
    struct Subagents {
        QString id;
        QList<AgentSubagent> agents;
        friend bool operator==(const Subagents&, const Subagents&) = default;
    };

    std::variant<Text, Thinking, AgentToolCall, AgentPermissionRequest, Plan, Subagents> value;

    static AgentChatBlock text(QString id, QString text) { return {Text{std::move(id), std::move(text)}}; }
    static AgentChatBlock thinking(QString id, QString text, AgentChatTimestamp startedAt,
                                   std::optional<AgentChatTimestamp> finishedAt = std::nullopt) {
        return {Thinking{std::move(id), std::move(text), startedAt, finishedAt}};
    }
    static AgentChatBlock toolCall(AgentToolCall call) { return {std::move(call)}; }
    static AgentChatBlock permission(AgentPermissionRequest request) { return {std::move(request)}; }
    static AgentChatBlock plan(QString id, QList<AgentPlanEntry> entries) {
        return {Plan{std::move(id), std::move(entries)}};
    }
    static AgentChatBlock subagents(QString id, QList<AgentSubagent> agents) {
        return {Subagents{std::move(id), std::move(agents)}};
    }

    const QString& id() const;
    std::optional<AgentToolCall> toolCallValue() const;

    friend bool operator==(const AgentChatBlock&, const AgentChatBlock&) = default;
};

// The string values: each case's name ("inProgress", "allowAlways").
QString rawValue(AgentToolKind kind);
QString rawValue(AgentToolCallStatus status);
QString rawValue(AgentPermissionOptionKind kind);
QString rawValue(AgentPlanEntryStatus status);
QString rawValue(AgentSubagentStatus status);
// Exact case names only; none for any other text.
std::optional<AgentToolKind> agentToolKindFromRawValue(const QString& text);
std::optional<AgentToolCallStatus> agentToolCallStatusFromRawValue(const QString& text);
std::optional<AgentPermissionOptionKind> agentPermissionOptionKindFromRawValue(const QString& text);
std::optional<AgentPlanEntryStatus> agentPlanEntryStatusFromRawValue(const QString& text);
std::optional<AgentSubagentStatus> agentSubagentStatusFromRawValue(const QString& text);

}  // namespace qm
