// Switching agent cards between their terminal and their native chat.
#include "Canvas/Store/CanvasStore.h"

#include "Terminal/Sessions/TerminalSession.h"

namespace qm {

void CanvasStore::setPresentation(const QUuid& nodeID, TerminalPresentationMode mode,
                                  const std::optional<QString>& conversationID, bool startsNewConversation) {
    (void)nodeID;
    (void)mode;
    (void)conversationID;
    (void)startsNewConversation;
}

std::optional<QString> CanvasStore::presentationDeferral(const QUuid& nodeID,
                                                         std::optional<TerminalPresentationMode> mode) const {
    (void)nodeID;
    (void)mode;
    return std::nullopt;
}

std::optional<QString> CanvasStore::presentationBlockReason(const QUuid& nodeID, TerminalPresentationMode mode,
                                                            bool hasExplicitConversation) const {
    (void)mode;
    (void)hasExplicitConversation;
    if (!terminalSession(nodeID)) return QStringLiteral("Restore this agent before changing presentation.");
    return std::nullopt;
}

std::optional<TerminalPresentationMode> CanvasStore::pendingPresentation(const QUuid& nodeID) const {
    const auto found = m_pendingPresentationSwitches.constFind(nodeID);
    if (found == m_pendingPresentationSwitches.constEnd()) return std::nullopt;
    return found->mode;
}

void CanvasStore::clearConversationChoiceRequest(const QUuid& nodeID) {
    if (m_conversationChoiceRequests.remove(nodeID)) Q_EMIT conversationChoiceRequestsChanged();
}

int CanvasStore::sameProviderFolderCount(AgentKind agent, const QString& directory,
                                         const std::optional<QUuid>& excludingNode) const {
    (void)agent;
    (void)directory;
    (void)excludingNode;
    return 0;
}

bool CanvasStore::startsUnboundConversation(const TerminalSession& session) {
    (void)session;
    return false;
}

QString CanvasStore::folderKey(const QString& path) { return path; }

void CanvasStore::deferPresentation(const QUuid& nodeID, const PendingPresentationSwitch& pending,
                                    const QString& reason) {
    (void)nodeID;
    (void)pending;
    (void)reason;
}

void CanvasStore::performPresentationSwitch(const QUuid& nodeID, TerminalPresentationMode mode,
                                            const std::optional<QString>& conversationID, bool startsNewConversation) {
    (void)nodeID;
    (void)mode;
    (void)conversationID;
    (void)startsNewConversation;
}

void CanvasStore::dropPendingPresentationSwitch(const QUuid& nodeID) { (void)nodeID; }

}  // namespace qm
