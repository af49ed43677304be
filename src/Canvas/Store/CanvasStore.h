#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <utility>

#include <QCoro/QCoroTask>
#include <QDateTime>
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
#include "Canvas/Store/CanvasHint.h"
#include "Canvas/Store/CanvasLayoutDensity.h"
#include "Canvas/Store/CanvasLayoutMode.h"
#include "Canvas/Store/CanvasNode.h"
#include "Canvas/Store/CanvasStoredLayout.h"
#include "Canvas/Workspaces/WorkspaceStoreError.h"
#include "Core/AppShell/TerminalPresentationMode.h"
#include "Foundation/Files/FileSystemError.h"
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

// The model of the active workspace's canvas: its cards, camera, tiling settings and
// the short-lived interaction state the canvas views draw; it writes the workspace's
// canvas file after every change worth keeping. Deferred work runs on the injected
// clock and holds the store weakly. Main thread only.
class CanvasStore : public QObject {
    Q_OBJECT

public:
    using StoredNode = CanvasStoredNode;
    using StoredLayout = CanvasStoredLayout;

    // The camera: a canvas point p shows at view point offset + p × scale.
    struct CameraState {
        QSizeF offset;
        double scale = 1;
        bool operator==(const CameraState&) const = default;
    };

    // The live canvas of a workspace that is not shown; its sessions go on running.
    struct RuntimeCanvasState {
        QList<CanvasNode> nodes;
        QSizeF cameraOffset;
        double cameraScale = 1;
        AnnotationTool canvasTool = AnnotationTool::move;
        int canvasColorIndex = 0;
        QList<AnnotationStroke> canvasStrokes;
        CanvasLayoutMode layoutMode = CanvasLayoutMode::autoGrid;
        CanvasLayoutDensity layoutDensity = CanvasLayoutDensity::comfortable;
        double layoutGap = 16;
        double zCounter = 1;
        int spawnCounter = 0;
    };

    // What focus mode saved on entry: the focused card's frame and the camera.
    struct FocusPresentationState {
        QUuid nodeID;
        QPointF position;
        QSizeF size;
        QSizeF cameraOffset;
        double cameraScale = 1;
    };

    // A presentation switch that waits for the card's agent to settle.
    struct PendingPresentationSwitch {
        // Already resolved for the card's agent.
        TerminalPresentationMode mode = TerminalPresentationMode::terminal;
        // The conversation the switch must open; none when the request named none.
        std::optional<QString> conversationID;
        bool startsNewConversation = false;
        bool operator==(const PendingPresentationSwitch&) const = default;
    };

    // How an agent-settings change reached the agent.
    enum class AgentPreferenceApplication {
        appliedLive,  // the running native chat took it in place
        restarted,    // the agent was restarted with it
    };

    // What showing another workspace did. Not switched: another switch held the
    // canvas for 5 s and nothing changed.
    struct WorkspaceSwitchOutcome {
        bool switched = false;
        QStringList warnings;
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
    // Cards a restore places before the window gets to draw and take input again.
    static constexpr qsizetype restoreBatchSize = 25;

    CanvasStore(TerminalManager& terminals, WorkspaceStore& workspaces, AgentChatManager& chats, Clock& clock,
                QObject* parent = nullptr);
    ~CanvasStore() override;

    // Installed by the container: the presentation an add uses when it names none.
    std::function<TerminalPresentationMode()> defaultAgentPresentationProvider;

    TerminalManager& terminals() const { return m_terminals; }
    WorkspaceStore& workspaces() const { return m_workspaces; }
    AgentChatManager& chats() const { return m_chats; }

    // --- Published state ------------------------------------------------------
    const QList<CanvasNode>& nodes() const { return m_nodes; }
    // Replaces the cards as they stand (restoration and workspace switching).
    void setNodes(QList<CanvasNode> nodes);
    QSizeF cameraOffset() const { return m_cameraOffset; }
    double cameraScale() const { return m_cameraScale; }
    std::optional<QUuid> focusedNodeID() const { return m_focusedNodeID; }
    const QHash<QUuid, int>& injectionPulse() const { return m_injectionPulse; }
    std::optional<QUuid> dropHoverNodeID() const { return m_dropHoverNodeID; }
    const QHash<QUuid, QString>& attachmentFlash() const { return m_attachmentFlash; }
    std::optional<QUuid> draggingNodeID() const { return m_draggingNodeID; }
    std::optional<QUuid> swapTargetNodeID() const { return m_swapTargetNodeID; }
    const QHash<QUuid, int>& swapPulse() const { return m_swapPulse; }
    bool arrangeMode() const { return m_arrangeMode; }
    // Set and read by the canvas views.
    bool commandHeld() const { return m_commandHeld; }
    void setCommandHeld(bool held);
    const std::optional<CanvasHint>& hint() const { return m_hint; }
    AnnotationTool canvasTool() const { return m_canvasTool; }
    int canvasColorIndex() const { return m_canvasColorIndex; }
    const QList<AnnotationStroke>& canvasStrokes() const { return m_canvasStrokes; }
    std::optional<QUuid> annotationImageID() const { return m_annotationImageID; }
    const QHash<QUuid, QRectF>& imageToolbarFrames() const { return m_imageToolbarFrames; }
    const QHash<QUuid, QRectF>& imageDisplayFrames() const { return m_imageDisplayFrames; }
    std::optional<QPointF> pendingTextPosition() const { return m_pendingTextPosition; }
    CanvasLayoutMode layoutMode() const { return m_layoutMode; }
    CanvasLayoutDensity layoutDensity() const { return m_layoutDensity; }
    double layoutGap() const { return m_layoutGap; }
    bool isSwitchingWorkspace() const { return m_isSwitchingWorkspace; }
    bool interactionHold() const { return m_interactionHold; }
    const QHash<QUuid, PendingPresentationSwitch>& pendingPresentationSwitches() const {
        return m_pendingPresentationSwitches;
    }
    const QHash<QUuid, TerminalPresentationMode>& conversationChoiceRequests() const {
        return m_conversationChoiceRequests;
    }

    // --- Plain state ----------------------------------------------------------
    double zCounter() const { return m_zCounter; }
    QSizeF viewSize() const { return m_viewSize; }
    std::optional<QUuid> workspaceRestoreInFlightID() const { return m_workspaceRestoreInFlightID; }
    void setWorkspaceRestoreInFlightID(std::optional<QUuid> id) { m_workspaceRestoreInFlightID = id; }
    const std::optional<FocusPresentationState>& focusPresentationState() const { return m_focusPresentationState; }
    // Saved agent cards shown but not yet relaunched, by card id.
    const QHash<QUuid, StoredNode>& unrestoredTerminalNodes() const { return m_unrestoredTerminalNodes; }
    void setUnrestoredTerminalNode(const QUuid& id, StoredNode node) { m_unrestoredTerminalNodes.insert(id, node); }
    const QHash<QUuid, RuntimeCanvasState>& workspaceRuntimeCache() const { return m_workspaceRuntimeCache; }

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

    // After a restoration placed cards: 0.25 s later, while the workspace is still the
    // active one, fits the camera (manual layout) or re-tiles and saves.
    void scheduleArrangeAfterRestore(const QUuid& workspaceID);

    // --- Installed by the container (tests set their own) ----------------------
    // Where resume blocks are checked (Codex's writer locks); the user's home.
    QString homeDirectory;
    // The agent conversation catalog's existence check; unset answers true.
    ConversationExistsQuery conversationExists;
    // Where toasts of relayed prompts and refused settings go; none drops them.
    ErrorCenter* errors = nullptr;

    // --- Native chat
    // Starts or reuses an agent card's native chat: hands it the card's continuity,
    // suspends the terminal and relays prompts for the terminal into the chat.
    // Nothing for a shell card or a card without a terminal session.
    void activateChat(const QUuid& nodeID);
    // The card exists, shows `tui` and its chat session exists.
    bool isChatPresentation(const QUuid& nodeID) const;

    // --- Presentation switching
    // Switches the card now, defers the switch until its agent settles (with a
    // hint saying on what), or refuses with a hint. Asking for the presentation the
    // card has cancels a waiting switch.
    void setPresentation(const QUuid& nodeID, TerminalPresentationMode mode,
                         const std::optional<QString>& conversationID = std::nullopt,
                         bool startsNewConversation = false);
    // The clause completing "Switching to {Mode} when {clause}."; none when nothing
    // blocks a switch to `mode` now.
    std::optional<QString> presentationDeferral(const QUuid& nodeID,
                                                std::optional<TerminalPresentationMode> mode) const;
    // Why no switch is possible at all (the card has no terminal session); none otherwise.
    std::optional<QString> presentationBlockReason(const QUuid& nodeID, TerminalPresentationMode mode,
                                                   bool hasExplicitConversation) const;
    // The mode of the card's waiting switch.
    std::optional<TerminalPresentationMode> pendingPresentation(const QUuid& nodeID) const;
    // The conversation picker answered (or dismissed) the card's request.
    void clearConversationChoiceRequest(const QUuid& nodeID);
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

    // --- Restoring and switching workspaces
    // Rebuilds the active workspace's canvas from its file (start-up); the warnings
    // are for the user.
    QCoro::Task<QStringList> restore(std::stop_token stop = {});
    // A saved agent card shown as a placeholder until its relaunch succeeds.
    bool isTerminalAwaitingRestoration(const QUuid& nodeID) const;
    // The folder to offer for the card's conversation choice.
    QString restorationDirectory(const QUuid& nodeID) const;
    // Retrying the placeholder needs no conversation choice.
    bool restorationHasExactConversation(const QUuid& nodeID) const;
    // Relaunches a placeholder in place; a failure shows as the card's reason.
    QCoro::Task<> retryRestoredTerminal(QUuid nodeID, std::optional<QString> conversationID, bool startsNewConversation,
                                        std::optional<TerminalPresentationMode> presentation);
    // Shows another workspace; the one left keeps running in memory.
    QCoro::Task<std::expected<WorkspaceSwitchOutcome, WorkspaceStoreError>> switchWorkspace(QUuid target);
    // Deletes a workspace and stops its agents; the warnings are those of the restore
    // of the workspace shown next.
    QCoro::Task<std::expected<QStringList, WorkspaceStoreError>> deleteWorkspace(QUuid id);

    // --- Saving ---------------------------------------------------------------
    // Writes the active workspace's canvas file now (nothing when no workspace is
    // active, or while its restore has placed no card yet).
    void persist();
    // Saves the continuity of a session's chat 0.25 s after the last change in its
    // workspace, also when that workspace is not shown.
    void scheduleContinuityPersistence(const QUuid& sessionID);
    // The canvas as `persist()` would write it.
    StoredLayout storedLayout() const;
    // Reads and decodes a workspace's canvas file. A file that does not decode is
    // copied aside as "<name>.unreadable-<UTC time>" so that no later save loses it.
    std::expected<StoredLayout, CanvasFileError> readCanvasFile(const QUuid& workspaceID);
    // The canvas file of a workspace; none for an id that cannot name a file.
    std::optional<QString> canvasFilePath(const QUuid& workspaceID) const;

    // --- Tiling and layout modes
    // Each setter stores its value, then re-tiles with animation and saves; in the manual
    // layout it only saves. Choosing manual leaves every card where the last tiling put it.
    void setLayoutMode(CanvasLayoutMode mode);
    void setLayoutDensity(CanvasLayoutDensity density);
    // The gap is held within 8...40 points.
    void setLayoutGap(double gap);
    // Re-tiles 0.05 s after a terminal or browser card was added, unless the active
    // workspace changed meanwhile.
    void autoArrangeAfterAdd();
    // Leaves focus mode, then lays the tileable cards out by the layout mode; saves when
    // `shouldPersist` and there was a card to tile. Manual: saves only.
    void tileNodes(bool animated, bool shouldPersist);
    // Makes the card the first tileable one and switches to the focus stack; true when it
    // then is the primary card of that layout with no card in focus. False, with order and
    // mode unchanged, for an image card or an unknown id.
    bool makePrimaryTile(const QUuid& id, bool animated);
    // Records the canvas view's size (points) and re-fits the layout when it changed by more
    // than 4 points; sizes of 100 points or less are ignored.
    void updateViewSize(QSizeF size);
    // Where tiles and the focus frame lie, for the current view size and density.
    QRectF contentRect() const;

private:
    void retileOrPersistAfterLayoutChange();
    // Gives a card a frame; false when it has it already or no card has the id.
    bool setNodeFrame(const QUuid& id, const QRectF& frame);

public:
    // --- Camera, focus mode and interaction hold
    static constexpr Nanoseconds interactionHoldRelease = std::chrono::milliseconds(600);

    // Moves the camera by a delta in view points. Ignored while a card is in focus.
    void pan(QSizeF delta);
    // Scales the camera by `factor` about a view point (the view's centre when none), within
    // 0.3...2.5. Ignored while a card is in focus.
    void zoom(double factor, std::optional<QPointF> anchor = std::nullopt);
    // Leaves focus mode, then fits the camera to all cards; writes no file.
    void zoomToFit();
    // Shows the card in the content rectangle at scale 1; focusing it again re-applies that.
    // An unknown id only leaves a previous focus.
    void focus(const QUuid& id);
    // The card is in focus and shown as the focus frame through the focus camera.
    bool focusEngaged(const QUuid& id) const;
    // Leaves focus mode: the focused card back to its frame, the camera back. Not saved.
    void restoreFocusPresentation(bool animated);
    // Raises the interaction hold until 0.6 s after the last nudge.
    void nudgeInteractionHold();
    // The camera to return to after focus mode, none outside it.
    const std::optional<CameraState>& cameraBeforeFocus() const { return m_cameraBeforeFocus; }

private:
    void applyFocusedFrame(const QUuid& id, bool animated);
    void setCamera(QSizeF offset, double scale);

public:
    // --- Drag, swap and rearrangement
    static constexpr Nanoseconds hintDisplayTime = std::chrono::seconds(5);

    // Translations are in canvas points, measured from where the drag began.
    void beginNodeDrag(const QUuid& id);
    // Follows the pointer: names the card a drop would swap with. The card's position
    // stays until the drop.
    void updateNodeDrag(const QUuid& id, QSizeF translation);
    void cancelNodeDrag();
    // Swaps with the card under the drop, moves freely (manual layout, image cards) or
    // springs back with a hint.
    CanvasDragCompletion endNodeDrag(const QUuid& id, QSizeF translation);
    // Moves a card; not saved.
    void updatePosition(const QUuid& id, QSizeF translation);
    // Exchanges two cards' places in the card order (and, in the manual layout, their
    // frames; `sourceFrame` stands for the first card's when given); saves. False when
    // either card is missing or an image, or both are the same.
    bool swapNodes(const QUuid& id, const QUuid& other, std::optional<QRectF> sourceFrame, bool animated);
    // Moves a card to another's place in the card order and re-lays the cards out; saves.
    // False when the order would not change.
    bool moveNode(const QUuid& id, const QUuid& target, bool animated);
    // Grows or shrinks a card, never below 340 × 240; the caller saves.
    void updateSize(const QUuid& id, QSizeF translation);
    // The card in front at a canvas point; none when no card holds it.
    std::optional<CanvasNode> nodeAtCanvasPoint(QPointF point) const;
    // Shows the capsule for 5 s; a newer hint replaces it and restarts the time.
    void showHint(CanvasHint hint);
    void dismissHint();
    void setArrangeMode(bool on);

private:
    void setDraggingNodeID(std::optional<QUuid> id);
    void setSwapTargetNodeID(std::optional<QUuid> id);
    // In the manual layout: the same frames, dealt to the cards in card order.
    void refillManualFramesInNodeOrder(bool animated);

Q_SIGNALS:
    void nodesChanged();
    void cameraOffsetChanged();
    void cameraScaleChanged();
    void focusedNodeIDChanged();
    void injectionPulseChanged();
    void dropHoverNodeIDChanged();
    void attachmentFlashChanged();
    void draggingNodeIDChanged();
    void swapTargetNodeIDChanged();
    void swapPulseChanged();
    void arrangeModeChanged();
    void commandHeldChanged();
    void hintChanged();
    void canvasToolChanged();
    void canvasColorIndexChanged();
    void canvasStrokesChanged();
    void annotationImageIDChanged();
    void imageToolbarFramesChanged();
    void imageDisplayFramesChanged();
    void pendingTextPositionChanged();
    void layoutModeChanged();
    void layoutDensityChanged();
    void layoutGapChanged();
    void isSwitchingWorkspaceChanged();
    void interactionHoldChanged();
    void pendingPresentationSwitchesChanged();
    void conversationChoiceRequestsChanged();

private:
    friend class CanvasStoreTestAccess;

    // Native chat.
    friend class CanvasStoreChatTestAccess;
    void deactivateChat(const QUuid& nodeID);
    // Pauses the follow-ups, gives the queue a fresh context and points the
    // continuity at `conversationID`; stored back on the session.
    static void resetContinuity(TerminalSession& session, AgentChatContinuity continuity,
                                const std::optional<QString>& conversationID);

    // Presentation switching.
    void deferPresentation(const QUuid& nodeID, const PendingPresentationSwitch& pending, const QString& reason);
    void performPresentationSwitch(const QUuid& nodeID, TerminalPresentationMode mode,
                                   const std::optional<QString>& conversationID, bool startsNewConversation);
    void dropPendingPresentationSwitch(const QUuid& nodeID);
    // The deferral watcher: every 0.4 s until the waiting switch can happen.
    void schedulePresentationWatch(const QUuid& nodeID);
    void watchPendingPresentation(const QUuid& nodeID);
    // The card's current launch settings: its chat's when it has one, else its terminal's.
    TerminalAgentLaunchConfiguration currentLaunchConfiguration(const QUuid& nodeID,
                                                                const TerminalSession& session) const;
    void applyLaunchConfiguration(const QUuid& nodeID, TerminalSession& session,
                                  const TerminalAgentLaunchConfiguration& configuration);

    // Restoring and switching.
    QCoro::Task<QStringList> restoreWorkspace(QUuid workspaceID, std::stop_token stop);
    void appendFailedTerminal(const StoredNode& stored, const QString& reason);
    RuntimeCanvasState runtimeSnapshot() const;
    void clearVisibleCanvas();
    void installRuntimeSnapshot(RuntimeCanvasState snapshot);
    void terminateRuntime(const QList<CanvasNode>& nodes);
    void releaseWorkspaceRuntimeAttribution(const QUuid& workspaceID);
    // What one restore found out before it rebuilds the cards.
    struct RestorePass;
    void relaunchSavedTerminal(const StoredNode& stored, RestorePass& pass);
    // Shows a workspace that just became active: its cached runtime, else its file.
    QCoro::Task<QStringList> showWorkspace(QUuid workspaceID, std::stop_token stop);
    void setSwitchingWorkspace(bool switching);
    void pauseBrowserMedia();

    // Saving.
    StoredNode storedNode(const CanvasNode& node) const;
    std::optional<AgentChatContinuity> chatContinuity(const QUuid& sessionID) const;
    // Once per file and process, before the file is first replaced: a file that does not
    // decode is copied aside, one that cannot be read is moved aside whole. False when
    // neither could be done: the file must not be replaced.
    bool keepBeforeReplacing(const QUuid& workspaceID, const QString& path);
    // Copies the bytes to "<path>.unreadable-<UTC time>"; false when that failed.
    bool setAside(const QString& path, const QByteArray& data);
    static std::expected<QByteArray, FileSystemError> readCanvasBytes(const QString& path);
    bool writeCanvasFile(const QUuid& workspaceID, const StoredLayout& layout);
    void reportSaveFailure(const QString& message);
    void persistContinuityInBackground(const QUuid& workspaceID);
    void appendNode(CanvasNode node);

    TerminalManager& m_terminals;
    WorkspaceStore& m_workspaces;
    AgentChatManager& m_chats;
    Clock& m_clock;

    // Published.
    QList<CanvasNode> m_nodes;
    QSizeF m_cameraOffset{0, 0};
    double m_cameraScale = 1;
    std::optional<QUuid> m_focusedNodeID;
    QHash<QUuid, int> m_injectionPulse;
    std::optional<QUuid> m_dropHoverNodeID;
    QHash<QUuid, QString> m_attachmentFlash;
    std::optional<QUuid> m_draggingNodeID;
    std::optional<QUuid> m_swapTargetNodeID;
    QHash<QUuid, int> m_swapPulse;
    bool m_arrangeMode = false;
    bool m_commandHeld = false;
    std::optional<CanvasHint> m_hint;
    AnnotationTool m_canvasTool = AnnotationTool::move;
    int m_canvasColorIndex = 0;
    QList<AnnotationStroke> m_canvasStrokes;
    std::optional<QUuid> m_annotationImageID;
    QHash<QUuid, QRectF> m_imageToolbarFrames;
    QHash<QUuid, QRectF> m_imageDisplayFrames;
    std::optional<QPointF> m_pendingTextPosition;
    CanvasLayoutMode m_layoutMode = CanvasLayoutMode::autoGrid;
    CanvasLayoutDensity m_layoutDensity = CanvasLayoutDensity::comfortable;
    double m_layoutGap = 16;
    bool m_isSwitchingWorkspace = false;
    bool m_interactionHold = false;
    QHash<QUuid, PendingPresentationSwitch> m_pendingPresentationSwitches;
    QHash<QUuid, TerminalPresentationMode> m_conversationChoiceRequests;

    // Plain.
    ScopedTimer m_interactionNudgeTimer{m_clock};
    double m_zCounter = 1;
    int m_spawnCounter = 0;
    QSizeF m_viewSize{1440, 900};
    QHash<QString, QDateTime> m_recentTerminalFileDrops;
    QHash<QUuid, RuntimeCanvasState> m_workspaceRuntimeCache;
    std::optional<QUuid> m_workspaceRestoreInFlightID;
    std::optional<FocusPresentationState> m_focusPresentationState;
    QHash<QUuid, StoredNode> m_unrestoredTerminalNodes;
    QHash<QUuid, TimerId> m_continuityPersistTimers;
    QHash<QUuid, TimerId> m_presentationSwitchWatchers;
    ScopedTimer m_hintClearTimer{m_clock};
    ScopedTimer m_hoverClearTimer{m_clock};
    std::optional<CameraState> m_cameraBeforeFocus;
    // Canvas files this process wrote or read whole: no need to check them again
    // before a save.
    QSet<QUuid> m_checkedCanvasFiles;
    // The saved cards of a restore still filling in the canvas; those from `next` on
    // are not placed yet.
    struct RestoreFill {
        QUuid workspaceID;
        QList<StoredNode> nodes;
        qsizetype next = 0;
    };
    std::optional<RestoreFill> m_restoreFill;
    // While set, appended cards are announced together by the one who set it.
    bool m_batchingNodesChanged = false;
    // A failed save was told to the user; cleared by the next save that succeeds.
    bool m_saveFailureShown = false;

public:
    // Written by the canvas views (Escape, the drawing palette); published on change only.
    void setCanvasTool(AnnotationTool tool) {
        if (m_canvasTool == tool) return;
        m_canvasTool = tool;
        Q_EMIT canvasToolChanged();
    }
    // Canvas-wide drawings (not an image card's): each change is saved.
    void addCanvasStroke(AnnotationStroke stroke);
    // False when there was nothing to clear.
    bool clearCanvasStrokes();
    void setPendingTextPosition(std::optional<QPointF> point) {
        if (m_pendingTextPosition == point) return;
        m_pendingTextPosition = point;
        Q_EMIT pendingTextPositionChanged();
    }
};

}  // namespace qm
