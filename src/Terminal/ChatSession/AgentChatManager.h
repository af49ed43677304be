#pragma once

#include <functional>

#include <QHash>
#include <QObject>
#include <QUuid>

#include "Terminal/ChatSession/AgentChatSession.h"

namespace qm {

// The native chat sessions of agent cards, each under its card's identifier. Main
// thread only.
class AgentChatManager : public QObject {
    Q_OBJECT

public:
    using SessionFactory = std::function<AgentChatSession*(const AgentChatSessionSettings&)>;

    explicit AgentChatManager(QObject* parent = nullptr);
    ~AgentChatManager() override;

    // Makes the sessions `makeSession` returns; without one, sessions that say native
    // chat is unavailable.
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
