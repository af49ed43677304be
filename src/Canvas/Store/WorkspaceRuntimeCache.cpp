#include "Canvas/Store/WorkspaceRuntimeCache.h"

#include <QPointer>
#include <QScopeGuard>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Store/CanvasCamera.h"
#include "Canvas/Store/CanvasLog.h"
#include "Canvas/Store/CanvasRestorer.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/CanvasTiler.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Terminal/Sessions/TerminalManager.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

constexpr Nanoseconds kSwitchWaitStep = 50ms;
constexpr int kSwitchWaitAttempts = 100;

const QString kPauseMediaScript =
    QStringLiteral("document.querySelectorAll('video,audio').forEach(m => { try { m.pause(); } catch (e) {} });");

}  // namespace

WorkspaceRuntimeCache::WorkspaceRuntimeCache(CanvasStore& store, Clock& clock) : m_store(store), m_clock(clock) {}

QCoro::Task<std::expected<WorkspaceRuntimeCache::SwitchOutcome, WorkspaceStoreError>>
WorkspaceRuntimeCache::switchWorkspace(QUuid target) {
    const QPointer<CanvasStore> self(&m_store);
    if (!m_store.workspaces().workspace(target)) co_return std::unexpected(WorkspaceStoreError::workspaceNotFound());
    if (m_store.workspaces().activeWorkspaceID() == target) {
        // Refreshes its last-opened time and hides the gallery; the canvas stays.
        if (auto activated = m_store.workspaces().activate(target); !activated)
            co_return std::unexpected(activated.error());
        co_return SwitchOutcome{true, {}};
    }

    for (int attempt = 0; attempt < kSwitchWaitAttempts && m_store.isSwitchingWorkspace(); ++attempt) {
        auto waiting = m_clock.sleep(kSwitchWaitStep);
        co_await waiting;
        if (!self) co_return SwitchOutcome{};
    }
    if (m_store.workspaces().activeWorkspaceID() == target) co_return SwitchOutcome{true, {}};
    // Another switch still holds the canvas: the caller must not announce this one.
    if (m_store.isSwitchingWorkspace()) {
        qCInfo(lcCanvas, "event=workspace_switch_not_started reason=busy");
        co_return SwitchOutcome{};
    }

    m_store.setSwitchingWorkspace(true);
    const auto clearSwitching = qScopeGuard([self] {
        if (self) self->setSwitchingWorkspace(false);
    });

    std::optional<std::pair<QUuid, RuntimeCanvasState>> left;
    if (const std::optional<QUuid> leaving = m_store.workspaces().activeWorkspaceID()) {
        // The saved and cached frames and camera are the normal ones, never focus mode's.
        if (m_store.camera().focusedNodeID()) m_store.camera().restoreFocusPresentation(true);
        pauseBrowserMedia();
        // An unfinished restore that placed nothing yet is neither saved nor cached, so
        // the workspace comes back from its file next time.
        if (!(m_store.restorer().workspaceRestoreInFlightID() == leaving && m_store.nodes().isEmpty())) {
            m_store.persist();
            left.emplace(*leaving, snapshot());
            m_canvases.insert(*leaving, left->second);
        }
    }
    clearVisibleCanvas();

    if (auto activated = m_store.workspaces().activate(target); !activated) {
        // The workspace left is still the active one: put its canvas back before anything
        // can save the empty one over its file.
        if (left && m_store.workspaces().activeWorkspaceID() == left->first) {
            m_canvases.remove(left->first);
            install(std::move(left->second));
        }
        co_return std::unexpected(activated.error());
    }

    auto showing = showWorkspace(target, {});
    QStringList warnings = co_await showing;
    co_return SwitchOutcome{true, std::move(warnings)};
}

QCoro::Task<QStringList> WorkspaceRuntimeCache::showWorkspace(QUuid workspaceID, std::stop_token stop) {
    if (const auto cached = m_canvases.find(workspaceID); cached != m_canvases.end()) {
        RuntimeCanvasState snapshot = std::move(cached.value());
        m_canvases.erase(cached);
        install(std::move(snapshot));
        if (m_store.tiler().layoutMode() != CanvasLayoutMode::manual)
            m_store.tiler().tileNodes(CanvasTiler::Animation::instant, CanvasTiler::Saving::skip);
        co_return QStringList{};
    }
    auto restoring = m_store.restorer().restoreWorkspace(workspaceID, stop);
    co_return co_await restoring;
}

QCoro::Task<std::expected<QStringList, WorkspaceStoreError>> WorkspaceRuntimeCache::deleteWorkspace(QUuid id) {
    if (!m_store.workspaces().workspace(id)) co_return std::unexpected(WorkspaceStoreError::workspaceNotFound());
    if (m_store.workspaces().workspaces().size() <= 1)
        co_return std::unexpected(WorkspaceStoreError::cannotDeleteLastWorkspace());

    if (m_store.workspaces().activeWorkspaceID() == id) {
        terminate(m_store.nodes());
        clearVisibleCanvas();
        releaseAttribution(id);
        const std::expected<QUuid, WorkspaceStoreError> next = m_store.workspaces().deleteRecord(id);
        if (!next) co_return std::unexpected(next.error());
        auto showing = showWorkspace(*next, {});
        co_return co_await showing;
    }

    if (const auto cached = m_canvases.find(id); cached != m_canvases.end()) {
        const QList<CanvasNode> nodes = cached->nodes;
        m_canvases.erase(cached);
        terminate(nodes);
    }
    releaseAttribution(id);
    if (auto deleted = m_store.workspaces().deleteRecord(id); !deleted) co_return std::unexpected(deleted.error());
    co_return QStringList{};
}

void WorkspaceRuntimeCache::pauseBrowserMedia() {
    for (const CanvasNode& card : m_store.nodes()) {
        const auto* browser = std::get_if<BrowserNodeContent>(&card.content);
        if (browser && browser->model) browser->model->runPageScript(kPauseMediaScript);
    }
}

WorkspaceRuntimeCache::RuntimeCanvasState WorkspaceRuntimeCache::snapshot() const {
    RuntimeCanvasState snapshot;
    snapshot.nodes = m_store.nodes();
    snapshot.cameraOffset = m_store.camera().offset();
    snapshot.cameraScale = m_store.camera().scale();
    snapshot.canvasTool = m_store.canvasTool();
    snapshot.canvasColorIndex = m_store.canvasColorIndex();
    snapshot.canvasStrokes = m_store.canvasStrokes();
    snapshot.layoutMode = m_store.tiler().layoutMode();
    snapshot.layoutDensity = m_store.tiler().layoutDensity();
    snapshot.layoutGap = m_store.tiler().layoutGap();
    snapshot.zCounter = m_store.m_zCounter;
    snapshot.spawnCounter = m_store.m_spawnCounter;
    return snapshot;
}

void WorkspaceRuntimeCache::clearVisibleCanvas() {
    // Stops nothing: the sessions and pages of the cards taken off run on.
    RuntimeCanvasState empty;
    empty.cameraOffset = QSizeF(0, 0);
    install(std::move(empty));
    // A focus left behind would make the next save write its camera for the next canvas.
    m_store.camera().forgetFocus();
}

void WorkspaceRuntimeCache::install(RuntimeCanvasState snapshot) {
    m_store.setNodes(std::move(snapshot.nodes));
    m_store.camera().set(snapshot.cameraOffset, snapshot.cameraScale);
    m_store.setCanvasTool(snapshot.canvasTool);
    if (m_store.m_canvasColorIndex != snapshot.canvasColorIndex) {
        m_store.m_canvasColorIndex = snapshot.canvasColorIndex;
        Q_EMIT m_store.canvasColorIndexChanged();
    }
    m_store.m_canvasStrokes = std::move(snapshot.canvasStrokes);
    Q_EMIT m_store.canvasStrokesChanged();
    m_store.tiler().adopt(snapshot.layoutMode, snapshot.layoutDensity, snapshot.layoutGap);
    m_store.m_zCounter = snapshot.zCounter;
    m_store.m_spawnCounter = snapshot.spawnCounter;
    m_store.camera().forgetFocus();
    m_store.setPendingTextPosition(std::nullopt);
}

void WorkspaceRuntimeCache::terminate(const QList<CanvasNode>& nodes) {
    for (const CanvasNode& card : nodes) {
        if (const auto* terminal = std::get_if<TerminalNodeContent>(&card.content)) {
            m_store.terminals().close(terminal->sessionID);
            m_store.chats().close(terminal->sessionID);
            // The card is gone for good; so is its saved record.
            m_store.restorer().forgetUnrestored(card.id);
        } else if (const auto* browser = std::get_if<BrowserNodeContent>(&card.content)) {
            if (browser->model) browser->model->teardown();
        }
    }
}

void WorkspaceRuntimeCache::releaseAttribution(const QUuid& workspaceID) {
    // Catches sessions of the workspace that are on no card.
    for (const QUuid& sessionID : m_store.terminals().sessionIDs(workspaceID)) {
        m_store.terminals().close(sessionID);
        m_store.chats().close(sessionID);
    }
    m_store.terminals().forgetWorkspaceAttribution(workspaceID);
}

}  // namespace qm
