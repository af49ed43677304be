#pragma once

#include <functional>

#include <QHash>
#include <QObject>
#include <QUuid>

#include "Agents/Chat/Session/AgentChatSession.h"

namespace qm {

// The native chat sessions of agent cards, each under its card's identifier. Main
// thread only.
class AgentChatManager : public QObject {
    Q_OBJECT

public:
    using SessionFactory = std::function<AgentChatSession*(const AgentChatSessionSettings&)>;

    explicit AgentChatManager(AgentChatServices services = {}, QObject* parent = nullptr);
    ~AgentChatManager() override;

    // What every session `makeSession` makes is given: adapters, program lookup,
    // catalog, task registry, clock. The container sets it.
    AgentChatServices services;
    // Makes the sessions `makeSession` returns instead of real ones (tests of callers).
    SessionFactory sessionFactory;

    int runningCount() const;

    const QHash<QUuid, AgentChatSession*>& sessions() const { return m_sessions; }
    // The chat session under a card's identifier, or none.
    AgentChatSession* session(const QUuid& id) const { return m_sessions.value(id); }
    // A new, unstarted session from the factory, stored under `settings.id`.
    AgentChatSession* makeSession(const AgentChatSessionSettings& settings);
    // Takes ownership; a session already under that identifier is closed first.
    void insert(AgentChatSession* session);
    // Stops and forgets the session; an unknown identifier changes nothing.
    void close(const QUuid& id);
    void closeAll();
    // Tells the views to redraw (a session was reused).
    void notifyChanged() { Q_EMIT sessionsChanged(); }

Q_SIGNALS:
    void sessionsChanged();

private:
    QHash<QUuid, AgentChatSession*> m_sessions;
};

}  // namespace qm
