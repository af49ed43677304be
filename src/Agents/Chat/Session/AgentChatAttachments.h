#pragma once

#include <functional>

#include <QList>
#include <QString>

#include "Agents/Chat/Session/AgentChatAttachment.h"

class QUrl;

namespace qm {

// The files attached to a chat card's composer, waiting for the next message. A file
// attached while the agent cannot take it yet is queued and settled once the agent runs.
// Main thread only.
class AgentChatAttachments {
public:
    // `waitsForAgent`: the agent is starting or has exited, so a new file waits. `changed`:
    // called after each change, as the card saves its continuity per change.
    AgentChatAttachments(std::function<bool()> waitsForAgent, std::function<void()> changed);

    const QList<AgentChatAttachment>& items() const { return m_items; }
    // Takes these as the composer's, telling no one.
    void replace(QList<AgentChatAttachment> items) { m_items = std::move(items); }

    // Adds files, each path once; a missing file is attached as failed, one attached
    // while the agent waits as queued.
    void attach(const QList<QUrl>& urls);
    void remove(const QString& attachmentID);
    // After a failed send: back in front, in their order, each path once, states read anew.
    void restore(const QList<AgentChatAttachment>& attachments);
    // Once the agent runs: each queued file is attached, or failed when it is gone.
    void settlePending();
    // Empties the composer for a message; the queued files are settled in what it gets.
    QList<AgentChatAttachment> takeAll();
    // A cancelled follow-up's files, appended as they were, each path once.
    void giveBack(const QList<AgentChatAttachment>& attachments);

private:
    AgentChatAttachment::State stateOf(const QString& path) const;
    bool holds(const QString& path) const;

    std::function<bool()> m_waitsForAgent;
    std::function<void()> m_changed;
    QList<AgentChatAttachment> m_items;
};

}  // namespace qm
