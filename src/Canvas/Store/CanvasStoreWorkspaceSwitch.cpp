// Showing another workspace while the one left runs on in memory, and deleting one.
#include <QPointer>
#include <QScopeGuard>

#include "Canvas/Store/BrowserNodeModel.h"
#include "Canvas/Store/CanvasLog.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Terminal/ChatSession/AgentChatManager.h"
#include "Terminal/Sessions/TerminalManager.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

constexpr Nanoseconds kSwitchWaitStep = 50ms;
constexpr int kSwitchWaitAttempts = 100;

const QString kPauseMediaScript =
    QStringLiteral("document.querySelectorAll('video,audio').forEach(m => { try { m.pause(); } catch (e) {} });");

}  // namespace

QCoro::Task<std::expected<CanvasStore::WorkspaceSwitchOutcome, WorkspaceStoreError>> CanvasStore::switchWorkspace(
    QUuid target) {
    const QPointer<CanvasStore> self(this);
    if (!m_workspaces.workspace(target)) co_return std::unexpected(WorkspaceStoreError::workspaceNotFound());
    if (m_workspaces.activeWorkspaceID() == target) {
        // Refreshes its last-opened time and hides the gallery; the canvas stays.
        if (auto activated = m_workspaces.activate(target); !activated) co_return std::unexpected(activated.error());
        co_return WorkspaceSwitchOutcome{true, {}};
    }

    for (int attempt = 0; attempt < kSwitchWaitAttempts && m_isSwitchingWorkspace; ++attempt) {
        auto waiting = m_clock.sleep(kSwitchWaitStep);
        co_await waiting;
        if (!self) co_return WorkspaceSwitchOutcome{};
    }
    if (m_workspaces.activeWorkspaceID() == target) co_return WorkspaceSwitchOutcome{true, {}};
    // Another switch still holds the canvas: the caller must not announce this one.
    if (m_isSwitchingWorkspace) {
        qCInfo(lcCanvas).noquote() << "event=workspace_switch_not_started reason=busy";
        co_return WorkspaceSwitchOutcome{};
    }

    setSwitchingWorkspace(true);
    const auto clearSwitching = qScopeGuard([self] {
        if (self) self->setSwitchingWorkspace(false);
    });

    std::optional<std::pair<QUuid, RuntimeCanvasState>> left;
    if (const std::optional<QUuid> leaving = m_workspaces.activeWorkspaceID()) {
        // The saved and cached frames and camera are the normal ones, never focus mode's.
        if (m_focusedNodeID) restoreFocusPresentation(true);
        pauseBrowserMedia();
        // An unfinished restore that placed nothing yet is neither saved nor cached, so
        // the workspace comes back from its file next time.
        if (!(m_workspaceRestoreInFlightID == leaving && m_nodes.isEmpty())) {
            persist();
            left.emplace(*leaving, runtimeSnapshot());
            m_workspaceRuntimeCache.insert(*leaving, left->second);
        }
    }
    clearVisibleCanvas();

    if (auto activated = m_workspaces.activate(target); !activated) {
        // The workspace left is still the active one: put its canvas back before anything
        // can save the empty one over its file.
        if (left && m_workspaces.activeWorkspaceID() == left->first) {
            m_workspaceRuntimeCache.remove(left->first);
            installRuntimeSnapshot(std::move(left->second));
        }
        co_return std::unexpected(activated.error());
    }

    auto showing = showWorkspace(target, {});
    QStringList warnings = co_await showing;
    co_return WorkspaceSwitchOutcome{true, std::move(warnings)};
}

QCoro::Task<QStringList> CanvasStore::showWorkspace(QUuid workspaceID, std::stop_token stop) {
    if (const auto cached = m_workspaceRuntimeCache.find(workspaceID); cached != m_workspaceRuntimeCache.end()) {
        RuntimeCanvasState snapshot = std::move(cached.value());
        m_workspaceRuntimeCache.erase(cached);
        installRuntimeSnapshot(std::move(snapshot));
        if (m_layoutMode != CanvasLayoutMode::manual) tileNodes(false, false);
        co_return QStringList{};
    }
    auto restoring = restoreWorkspace(workspaceID, stop);
    co_return co_await restoring;
}

QCoro::Task<std::expected<QStringList, WorkspaceStoreError>> CanvasStore::deleteWorkspace(QUuid id) {
    if (!m_workspaces.workspace(id)) co_return std::unexpected(WorkspaceStoreError::workspaceNotFound());
    if (m_workspaces.workspaces().size() <= 1)
        co_return std::unexpected(WorkspaceStoreError::cannotDeleteLastWorkspace());

    if (m_workspaces.activeWorkspaceID() == id) {
        terminateRuntime(m_nodes);
        clearVisibleCanvas();
        releaseWorkspaceRuntimeAttribution(id);
        const std::expected<QUuid, WorkspaceStoreError> next = m_workspaces.deleteRecord(id);
        if (!next) co_return std::unexpected(next.error());
        auto showing = showWorkspace(*next, {});
        co_return co_await showing;
    }

    if (const auto cached = m_workspaceRuntimeCache.find(id); cached != m_workspaceRuntimeCache.end()) {
        const QList<CanvasNode> nodes = cached->nodes;
        m_workspaceRuntimeCache.erase(cached);
        terminateRuntime(nodes);
    }
    releaseWorkspaceRuntimeAttribution(id);
    if (auto deleted = m_workspaces.deleteRecord(id); !deleted) co_return std::unexpected(deleted.error());
    co_return QStringList{};
}

void CanvasStore::setSwitchingWorkspace(bool switching) {
    if (m_isSwitchingWorkspace == switching) return;
    m_isSwitchingWorkspace = switching;
    Q_EMIT isSwitchingWorkspaceChanged();
}

void CanvasStore::pauseBrowserMedia() {
    for (const CanvasNode& card : std::as_const(m_nodes)) {
        const auto* browser = std::get_if<BrowserNodeContent>(&card.content);
        if (browser && browser->model && browser->model->javaScriptRunner)
            browser->model->javaScriptRunner(kPauseMediaScript);
    }
}

CanvasStore::RuntimeCanvasState CanvasStore::runtimeSnapshot() const {
    RuntimeCanvasState snapshot;
    snapshot.nodes = m_nodes;
    snapshot.cameraOffset = m_cameraOffset;
    snapshot.cameraScale = m_cameraScale;
    snapshot.canvasTool = m_canvasTool;
    snapshot.canvasColorIndex = m_canvasColorIndex;
    snapshot.canvasStrokes = m_canvasStrokes;
    snapshot.layoutMode = m_layoutMode;
    snapshot.layoutDensity = m_layoutDensity;
    snapshot.layoutGap = m_layoutGap;
    snapshot.zCounter = m_zCounter;
    snapshot.spawnCounter = m_spawnCounter;
    return snapshot;
}

void CanvasStore::clearVisibleCanvas() {
    // Stops nothing: the sessions and pages of the cards taken off run on.
    RuntimeCanvasState empty;
    empty.cameraOffset = QSizeF(0, 0);
    installRuntimeSnapshot(std::move(empty));
    // A focus left behind would make the next save write its camera for the next canvas.
    m_focusPresentationState.reset();
    if (!m_injectionPulse.isEmpty()) {
        m_injectionPulse.clear();
        Q_EMIT injectionPulseChanged();
    }
    if (m_dropHoverNodeID) {
        m_dropHoverNodeID.reset();
        Q_EMIT dropHoverNodeIDChanged();
    }
    if (!m_attachmentFlash.isEmpty()) {
        m_attachmentFlash.clear();
        Q_EMIT attachmentFlashChanged();
    }
}

void CanvasStore::installRuntimeSnapshot(RuntimeCanvasState snapshot) {
    m_nodes = std::move(snapshot.nodes);
    Q_EMIT nodesChanged();
    setCamera(snapshot.cameraOffset, snapshot.cameraScale);
    if (m_canvasTool != snapshot.canvasTool) {
        m_canvasTool = snapshot.canvasTool;
        Q_EMIT canvasToolChanged();
    }
    if (m_canvasColorIndex != snapshot.canvasColorIndex) {
        m_canvasColorIndex = snapshot.canvasColorIndex;
        Q_EMIT canvasColorIndexChanged();
    }
    m_canvasStrokes = std::move(snapshot.canvasStrokes);
    Q_EMIT canvasStrokesChanged();
    if (m_layoutMode != snapshot.layoutMode) {
        m_layoutMode = snapshot.layoutMode;
        Q_EMIT layoutModeChanged();
    }
    if (m_layoutDensity != snapshot.layoutDensity) {
        m_layoutDensity = snapshot.layoutDensity;
        Q_EMIT layoutDensityChanged();
    }
    if (m_layoutGap != snapshot.layoutGap) {
        m_layoutGap = snapshot.layoutGap;
        Q_EMIT layoutGapChanged();
    }
    m_zCounter = snapshot.zCounter;
    m_spawnCounter = snapshot.spawnCounter;

    if (m_focusedNodeID) {
        m_focusedNodeID.reset();
        Q_EMIT focusedNodeIDChanged();
    }
    m_cameraBeforeFocus.reset();
    if (m_pendingTextPosition) {
        m_pendingTextPosition.reset();
        Q_EMIT pendingTextPositionChanged();
    }
}

void CanvasStore::terminateRuntime(const QList<CanvasNode>& nodes) {
    for (const CanvasNode& card : nodes) {
        if (const auto* terminal = std::get_if<TerminalNodeContent>(&card.content)) {
            m_terminals.close(terminal->sessionID);
            m_chats.close(terminal->sessionID);
            // The card is gone for good; so is its saved record.
            m_unrestoredTerminalNodes.remove(card.id);
        } else if (const auto* browser = std::get_if<BrowserNodeContent>(&card.content)) {
            if (browser->model) browser->model->teardown();
        }
    }
}

void CanvasStore::releaseWorkspaceRuntimeAttribution(const QUuid& workspaceID) {
    // Catches sessions of the workspace that are on no card.
    for (const QUuid& sessionID : m_terminals.sessionIDs(workspaceID)) {
        m_terminals.close(sessionID);
        m_chats.close(sessionID);
    }
    m_terminals.forgetWorkspaceAttribution(workspaceID);
}

}  // namespace qm
