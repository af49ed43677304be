#pragma once

#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "Canvas/Store/CanvasStoredLayout.h"
#include "Core/AppShell/TerminalPresentationMode.h"
#include "Foundation/Runtime/Clock.h"

namespace qm {

class CanvasStore;

// Rebuilds a workspace's canvas from its file into one canvas store, which owns it,
// and keeps the saved agent cards that could not be relaunched as placeholders.
// Deferred work holds the store weakly. Main thread only.
class CanvasRestorer {
public:
    static constexpr Nanoseconds arrangeAfterRestoreDelay = std::chrono::milliseconds(250);
    // Cards a restore places before the window gets to draw and take input again. Each
    // frame in between draws every card placed so far, on the processor where OpenGL is
    // Mesa's rasteriser: 50 a batch halves those frames against 25, and a batch takes about
    // as long to place as such a frame takes to draw, so input waits no longer than before.
    // Before any view has its size there is no frame to wait for: the cards go in at once.
    static constexpr qsizetype restoreBatchSize = 50;

    CanvasRestorer(CanvasStore& store, Clock& clock);
    CanvasRestorer(const CanvasRestorer&) = delete;
    CanvasRestorer& operator=(const CanvasRestorer&) = delete;

    // Rebuilds the workspace's canvas from its file while it is the active one and its
    // canvas is empty; the warnings are for the user.
    QCoro::Task<QStringList> restoreWorkspace(QUuid workspaceID, std::stop_token stop);
    // After a restoration placed cards, once the view has its size (at the latest 0.25 s
    // later) and while the workspace is still the active one: fits the camera (manual
    // layout) or re-tiles and saves.
    void scheduleArrangeAfterRestore(const QUuid& workspaceID);

    // A saved agent card shown as a placeholder until its relaunch succeeds.
    bool isTerminalAwaitingRestoration(const QUuid& nodeID) const;
    // The folder to offer for the card's conversation choice.
    QString restorationDirectory(const QUuid& nodeID) const;
    // Retrying the placeholder needs no conversation choice.
    bool restorationHasExactConversation(const QUuid& nodeID) const;
    // Relaunches a placeholder in place; a failure shows as the card's reason.
    QCoro::Task<> retryRestoredTerminal(QUuid nodeID, std::optional<QString> conversationID, bool startsNewConversation,
                                        std::optional<TerminalPresentationMode> presentation);

    // Saved agent cards shown but not yet relaunched, by card id.
    const QHash<QUuid, CanvasStoredNode>& unrestoredTerminalNodes() const { return m_unrestoredTerminalNodes; }
    void setUnrestoredTerminalNode(const QUuid& id, CanvasStoredNode node) {
        m_unrestoredTerminalNodes.insert(id, node);
    }
    // The card is gone for good; so is its saved record.
    void forgetUnrestored(const QUuid& id) { m_unrestoredTerminalNodes.remove(id); }
    // The saved cards of the workspace's restore not placed yet, as they were read.
    QList<CanvasStoredNode> unplacedNodes(const std::optional<QUuid>& workspaceID) const;
    std::optional<QUuid> workspaceRestoreInFlightID() const { return m_workspaceRestoreInFlightID; }
    void setWorkspaceRestoreInFlightID(std::optional<QUuid> id) { m_workspaceRestoreInFlightID = id; }

private:
    // What one restore found out before it rebuilds the cards.
    struct RestorePass;
    // The executables of the saved agents; false when stopped or the store is gone.
    QCoro::Task<bool> findAgents(QSet<AgentKind> agents, RestorePass& pass, std::stop_token stop);
    // The camera, strokes and tiling of the file, and which saved agents share a folder.
    void adoptLayout(const CanvasStoredLayout& layout, RestorePass& pass);
    QCoro::Task<> placeCards(QList<CanvasStoredNode> nodes, RestorePass& pass, std::stop_token stop);
    void placeSavedCard(const CanvasStoredNode& stored, RestorePass& pass);
    void relaunchSavedTerminal(const CanvasStoredNode& stored, RestorePass& pass);
    void appendFailedTerminal(const CanvasStoredNode& stored, const QString& reason);

    CanvasStore& m_store;
    Clock& m_clock;
    std::optional<QUuid> m_workspaceRestoreInFlightID;
    QHash<QUuid, CanvasStoredNode> m_unrestoredTerminalNodes;
    // The saved cards of a restore still filling in the canvas; those from `next` on
    // are not placed yet.
    struct RestoreFill {
        QUuid workspaceID;
        QList<CanvasStoredNode> nodes;
        qsizetype next = 0;
    };
    std::optional<RestoreFill> m_restoreFill;
};

}  // namespace qm
