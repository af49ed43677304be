#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <QList>
#include <QString>

#include "Agents/Chat/Session/AgentChatAttachment.h"
#include "Agents/Chat/Session/AgentChatQuestionRequest.h"
#include "Agents/Chat/Transcript/AgentChatActivity.h"
#include "Agents/Chat/Transcript/AgentChatBlock.h"
#include "Agents/Chat/Transcript/AgentChatTime.h"
#include "Agents/Chat/Transcript/AgentChatUsage.h"

namespace qm {

// The only way to change a transcript: one case per thing an agent or the session reports.
// Where a message id is absent the event goes to the streaming assistant message or a new one.
struct AgentChatEvent {
    struct QuestionRequested {
        AgentChatQuestionRequest request;
        friend bool operator==(const QuestionRequested&, const QuestionRequested&) = default;
    };
    struct QuestionResolved {
        QString id;
        friend bool operator==(const QuestionResolved&, const QuestionResolved&) = default;
    };
    struct SessionStarted {
        std::optional<QString> conversationID;
        std::optional<QString> model;
        friend bool operator==(const SessionStarted&, const SessionStarted&) = default;
    };
    struct UserMessage {
        QString id;
        QString text;
        QList<AgentChatAttachment> attachments;
        friend bool operator==(const UserMessage&, const UserMessage&) = default;
    };
    struct AssistantTextDelta {
        QString messageID;
        QString blockID;
        QString text;
        friend bool operator==(const AssistantTextDelta&, const AssistantTextDelta&) = default;
    };
    struct AssistantText {
        QString messageID;
        QString blockID;
        QString text;
        friend bool operator==(const AssistantText&, const AssistantText&) = default;
    };
    struct ThinkingDelta {
        QString messageID;
        QString blockID;
        QString text;
        friend bool operator==(const ThinkingDelta&, const ThinkingDelta&) = default;
    };
    struct ThinkingText {
        QString messageID;
        QString blockID;
        QString text;
        friend bool operator==(const ThinkingText&, const ThinkingText&) = default;
    };
    struct ThinkingCompleted {
        QString messageID;
        QString blockID;
        friend bool operator==(const ThinkingCompleted&, const ThinkingCompleted&) = default;
    };
    struct Activity {
        AgentChatActivity activity;
        friend bool operator==(const Activity&, const Activity&) = default;
    };
    struct ToolCallStarted {
        std::optional<QString> messageID;
        AgentToolCall call;
        friend bool operator==(const ToolCallStarted&, const ToolCallStarted&) = default;
    };
    // Absent fields leave the call unchanged; `appendOutput` extends rather than replaces.
    struct ToolCallUpdated {
        QString id;
        std::optional<AgentToolCallStatus> status;
        std::optional<QString> output;
        bool appendOutput = false;
        std::optional<QString> diff;
        std::optional<QString> title;
        std::optional<AgentChatTimestamp> finishedAt;
        friend bool operator==(const ToolCallUpdated&, const ToolCallUpdated&) = default;
    };
    struct PermissionRequested {
        std::optional<QString> messageID;
        AgentPermissionRequest request;
        friend bool operator==(const PermissionRequested&, const PermissionRequested&) = default;
    };
    struct PermissionResolved {
        QString requestID;
        QString resolution;
        friend bool operator==(const PermissionResolved&, const PermissionResolved&) = default;
    };
    struct PlanUpdated {
        std::optional<QString> messageID;
        QList<AgentPlanEntry> entries;
        friend bool operator==(const PlanUpdated&, const PlanUpdated&) = default;
    };
    // News about some sub-agents, not necessarily all.
    struct SubagentsUpdated {
        std::optional<QString> messageID;
        QList<AgentSubagent> agents;
        friend bool operator==(const SubagentsUpdated&, const SubagentsUpdated&) = default;
    };
    struct Usage {
        AgentChatUsage usage;
        friend bool operator==(const Usage&, const Usage&) = default;
    };
    // "cancelled" and "interrupted" mean the turn was stopped before it finished.
    struct TurnCompleted {
        std::optional<QString> stopReason;
        friend bool operator==(const TurnCompleted&, const TurnCompleted&) = default;
    };
    struct ModelChanged {
        std::optional<QString> model;
        friend bool operator==(const ModelChanged&, const ModelChanged&) = default;
    };
    struct PermissionModeChanged {
        QString mode;
        friend bool operator==(const PermissionModeChanged&, const PermissionModeChanged&) = default;
    };
    struct Notice {
        QString text;
        friend bool operator==(const Notice&, const Notice&) = default;
    };
    struct Failure {
        QString message;
        friend bool operator==(const Failure&, const Failure&) = default;
    };
    struct Exited {
        std::optional<std::int32_t> code;
        friend bool operator==(const Exited&, const Exited&) = default;
    };
    struct TurnStarted {
        friend bool operator==(const TurnStarted&, const TurnStarted&) = default;
    };

    using Value =
        std::variant<QuestionRequested, QuestionResolved, SessionStarted, UserMessage, AssistantTextDelta,
                     AssistantText, ThinkingDelta, ThinkingText, ThinkingCompleted, Activity, ToolCallStarted,
                     ToolCallUpdated, PermissionRequested, PermissionResolved, PlanUpdated, SubagentsUpdated, Usage,
                     TurnCompleted, ModelChanged, PermissionModeChanged, Notice, Failure, Exited, TurnStarted>;

    Value value;

    // Only the cases convert: anything else (a coroutine handle compared with null in a
    // task of events) must not find this constructor.
    template <typename Case>
    requires(!std::is_same_v<std::remove_cvref_t<Case>, AgentChatEvent> && std::is_constructible_v<Value, Case>)
        AgentChatEvent(Case event)
        : value(std::move(event)) {}

    template <typename Case>
    const Case* as() const {
        return std::get_if<Case>(&value);
    }

    friend bool operator==(const AgentChatEvent&, const AgentChatEvent&) = default;
};

// The events given, moved into a list: a braced list copies each of its elements.
template <typename... Cases>
QList<AgentChatEvent> agentChatEvents(Cases&&... events) {
    QList<AgentChatEvent> list;
    list.reserve(qsizetype(sizeof...(events)));
    (list.emplaceBack(std::forward<Cases>(events)), ...);
    return list;
}

}  // namespace qm
