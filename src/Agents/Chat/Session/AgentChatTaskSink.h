#pragma once

#include <QString>
#include <QUuid>

#include "Agents/Chat/Transcript/AgentChatStatus.h"
#include "Agents/Kinds/AgentKind.h"

namespace qm {

// Where a chat session reports its messages and turns, so they count as the agents' tasks;
// the container's task registry takes them. Main thread only.
class AgentChatTaskSink {
public:
    // What the sink reads of a native chat session when it records a message.
    struct ChatSessionInfo {
        QUuid id;
        AgentKind agent = AgentKind::shell;
        QString title;
        // The transcript's status; a steer into a turn that waits for approval waits too.
        AgentChatStatus status;
    };

    virtual ~AgentChatTaskSink() = default;

    // A native chat sent a new message: supersedes the chat's open tasks.
    virtual QUuid recordChatDelivery(const ChatSessionInfo& chat, const QString& promptSummary) = 0;
    // A message joined the chat's running turn: continues the turn in a new task.
    virtual QUuid recordChatSteer(const ChatSessionInfo& chat, const QString& promptSummary) = 0;
    virtual void chatTurnStarted(const QUuid& sessionID) = 0;
    // `reason` is stored as the tasks' transition reason.
    virtual void chatTurnFinished(const QUuid& sessionID, bool failed, const QString& reason) = 0;
    virtual void chatNeedsUser(const QUuid& sessionID, const QString& message) = 0;
    virtual void chatAttentionCleared(const QUuid& sessionID) = 0;

protected:
    AgentChatTaskSink() = default;
    AgentChatTaskSink(const AgentChatTaskSink&) = default;
    AgentChatTaskSink& operator=(const AgentChatTaskSink&) = default;
};

}  // namespace qm
