#include "Terminal/Sessions/TerminalConversationBinder.h"

#include <QPointer>

#include "Terminal/Sessions/TerminalLiveConversationDiscovery.h"

namespace qm {

TerminalConversationBinder::TerminalConversationBinder(Context context, std::optional<QString> conversationID,
                                                       QObject* parent)
    : QObject(parent), m_context(std::move(context)), m_conversationID(std::move(conversationID)) {}

void TerminalConversationBinder::setConversationID(const std::optional<QString>& conversationID) {
    if (m_conversationID == conversationID) return;
    m_conversationID = conversationID;
    Q_EMIT conversationIDChanged();
}

void TerminalConversationBinder::discoverIfNeeded(bool force) {
    const Nanoseconds now = m_context.clock->uptime();
    const Child child = m_context.currentChild();
    if (!TerminalLiveConversationDiscovery::shouldStart({
            .agent = m_context.agent,
            .isRunning = child.isRunning,
            .inFlight = m_discoveryInFlight,
            .force = force,
            .lastStartedAt = m_lastDiscoveryAt,
            .now = now,
            .processID = child.processID,
        })) {
        return;
    }
    m_discoveryInFlight = true;
    m_lastDiscoveryAt = now;
    runDiscovery(QPointer<TerminalConversationBinder>(this), child, m_context.search, m_context.agent,
                 m_context.directory);
}

QCoro::Task<> TerminalConversationBinder::runDiscovery(QPointer<TerminalConversationBinder> self, Child asked,
                                                       Search search, AgentKind agent, QString directory) {
    auto pending = search(agent, asked.processID, directory);
    const std::optional<QString> found = co_await pending;
    if (self) self->finishDiscovery(asked, found);
}

void TerminalConversationBinder::finishDiscovery(const Child& asked, const std::optional<QString>& found) {
    m_discoveryInFlight = false;
    m_lastDiscoveryAt = m_context.clock->uptime();
    // A stop, relaunch or restart meanwhile makes the answer someone else's.
    const Child child = m_context.currentChild();
    if (!child.isRunning || child.launchGeneration != asked.launchGeneration || child.processID != asked.processID ||
        !found) {
        return;
    }
    if (m_conversationID && m_conversationID->compare(*found, Qt::CaseInsensitive) == 0) return;

    const QUuid& id = m_context.sessionID;
    setConversationID(*found);
    if (m_context.adoptConversation) m_context.adoptConversation(*found);

    using TerminalLiveConversationDiscovery::ChatContinuityRebinding;
    const auto continuity = m_context.chatContinuityConversationId ? m_context.chatContinuityConversationId(id)
                                                                   : std::optional<std::optional<QString>>();
    switch (TerminalLiveConversationDiscovery::chatContinuityRebinding(continuity, *found)) {
    case ChatContinuityRebinding::none:
    case ChatContinuityRebinding::unchanged: break;
    case ChatContinuityRebinding::adopt:
        if (m_context.rebindChatContinuity) m_context.rebindChatContinuity(id, *found, std::nullopt);
        break;
    case ChatContinuityRebinding::rebindPausingQueue:
        if (m_context.rebindChatContinuity) m_context.rebindChatContinuity(id, *found, QUuid::createUuid());
        break;
    }
    if (m_context.scheduleContinuityPersistence) m_context.scheduleContinuityPersistence(id);
}

}  // namespace qm
