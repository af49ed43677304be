#pragma once

#include <cstdint>

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include "Agents/Chat/Session/AgentChatAttachment.h"
#include "Agents/Chat/Session/AgentChatQueuedFollowUp.h"
#include "Agents/Chat/Transcript/AgentChatStatus.h"

namespace qm {

enum class AgentChatSubmissionOutcome;

// What a steered follow-up became: sent into the running turn, back in the queue for a
// later send, or overtaken by a start or stop meanwhile.
enum class AgentChatSteerResult { steered, requeued, stale };

// What a chat card's follow-up queue asks of its session: the state it decides on and the
// sends it hands its follow-ups to. The session implements it for its own queue.
class AgentChatFollowUpHost {
public:
    virtual ~AgentChatFollowUpHost() = default;

    virtual bool isConnecting() const = 0;
    virtual bool isInterrupting() const = 0;
    virtual bool isSending() const = 0;
    // A start made an adapter and no stop let it go.
    virtual bool hasAdapter() const = 0;
    virtual AgentChatStatus::Kind status() const = 0;
    // Only grows: every start, stop and resume fallback adds one.
    virtual std::uint64_t startGeneration() const = 0;
    // A running turn can take a follow-up as input now.
    virtual bool canSteerLiveTurn() const = 0;
    // The send-next control of a queued follow-up is available.
    virtual bool canSteerQueuedFollowUp() const = 0;

    // Hands the follow-up to the running turn.
    virtual QCoro::Task<AgentChatSteerResult> steerLiveTurn(AgentChatQueuedFollowUp followUp) = 0;
    // Sends the follow-up as a new turn.
    virtual QCoro::Task<AgentChatSubmissionOutcome> deliver(QString text, QList<AgentChatAttachment> attachments,
                                                            QString messageID) = 0;
    // Asks the agent to stop its turn.
    virtual void interrupt() = 0;
    // The queue changed: the card saves its continuity.
    virtual void followUpsChanged() = 0;
    // A cancelled follow-up goes back into the composer, text and files.
    virtual void returnToComposer(const AgentChatQueuedFollowUp& followUp) = 0;
};

}  // namespace qm
