// Moving agent cards to another conversation, and the rule saved cards relaunch by.
#include "Canvas/Store/CanvasStore.h"

#include "Terminal/ChatSession/AgentChatManager.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm {

bool CanvasStore::startNewConversation(const QUuid& nodeID) {
    (void)nodeID;
    return false;
}

bool CanvasStore::resumeConversation(const QUuid& nodeID, const QString& conversationID) {
    (void)nodeID;
    (void)conversationID;
    return false;
}

bool CanvasStore::resumeLatestConversation(const QUuid& nodeID) {
    (void)nodeID;
    return false;
}

TerminalAgentLaunchConfiguration CanvasStore::launchableRestoration(const TerminalAgentLaunchConfiguration& saved,
                                                                    AgentKind agent,
                                                                    const std::optional<QString>& directory,
                                                                    bool sharesFolderWithSameProvider) const {
    (void)agent;
    (void)directory;
    (void)sharesFolderWithSameProvider;
    return saved;
}

TerminalAgentLaunchConfiguration CanvasStore::currentLaunchConfiguration(const QUuid& nodeID,
                                                                         const TerminalSession& session) const {
    if (const AgentChatSession* chat = m_chats.session(nodeID)) return chat->launchConfiguration;
    return session.launchConfiguration();
}

void CanvasStore::applyLaunchConfiguration(const QUuid& nodeID, TerminalSession& session,
                                           const TerminalAgentLaunchConfiguration& configuration) {
    (void)nodeID;
    (void)session;
    (void)configuration;
}

}  // namespace qm
