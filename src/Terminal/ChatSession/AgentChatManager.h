#pragma once

#include <QHash>
#include <QObject>
#include <QUuid>

#include "Terminal/ChatSession/AgentChatSession.h"

namespace qm {

// Stand-in until this service is built: it holds the chat sessions put in it, each
// under its card's identifier, and starts none itself. Main thread only.
class AgentChatManager : public QObject {
public:
    using QObject::QObject;
    ~AgentChatManager() override { closeAll(); }

    int runningCount() const {
        int count = 0;
        for (const AgentChatSession* session : m_sessions) count += session->isRunning ? 1 : 0;
        return count;
    }

    // The chat session under a card's identifier, or none.
    AgentChatSession* session(const QUuid& id) const { return m_sessions.value(id); }
    // Takes ownership; a session already under that identifier is closed first.
    void insert(AgentChatSession* session) {
        close(session->id);
        session->setParent(this);
        m_sessions.insert(session->id, session);
    }
    // Stops and forgets the session; an unknown identifier changes nothing.
    void close(const QUuid& id) { delete m_sessions.take(id); }
    void closeAll() {
        qDeleteAll(m_sessions);
        m_sessions.clear();
    }

private:
    QHash<QUuid, AgentChatSession*> m_sessions;
};

}  // namespace qm
