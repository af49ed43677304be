// Native chat activation of agent cards.
#include "Canvas/Store/CanvasStore.h"

#include "Canvas/Store/CanvasLog.h"
#include "Terminal/ChatSession/AgentChatManager.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm {

void CanvasStore::activateChat(const QUuid& nodeID) {
    qCInfo(lcCanvas).noquote() << "event=chat_activation_unavailable node=" + nodeID.toString(QUuid::WithoutBraces);
}

bool CanvasStore::isChatPresentation(const QUuid& nodeID) const {
    const std::optional<CanvasNode> card = node(nodeID);
    return card && card->presentation == TerminalPresentationMode::tui && m_chats.session(nodeID) != nullptr;
}

void CanvasStore::deactivateChat(const QUuid& nodeID) { (void)nodeID; }

void CanvasStore::resetContinuity(TerminalSession& session, AgentChatContinuity continuity,
                                  const std::optional<QString>& conversationID) {
    continuity.queue.pauseAll();
    continuity.queue.contextID = QUuid::createUuid();
    continuity.conversationID = conversationID;
    session.setChatContinuity(std::move(continuity));
}

}  // namespace qm
