#pragma once

#include <optional>

#include <QHash>
#include <QList>
#include <QString>

#include "Agents/Chat/Session/AgentChatQuestionRequest.h"
#include "Agents/Chat/Transcript/AgentChatActivity.h"
#include "Agents/Chat/Transcript/AgentChatEvent.h"
#include "Agents/Chat/Transcript/AgentChatMessage.h"
#include "Agents/Chat/Transcript/AgentChatMessageList.h"
#include "Agents/Chat/Transcript/AgentChatStatus.h"
#include "Agents/Chat/Transcript/AgentChatTime.h"
#include "Agents/Chat/Transcript/AgentChatUsage.h"

namespace qm {

// The whole conversation of one native chat card, a plain value. Only `apply` changes it;
// the result depends on the transcript, the event and `now` alone.
struct AgentChatTranscript {
    // Oldest first; appended and edited, never removed.
    AgentChatMessageList messages;
    AgentChatUsage usage;
    AgentChatStatus status;
    // The structured questions the agent waits on, oldest first.
    QList<AgentChatQuestionRequest> pendingQuestions;
    // The conversation the agent reported; none until it reported one.
    std::optional<QString> conversationID;
    std::optional<QString> model;
    std::optional<QString> permissionMode;
    std::optional<QString> lastStopReason;
    // The last failure text, or the exit line of the process.
    std::optional<QString> lastError;
    // The next four are for the running turn only.
    std::optional<AgentChatActivity> activity;
    std::optional<AgentChatTimestamp> turnStartedAt;
    std::optional<AgentChatTimestamp> lastProgressAt;
    // Agent message id to the continuation message made for it after a user message.
    QHash<QString, QString> continuedMessageIDs;

    // The permission requests not yet answered, oldest message first.
    QList<AgentPermissionRequest> pendingPermissions() const;

    void apply(const AgentChatEvent& event, AgentChatTimestamp now);
    // Puts each answered request of `answers` back at the end of the message holding its
    // tool call, in the order given, unless the transcript holds no such call or holds the
    // request already. True when it put one back.
    bool restoreAnswers(const QList<AgentPermissionRequest>& answers);

    // Summaries for speech, tools and cards (AgentChatTranscriptSummaries.cpp). Pure reads;
    // counts are in user-perceived characters.

    // The last 8 messages as labelled lines ("You: ", "Agent: ", "Note: ", bracketed tool
    // calls, permission requests and sub-agents), cut to their last `maximumCharacters`
    // characters. A negative bound gives the empty text.
    QString tail(qsizetype maximumCharacters) const;
    // The texts of the newest user message, trimmed and cut to 600 characters; none when it
    // has no text (an earlier message is not consulted).
    std::optional<QString> currentTaskDescription() const;
    // The plain text of the newest agent message that has any.
    std::optional<QString> latestAssistantText() const;
    // Since the newest user message: the in-progress plan entry, else the open tool call,
    // each cut to 300 characters; else the activity's detail.
    std::optional<QString> currentProgressDetail() const;
    // The agents of the newest sub-agent roster; empty without one.
    QList<AgentSubagent> subagents() const;

    friend bool operator==(const AgentChatTranscript&, const AgentChatTranscript&) = default;

private:
    void bookkeep(const AgentChatEvent& event, AgentChatTimestamp now);
    void finishStreamingAssistant();
    qsizetype assistantMessageIndex(const std::optional<QString>& id, const std::optional<QString>& blockID,
                                    AgentChatTimestamp now);
    void closeThinking(qsizetype message, AgentChatTimestamp now);
    void appendText(qsizetype message, const QString& blockID, const QString& text, bool thinking,
                    AgentChatTimestamp now);
    void settleToolActivity();
    static QList<AgentSubagent> mergeSubagents(QList<AgentSubagent> existing, const QList<AgentSubagent>& updates);
    void settleUnverifiedTools(AgentChatTimestamp now);
    void closeAllThinking(AgentChatTimestamp now);
    void returnToWorkingWhenAnswered();
};

}  // namespace qm
