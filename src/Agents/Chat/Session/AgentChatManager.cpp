#include "Agents/Chat/Session/AgentChatManager.h"

namespace qm {

AgentChatManager::AgentChatManager(AgentChatServices services, QObject* parent)
    : QObject(parent), services(std::move(services)) {}

AgentChatManager::~AgentChatManager() { closeAll(); }

int AgentChatManager::runningCount() const {
    int count = 0;
    for (const AgentChatSession* session : m_sessions) count += session->isRunning() ? 1 : 0;
    return count;
}

AgentChatSession* AgentChatManager::makeSession(const AgentChatSessionSettings& settings) {
    AgentChatSession* session = sessionFactory ? sessionFactory(settings) : nullptr;
    if (!session) session = new AgentChatSession(settings, services);
    insert(session);
    return session;
}

void AgentChatManager::insert(AgentChatSession* session) {
    if (m_sessions.value(session->id()) == session) return;
    close(session->id());
    session->setParent(this);
    m_sessions.insert(session->id(), session);
    Q_EMIT sessionsChanged();
}

void AgentChatManager::close(const QUuid& id) {
    AgentChatSession* session = m_sessions.take(id);
    if (!session) return;
    // The canvas stops saving what a closing session still changes.
    QObject::disconnect(session, &AgentChatSession::continuityChanged, nullptr, nullptr);
    QObject::disconnect(session, &AgentChatSession::draftHandedOff, nullptr, nullptr);
    session->stop();
    // A task of the session may still be on the stack; let it unwind first.
    session->deleteLater();
    Q_EMIT sessionsChanged();
}

void AgentChatManager::closeAll() {
    const QList<QUuid> ids = m_sessions.keys();
    for (const QUuid& id : ids) close(id);
}

}  // namespace qm
