// Rebuilding a workspace's canvas from its file, and the placeholders of agent cards
// that could not be relaunched.
#include "Canvas/Store/CanvasStore.h"

namespace qm {

QCoro::Task<QStringList> CanvasStore::restore(std::stop_token stop) {
    (void)stop;
    co_return QStringList{};
}

QCoro::Task<QStringList> CanvasStore::restoreWorkspace(QUuid workspaceID, std::stop_token stop) {
    (void)workspaceID;
    (void)stop;
    co_return QStringList{};
}

void CanvasStore::appendFailedTerminal(const StoredNode& stored, const QString& reason) {
    (void)stored;
    (void)reason;
}

bool CanvasStore::isTerminalAwaitingRestoration(const QUuid& nodeID) const {
    return m_unrestoredTerminalNodes.contains(nodeID);
}

QString CanvasStore::restorationDirectory(const QUuid& nodeID) const {
    (void)nodeID;
    return {};
}

bool CanvasStore::restorationHasExactConversation(const QUuid& nodeID) const {
    (void)nodeID;
    return false;
}

QCoro::Task<> CanvasStore::retryRestoredTerminal(QUuid nodeID, std::optional<QString> conversationID,
                                                 bool startsNewConversation,
                                                 std::optional<TerminalPresentationMode> presentation) {
    (void)nodeID;
    (void)conversationID;
    (void)startsNewConversation;
    (void)presentation;
    co_return;
}

}  // namespace qm
