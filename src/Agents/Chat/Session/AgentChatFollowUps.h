#pragma once

#include <cstdint>
#include <optional>

#include <QObject>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include "Agents/Chat/Session/AgentChatQueue.h"

namespace qm {

class AgentChatFollowUpHost;

// A chat card's queued follow-ups and their sending: which go out once the agent is
// ready, the one being sent, steering one into the running turn or next, cancelling one
// back into the composer, and pausing them all. Every change of the queue is told to the
// host, which saves it. Main thread only.
class AgentChatFollowUps final : public QObject {
    Q_OBJECT

public:
    explicit AgentChatFollowUps(AgentChatFollowUpHost& host, QObject* parent = nullptr);

    const AgentChatQueue& queue() const { return m_queue; }
    // Takes this queue as the card's, telling no one.
    void replace(AgentChatQueue queue) { m_queue = std::move(queue); }

    // An unpaused follow-up of the current conversation waits.
    bool hasWaiting() const;
    // A claimed follow-up is on its way to the agent.
    bool isDraining() const { return m_draining; }
    void stopDraining() { m_draining = false; }
    // The follow-up to send next once the interrupt it asked for lands.
    const std::optional<QString>& pendingSteerID() const { return m_pendingSteerID; }
    void forgetPendingSteer() { m_pendingSteerID.reset(); }

    // Pauses them all (the one being sent back in front).
    void pauseAll();
    // A new conversation: every follow-up queued so far is paused and belongs to the old one.
    void startNewContext();
    // Makes the follow-up the only unpaused one, first in line, when it is current.
    void prioritize(const QString& followUpID);
    // Queues a message to go out in turn; `whenReady` holds it until a start or an
    // interrupt under way ends.
    void enqueue(AgentChatQueuedFollowUp followUp, bool whenReady);
    // Queues a message for the start a send makes: it and every waiting current follow-up
    // go out once the agent runs.
    void enqueueForStart(AgentChatQueuedFollowUp followUp);
    // Takes a follow-up queued for a start that failed back out.
    std::optional<AgentChatQueuedFollowUp> withdraw(const QString& followUpID);
    // Back at the front unchanged for a later send.
    void putBack(const AgentChatQueuedFollowUp& followUp);
    // A start or interrupt ended: what was held for it goes out when the agent runs, and
    // is forgotten when it does not.
    void releaseWhenReady(bool connected);
    // Nothing is held for a start any more.
    void forgetWhenReady() { m_sendWhenReady.clear(); }

    // Claims the next follow-up and sends it once the main thread is free, when the
    // session can take one now.
    void scheduleNext();
    // Sends a queued follow-up next: into the running turn, as a new turn, or after
    // stopping a turn that takes no input. The rest of the queue stays paused.
    void steer(const QString& followUpID);
    // Takes a queued follow-up back into the composer with its attachments.
    void cancel(const QString& followUpID);

private:
    QCoro::Task<> dispatch(std::uint64_t generation, AgentChatQueuedFollowUp followUp);
    // After a send of `committed` the session no longer wanted: back in front, paused.
    void restoreStale(const AgentChatQueuedFollowUp& committed);

    AgentChatFollowUpHost& m_host;
    AgentChatQueue m_queue;
    // Follow-ups that go out once the start or interrupt under way ends.
    QSet<QString> m_sendWhenReady;
    std::optional<QString> m_pendingSteerID;
    bool m_draining = false;
};

}  // namespace qm
