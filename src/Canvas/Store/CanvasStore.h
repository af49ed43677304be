#pragma once

#include <expected>
#include <functional>
#include <memory>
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

#include "Agents/Kinds/AgentKind.h"
#include "Agents/Kinds/TerminalAgentLaunchConfiguration.h"
#include "Agents/Kinds/TerminalLaunchError.h"
#include "Canvas/Browser/Policy/BrowserCardMemoryPolicy.h"
#include "Canvas/Store/AnnotationStroke.h"
#include "Canvas/Store/AnnotationTool.h"
#include "Canvas/Store/CanvasAgentSessions.h"
#include "Canvas/Store/CanvasCamera.h"
#include "Canvas/Store/CanvasDragSession.h"
#include "Canvas/Store/CanvasFileDrops.h"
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

namespace qm {

class AgentChatManager;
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
// session, the presentation switcher, the agent sessions behind the cards, the canvas
// files, the restore and the live canvases of the workspaces not shown. It writes the workspace's canvas file after
// every change worth keeping. Deferred work runs on the injected clock and holds the store weakly. Main thread only.
class CanvasStore : public QObject {
    Q_OBJECT

public:
    using StoredNode = CanvasStoredNode;
    using StoredLayout = CanvasStoredLayout;
    using WorkspaceSwitchOutcome = WorkspaceRuntimeCache::SwitchOutcome;

    static constexpr QSizeF terminalCardSize{760, 480};
    static constexpr QSizeF browserCardSize{860, 620};
    static constexpr QSizeF thumbnailCardSize{340, 240};
    static constexpr double spawnSpacing = 28;
    static constexpr Nanoseconds hintDisplayTime = std::chrono::seconds(5);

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
    CanvasAgentSessions& agents() { return m_agents; }
    const CanvasAgentSessions& agents() const { return m_agents; }
    WorkspaceRuntimeCache& runtimeCache() { return m_runtimeCache; }
    const WorkspaceRuntimeCache& runtimeCache() const { return m_runtimeCache; }
    // Files dropped on the canvas and its cards, the drop highlight and attachment chips.
    CanvasFileDrops& fileDrops() { return m_fileDrops; }
    const CanvasFileDrops& fileDrops() const { return m_fileDrops; }
    // Files dropped onto or attached to a card (see CanvasFileDrops).
    bool handleTerminalFileDrop(const QList<QUrl>& urls, const QUuid& nodeID, ErrorCenter* errors,
                                CanvasFileDrops::ReceiptHandler onReceipt = {}) {
        return m_fileDrops.handleTerminalFileDrop(urls, nodeID, errors, std::move(onReceipt));
    }

    // --- Installed by the container (tests set their own) ----------------------
    // The presentation an add uses when it names none.
    const std::function<TerminalPresentationMode()>& defaultAgentPresentationProvider() const {
        return m_defaultAgentPresentationProvider;
    }
    void setDefaultAgentPresentationProvider(std::function<TerminalPresentationMode()> provider) {
        m_defaultAgentPresentationProvider = std::move(provider);
    }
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
    // The same card in place, or null; valid until the cards next change. Found through
    // an index, so that hundreds of card views each reading their card cost no scan.
    const CanvasNode* findNode(const QUuid& id) const;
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
    // Makes the card pulse once, after text was delivered to it or it was brought forward.
    void flashInjection(const QUuid& nodeID);
    // How often the card was flashed; the views pulse when it changes.
    int injectionPulse(const QUuid& nodeID) const { return m_injectionPulse.value(nodeID); }
    // Removes a card and tears down what it runs, then saves.
    void remove(const QUuid& id);

    // Creates the session and its agent card, saves and returns the card. The
    // folder is the active workspace's when one is active, else `directory`.
    // `at` is ignored: new agent cards always take the next spawn position.
    std::expected<CanvasNode, TerminalLaunchError> addPreparedTerminal(
        AgentKind agent, const std::optional<QString>& executablePath, const std::optional<QString>& directory,
        const std::optional<QString>& title, const TerminalAgentLaunchConfiguration& launchConfiguration,
        std::optional<QPointF> at = std::nullopt, std::optional<TerminalPresentationMode> presentationOverride = {});
    // Why no further browser card may open now (the address space the process may use is
    // nearly spent); none when one may. Each caller asks before `addBrowserCommitted`.
    std::optional<QString> browserCardRefusal() const;
    // Where that room is read from: the process's own address space unless set.
    void setAddressSpaceReader(std::function<BrowserCardMemoryPolicy::AddressSpace()> reader) {
        m_addressSpace = std::move(reader);
    }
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

    // --- Image cards: annotation, export and the frames the views report
    // An opened image card: 640 wide, as high as the picture at that width (at least
    // 240) plus the 44 points of its toolbar.
    static QSizeF expandedImageCardSize(QSizeF imagePoints);
    // A view point in canvas points, through the camera.
    QPointF viewToCanvas(QPointF viewPoint) const;
    // Where annotated copies are written: the memory store's captures folder unless
    // one was set (tests set a temporary folder).
    QString capturesDirectory() const;
    void setCapturesDirectory(QString directory) { m_capturesDirectory = std::move(directory); }
    // The image card's model, or null for any other card.
    std::shared_ptr<ImageNodeModel> imageModel(const QUuid& id) const;
    // The card's annotated PNG with the canvas strokes that lie over the picture as the
    // card shows it now (its display frame); its own strokes only when it shows none.
    std::optional<QUrl> renderImageForExport(const ImageNodeModel& image) const;
    // The card that takes annotation input and Ctrl+S.
    void setAnnotationImageID(std::optional<QUuid> id);
    // Per image card, in the canvas screen's view points: its toolbar (which the canvas
    // drawing layer leaves clickable) and the picture as drawn. A later report replaces
    // an earlier one; a view that goes away clears its card's.
    const QHash<QUuid, QRectF>& imageToolbarFrames() const { return m_imageToolbarFrames; }
    const QHash<QUuid, QRectF>& imageDisplayFrames() const { return m_imageDisplayFrames; }
    void setImageToolbarFrame(const QUuid& id, const QRectF& frame);
    void setImageDisplayFrame(const QUuid& id, const QRectF& frame);
    void clearImageFrames(const QUuid& id);

    // --- Hint capsule and drawings
    // Shows the capsule for 5 s; a newer hint replaces it and restarts the time.
    void showHint(CanvasHint hint);
    void dismissHint();
    // While the pointer rests on the capsule the hint stays, so its button is still there
    // when the click lands; letting go gives it its full time again.
    void holdHint(bool held);
    // Written by the canvas views (Escape, the drawing palette); published on change only.
    void setCanvasTool(AnnotationTool tool);
    // Canvas-wide drawings (not an image card's): each change is saved.
    void addCanvasStroke(AnnotationStroke stroke);
    // False when there was nothing to clear.
    bool clearCanvasStrokes();
    // Drops the newest canvas stroke and saves; with none, nothing changes and nothing is saved.
    void undoCanvasStroke();
    // The palette's clear: no strokes and no text being typed, saved even when there were none.
    void clearCanvasDrawings();
    // The colour of new canvas strokes; an index outside the palette is ignored.
    void setCanvasColorIndex(int index);
    void setPendingTextPosition(std::optional<QPointF> point);

    // --- Browser cards' media
    // Whether some browser card's page plays audible media, asking the cards in order
    // and stopping at the first that says so. A page that fails, answers anything else
    // or takes longer than browserAudioProbeTimeout counts as silent.
    QCoro::Task<bool> anyBrowserAudioPlaying();
    static constexpr Nanoseconds browserAudioProbeTimeout = std::chrono::seconds(1);
    // Sets every video and audio element of every browser card's page to `volume`
    // (clamped to 0...1; not a number is 1) without waiting for the pages.
    void setAllBrowserMediaVolume(double volume);

    // The voice model's description of the cards (see CanvasOverviewPolicy).
    QJsonArray overview() const;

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
    // active, or while its restore has placed no card yet); a burst of added cards is
    // written once (see CanvasPersistence).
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
    void injectionPulseChanged(const QUuid& nodeID);
    void imageToolbarFramesChanged();
    void imageDisplayFramesChanged();

private:
    friend class CanvasStoreTestAccess;
    // The collaborators work on the cards and counters they share with the store.
    friend class CanvasCamera;
    friend class CanvasTiler;
    friend class CanvasDragSession;
    friend class CanvasPresentationSwitcher;
    friend class CanvasRestorer;
    friend class WorkspaceRuntimeCache;

    void startHintClearing();
    // Gives a card a frame; false when it has it already or no card has the id.
    bool setNodeFrame(const QUuid& id, const QRectF& frame);
    void appendNode(CanvasNode node);
    void setSwitchingWorkspace(bool switching);

    TerminalManager& m_terminals;
    WorkspaceStore& m_workspaces;
    AgentChatManager& m_chats;
    Clock& m_clock;

    std::function<TerminalPresentationMode()> m_defaultAgentPresentationProvider;
    ErrorCenter* m_errors = nullptr;

    QList<CanvasNode> m_nodes;
    // Where each card stood in m_nodes when last indexed: a hint, checked at every use and
    // rebuilt when it misses, since the collaborators change the cards in place.
    mutable QHash<QUuid, qsizetype> m_nodeIndex;
    std::optional<CanvasHint> m_hint;
    ScopedTimer m_hintClearTimer{m_clock};
    bool m_hintHeld = false;
    AnnotationTool m_canvasTool = AnnotationTool::move;
    int m_canvasColorIndex = 0;
    QList<AnnotationStroke> m_canvasStrokes;
    std::optional<QUuid> m_annotationImageID;
    std::optional<QPointF> m_pendingTextPosition;
    bool m_isSwitchingWorkspace = false;
    double m_zCounter = 1;
    std::function<BrowserCardMemoryPolicy::AddressSpace()> m_addressSpace;
    QHash<QUuid, int> m_injectionPulse;
    QString m_capturesDirectory;
    QHash<QUuid, QRectF> m_imageToolbarFrames;
    QHash<QUuid, QRectF> m_imageDisplayFrames;
    int m_spawnCounter = 0;
    // While set, appended cards are announced together by the one who set it.
    bool m_batchingNodesChanged = false;

    CanvasCamera m_camera{*this, m_clock};
    CanvasTiler m_tiler{*this, m_clock};
    CanvasDragSession m_drag{*this};
    CanvasPresentationSwitcher m_presentations{*this, m_clock};
    CanvasPersistence m_persistence{*this, m_clock};
    CanvasRestorer m_restorer{*this, m_clock};
    CanvasAgentSessions m_agents{*this};
    WorkspaceRuntimeCache m_runtimeCache{*this, m_clock};
    CanvasFileDrops m_fileDrops{*this, m_clock};
};

}  // namespace qm
