#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <utility>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include "Canvas/Store/AnnotationStroke.h"
#include "Canvas/Store/AnnotationTool.h"
#include "Canvas/Store/CanvasCamera.h"
#include "Canvas/Store/CanvasDragSession.h"
#include "Canvas/Store/CanvasHint.h"
#include "Canvas/Store/CanvasLayoutDensity.h"
#include "Canvas/Store/CanvasLayoutMode.h"
#include "Canvas/Store/CanvasNode.h"
#include "Canvas/Store/CanvasPersistence.h"
#include "Canvas/Store/CanvasPresentationSwitcher.h"
#include "Canvas/Store/CanvasRestorer.h"
#include "Canvas/Store/CanvasStoredLayout.h"
#include "Canvas/Store/CanvasTiler.h"
#include "Canvas/Store/WorkspaceRuntimeCache.h"
#include "Canvas/Workspaces/WorkspaceStoreError.h"
#include "Core/AppShell/TerminalPresentationMode.h"
#include "Foundation/Json/StoredJson.h"
#include "Foundation/Runtime/Clock.h"
#include "Terminal/ChatSession/AgentChatContinuity.h"
#include "Terminal/Sessions/Launch/AgentKind.h"
#include "Terminal/Sessions/Launch/TerminalAgentLaunchConfiguration.h"
#include "Terminal/Sessions/Launch/TerminalLaunchError.h"

namespace qm {

class AgentChatManager;
enum class CanvasDragCompletion;
class ErrorCenter;
class TerminalManager;
class TerminalSession;
class WorkspaceStore;

// Why a canvas file gave no canvas.
enum class CanvasFileError {
    missing,      // no file: a canvas never saved
    unreadable,   // the file could not be read
    undecodable,  // not a canvas this version reads; the file was set aside
};

QString describe(CanvasFileError error);

// The model of the active workspace's canvas: its cards, drawings and the hint capsule.
// Its concerns are collaborators it owns: the camera and focus mode, the tiler, the drag
// session, the presentation switcher, the canvas files, the restore and the live canvases
// of the workspaces not shown. It writes the workspace's canvas file after every change
// worth keeping. Deferred work runs on the injected clock and holds the store weakly.
// Main thread only.
class CanvasStore : public QObject {
    Q_OBJECT

public:
    using StoredNode = CanvasStoredNode;
    using StoredLayout = CanvasStoredLayout;
    using WorkspaceSwitchOutcome = WorkspaceRuntimeCache::SwitchOutcome;

    // How an agent-settings change reached the agent.
    enum class AgentPreferenceApplication {
        appliedLive,  // the running native chat took it in place
        restarted,    // the agent was restarted with it
    };

    // Whether an agent's saved history still holds a conversation for a folder; true
    // when it cannot be checked.
    using ConversationExistsQuery =
        std::function<bool(const QString& conversationID, AgentKind agent, const QString& directory)>;

    static constexpr QSizeF terminalCardSize{760, 480};
    static constexpr QSizeF browserCardSize{860, 620};
    static constexpr QSizeF thumbnailCardSize{340, 240};
    static constexpr double spawnSpacing = 28;
    static constexpr Nanoseconds retileAfterAddDelay = std::chrono::milliseconds(50);
    static constexpr Nanoseconds retileAfterRemoveDelay = std::chrono::milliseconds(100);
    static constexpr Nanoseconds arrangeAfterRestoreDelay = std::chrono::milliseconds(250);
    static constexpr Nanoseconds continuityPersistDelay = std::chrono::milliseconds(250);
    static constexpr Nanoseconds saveFailureToastTime = std::chrono::seconds(10);
    static constexpr Nanoseconds hintDisplayTime = std::chrono::seconds(5);
    // Cards a restore places before the window gets to draw and take input again.
    static constexpr qsizetype restoreBatchSize = 25;

    CanvasStore(TerminalManager& terminals, WorkspaceStore& workspaces, AgentChatManager& chats, Clock& clock,
                QObject* parent = nullptr);
    ~CanvasStore() override;

    TerminalManager& terminals() const { return m_terminals; }
    WorkspaceStore& workspaces() const { return m_workspaces; }
    AgentChatManager& chats() const { return m_chats; }

    // --- Collaborators ----------------------------------------------------------
    CanvasCamera& camera() { return m_camera; }
    const CanvasCamera& camera() const { return m_camera; }
    CanvasTiler& tiler() { return m_tiler; }
    const CanvasTiler& tiler() const { return m_tiler; }
    CanvasDragSession& drag() { return m_drag; }
    const CanvasDragSession& drag() const { return m_drag; }
    CanvasPresentationSwitcher& presentations() { return m_presentations; }
    const CanvasPresentationSwitcher& presentations() const { return m_presentations; }
    CanvasPersistence& persistence() { return m_persistence; }
    const CanvasPersistence& persistence() const { return m_persistence; }
    CanvasRestorer& restorer() { return m_restorer; }
    const CanvasRestorer& restorer() const { return m_restorer; }
    WorkspaceRuntimeCache& runtimeCache() { return m_runtimeCache; }
    const WorkspaceRuntimeCache& runtimeCache() const { return m_runtimeCache; }

    // --- Installed by the container (tests set their own) ----------------------
    // The presentation an add uses when it names none.
    const std::function<TerminalPresentationMode()>& defaultAgentPresentationProvider() const {
        return m_defaultAgentPresentationProvider;
    }
    void setDefaultAgentPresentationProvider(std::function<TerminalPresentationMode()> provider) {
        m_defaultAgentPresentationProvider = std::move(provider);
    }
    // Where resume blocks are checked (Codex's writer locks); the user's home.
    const QString& homeDirectory() const { return m_homeDirectory; }
    void setHomeDirectory(QString directory) { m_homeDirectory = std::move(directory); }
    // The agent conversation catalog's existence check; unset answers true.
    void setConversationExistsQuery(ConversationExistsQuery query) { m_conversationExists = std::move(query); }
    // Where toasts of relayed prompts and refused saves go; none drops them.
    ErrorCenter* errorCenter() const { return m_errors; }
    void setErrorCenter(ErrorCenter* errors) { m_errors = errors; }

    // --- Published state ------------------------------------------------------
    const QList<CanvasNode>& nodes() const { return m_nodes; }
    // Replaces the cards as they stand (restoration and workspace switching).
    void setNodes(QList<CanvasNode> nodes);
    const std::optional<CanvasHint>& hint() const { return m_hint; }
    AnnotationTool canvasTool() const { return m_canvasTool; }
    int canvasColorIndex() const { return m_canvasColorIndex; }
    const QList<AnnotationStroke>& canvasStrokes() const { return m_canvasStrokes; }
    std::optional<QUuid> annotationImageID() const { return m_annotationImageID; }
    std::optional<QPointF> pendingTextPosition() const { return m_pendingTextPosition; }
    bool isSwitchingWorkspace() const { return m_isSwitchingWorkspace; }
    double zCounter() const { return m_zCounter; }

    // --- Cards ----------------------------------------------------------------
    // The first card in card order with that id, or none.
    std::optional<CanvasNode> node(const QUuid& id) const;
    // The live session of a terminal card; none when the card is absent, not a
    // terminal card, or its session is gone.
    TerminalSession* terminalSession(const QUuid& nodeID) const;
    QSet<QUuid> activeTerminalSessionIDs() const;
    // The first card in card order that is not an image.
    std::optional<QUuid> primaryTileNodeID() const;

    // The session can still take a prompt at all: its process or its native chat runs.
    bool isTerminalDestinationLive(const TerminalSession& session) const;
    // The session can take input now: its native chat is idle (or failed) and not
    // sending; without a chat, its terminal is ready with an empty composer.
    bool isTerminalDestinationReady(const TerminalSession& session) const;

    // Where a new card of that size goes, top-left corner in canvas points.
    QPointF nextSpawnPosition(QSizeF size) const;
    // Puts the card in front; an image card becomes the annotation target. Not saved.
    void bringToFront(const QUuid& id);
    // Removes a card and tears down what it runs, then saves.
    void remove(const QUuid& id);

    // Creates the session and its agent card, saves and returns the card. The
    // folder is the active workspace's when one is active, else `directory`.
    // `at` is ignored: new agent cards always take the next spawn position.
    std::expected<CanvasNode, TerminalLaunchError> addPreparedTerminal(
        AgentKind agent, const std::optional<QString>& executablePath, const std::optional<QString>& directory,
        const std::optional<QString>& title, const TerminalAgentLaunchConfiguration& launchConfiguration,
        std::optional<QPointF> at = std::nullopt, std::optional<TerminalPresentationMode> presentationOverride = {});
    // `at` is ignored: new browser cards always take the next spawn position.
    CanvasNode addBrowserCommitted(const std::optional<QUrl>& url, std::optional<QPointF> at = std::nullopt,
                                   bool deferInitialNavigation = false, bool supportsAutomatedMediaPlayback = false);
    // None when the file cannot be read as an image; the canvas is unchanged. Without
    // a point the card goes where the next spawn position puts it.
    std::optional<CanvasNode> addImage(const QString& filePath, const QString& title,
                                       std::optional<QPointF> at = std::nullopt,
                                       std::optional<ImageNodePresentation> presentation = std::nullopt);

    // A captured image as a thumbnail card near the view's bottom-right corner (each
    // thumbnail 18 points up and left of the last, six to a cycle); saved, neither
    // focused nor arranged. None when the file does not load as an image.
    std::optional<QUuid> addCapturedImage(const QString& filePath, const QString& title);
    // Where the next captured thumbnail's top-left corner goes, in canvas points.
    QPointF captureThumbnailPosition() const;
    // Opens an image card for annotation: expanded, focused and saved. Nothing for
    // any other card.
    void expandCapturedImage(const QUuid& id);
    // Back to a thumbnail at the capture thumbnail position, in front, saved. Nothing
    // for any other card.
    void collapseCapturedImage(const QUuid& id);

    // --- Hint capsule and drawings
    // Shows the capsule for 5 s; a newer hint replaces it and restarts the time.
    void showHint(CanvasHint hint);
    void dismissHint();
    // Written by the canvas views (Escape, the drawing palette); published on change only.
    void setCanvasTool(AnnotationTool tool);
    // Canvas-wide drawings (not an image card's): each change is saved.
    void addCanvasStroke(AnnotationStroke stroke);
    // False when there was nothing to clear.
    bool clearCanvasStrokes();
    void setPendingTextPosition(std::optional<QPointF> point);

    // --- Native chat
    // Starts or reuses an agent card's native chat: hands it the card's continuity,
    // suspends the terminal and relays prompts for the terminal into the chat.
    // Nothing for a shell card or a card without a terminal session.
    void activateChat(const QUuid& nodeID);
    // The card exists, shows `tui` and its chat session exists.
    bool isChatPresentation(const QUuid& nodeID) const;
    // How many other cards of the agent work in the folder: live sessions and saved
    // cards awaiting relaunch.
    int sameProviderFolderCount(AgentKind agent, const QString& directory,
                                const std::optional<QUuid>& excludingNode) const;
    // The terminal sits at a fresh conversation no saved conversation is bound to yet.
    static bool startsUnboundConversation(const TerminalSession& session);
    // The form of a folder used to compare folders: "~" expanded, "." and ".."
    // removed, links resolved.
    static QString folderKey(const QString& path);

    // --- Conversations
    // Each relaunches the card's agent (or restarts its chat) on another conversation,
    // raises the card and saves; false when the card has no terminal session or the
    // agent cannot do it.
    bool startNewConversation(const QUuid& nodeID);
    bool resumeConversation(const QUuid& nodeID, const QString& conversationID);
    bool resumeLatestConversation(const QUuid& nodeID);
    // The settings a saved agent card is relaunched with: the saved conversation while
    // it exists, else a new one; never the latest one in a folder another card of the
    // agent shares.
    TerminalAgentLaunchConfiguration launchableRestoration(const TerminalAgentLaunchConfiguration& saved,
                                                           AgentKind agent, const std::optional<QString>& directory,
                                                           bool sharesFolderWithSameProvider) const;

    // --- Agent settings
    // Applies a settings change to the card's agent: in place in a running native chat
    // when it can, else by a restart on the same conversation. None: no agent card, the
    // agent refused the settings (a toast says why), or the chat changed meanwhile.
    QCoro::Task<std::optional<AgentPreferenceApplication>> updateAgentPreferences(
        QUuid nodeID, ErrorCenter* errors, std::function<void(TerminalAgentLaunchConfiguration&)> change);

    // The voice model's description of the cards: one object per card in card order
    // with snake-case keys (what each card is, its title, agent, focus, place among
    // the terminals, composer and a native chat's pending questions). Its keys and
    // values are a contract with the voice model.
    QJsonArray overview() const;
    // Where each terminal card stands among the terminals (and among the coding
    // agents), by session id; one entry per terminal card.
    QHash<QUuid, QString> terminalSpatialDescriptors() const;

    // --- Workspaces and saving
    // Rebuilds the active workspace's canvas from its file (start-up); the warnings
    // are for the user.
    QCoro::Task<QStringList> restore(std::stop_token stop = {});
    // Shows another workspace; the one left keeps running in memory.
    QCoro::Task<std::expected<WorkspaceSwitchOutcome, WorkspaceStoreError>> switchWorkspace(QUuid target);
    // Deletes a workspace and stops its agents; the warnings are those of the restore
    // of the workspace shown next.
    QCoro::Task<std::expected<QStringList, WorkspaceStoreError>> deleteWorkspace(QUuid id);
    // Writes the active workspace's canvas file now (nothing when no workspace is
    // active, or while its restore has placed no card yet).
    void persist();

Q_SIGNALS:
    void nodesChanged();
    void hintChanged();
    void canvasToolChanged();
    void canvasColorIndexChanged();
    void canvasStrokesChanged();
    void annotationImageIDChanged();
    void pendingTextPositionChanged();
    void isSwitchingWorkspaceChanged();

private:
    friend class CanvasStoreTestAccess;
    friend class CanvasStoreChatTestAccess;
    // The collaborators work on the cards and counters they share with the store.
    friend class CanvasCamera;
    friend class CanvasTiler;
    friend class CanvasDragSession;
    friend class CanvasPresentationSwitcher;
    friend class CanvasRestorer;
    friend class WorkspaceRuntimeCache;

    // Gives a card a frame; false when it has it already or no card has the id.
    bool setNodeFrame(const QUuid& id, const QRectF& frame);
    void appendNode(CanvasNode node);
    void setSwitchingWorkspace(bool switching);
    void deactivateChat(const QUuid& nodeID);
    // Pauses the follow-ups, gives the queue a fresh context and points the
    // continuity at `conversationID`; stored back on the session.
    static void resetContinuity(TerminalSession& session, AgentChatContinuity continuity,
                                const std::optional<QString>& conversationID);
    // The card's current launch settings: its chat's when it has one, else its terminal's.
    TerminalAgentLaunchConfiguration currentLaunchConfiguration(const QUuid& nodeID,
                                                                const TerminalSession& session) const;
    void applyLaunchConfiguration(const QUuid& nodeID, TerminalSession& session,
                                  const TerminalAgentLaunchConfiguration& configuration);

    TerminalManager& m_terminals;
    WorkspaceStore& m_workspaces;
    AgentChatManager& m_chats;
    Clock& m_clock;

    std::function<TerminalPresentationMode()> m_defaultAgentPresentationProvider;
    QString m_homeDirectory;
    ConversationExistsQuery m_conversationExists;
    ErrorCenter* m_errors = nullptr;

    QList<CanvasNode> m_nodes;
    std::optional<CanvasHint> m_hint;
    ScopedTimer m_hintClearTimer{m_clock};
    AnnotationTool m_canvasTool = AnnotationTool::move;
    int m_canvasColorIndex = 0;
    QList<AnnotationStroke> m_canvasStrokes;
    std::optional<QUuid> m_annotationImageID;
    std::optional<QPointF> m_pendingTextPosition;
    bool m_isSwitchingWorkspace = false;
    double m_zCounter = 1;
    int m_spawnCounter = 0;
    // While set, appended cards are announced together by the one who set it.
    bool m_batchingNodesChanged = false;

    CanvasCamera m_camera{*this, m_clock};
    CanvasTiler m_tiler{*this, m_clock};
    CanvasDragSession m_drag{*this};
    CanvasPresentationSwitcher m_presentations{*this, m_clock};
    CanvasPersistence m_persistence{*this, m_clock};
    CanvasRestorer m_restorer{*this, m_clock};
    WorkspaceRuntimeCache m_runtimeCache{*this, m_clock};
};

}  // namespace qm
