#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QtQml/qqmlregistration.h>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QVariantList>

class QQuickItem;

namespace qm {

class AgentConversationCatalog;
class CanvasEventMonitor;
class CanvasNodeListModel;
class CanvasStore;
class DragProfiler;
class FilePicker;
class FileSaver;
class TerminalSession;

// What the canvas screen, its hint capsule and its layout picker show of the canvas
// store, and the store calls they make. Ids travel as UUID text without braces; a
// text that names no card does nothing. Main thread only.
class CanvasViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_MOC_INCLUDE("UI/Canvas/CanvasNodeListModel.h")
    Q_PROPERTY(qm::CanvasNodeListModel* nodes READ nodes CONSTANT)
    Q_PROPERTY(double cameraScale READ cameraScale NOTIFY cameraChanged)
    Q_PROPERTY(double cameraOffsetX READ cameraOffsetX NOTIFY cameraChanged)
    Q_PROPERTY(double cameraOffsetY READ cameraOffsetY NOTIFY cameraChanged)
    // The z of the card in front (the newest, or the last brought forward).
    Q_PROPERTY(double frontZ READ frontZ NOTIFY frontZChanged)
    Q_PROPERTY(QString focusedNodeID READ focusedNodeID NOTIFY focusedNodeIDChanged)
    // Where the focused card's header ends, in view points; 0 with no card focused.
    Q_PROPERTY(double focusedHeaderBottom READ focusedHeaderBottom NOTIFY focusedFrameChanged)
    Q_PROPERTY(bool hasHint READ hasHint NOTIFY hintChanged)
    Q_PROPERTY(QString hintMessage READ hintMessage NOTIFY hintChanged)
    Q_PROPERTY(bool hintOffersManualLayout READ hintOffersManualLayout NOTIFY hintChanged)
    Q_PROPERTY(bool arrangeMode READ arrangeMode NOTIFY arrangeModeChanged)
    Q_PROPERTY(bool commandHeld READ commandHeld NOTIFY commandHeldChanged)
    Q_PROPERTY(bool interactionHold READ interactionHold NOTIFY interactionHoldChanged)
    Q_PROPERTY(QString canvasTool READ canvasTool NOTIFY canvasToolChanged)
    Q_PROPERTY(bool hasPendingText READ hasPendingText NOTIFY pendingTextChanged)
    Q_PROPERTY(QString layoutMode READ layoutMode NOTIFY layoutModeChanged)
    Q_PROPERTY(QString layoutModeName READ layoutModeName NOTIFY layoutModeChanged)
    Q_PROPERTY(QString layoutModeSymbol READ layoutModeSymbol NOTIFY layoutModeChanged)
    Q_PROPERTY(QString layoutModeDetail READ layoutModeDetail NOTIFY layoutModeChanged)
    Q_PROPERTY(QString layoutDensity READ layoutDensity NOTIFY layoutDensityChanged)
    Q_PROPERTY(double layoutGap READ layoutGap NOTIFY layoutGapChanged)
    Q_PROPERTY(QVariantList layoutModes READ layoutModes CONSTANT)
    Q_PROPERTY(QVariantList layoutDensities READ layoutDensities CONSTANT)
    Q_PROPERTY(QVariantList orderedCards READ orderedCards NOTIFY orderedCardsChanged)
    // The question a card's close waits on, and the card; empty when none does.
    Q_PROPERTY(QString closeQuestion READ closeQuestion NOTIFY closeQuestionChanged)
    Q_PROPERTY(QString closeNodeID READ closeNodeID NOTIFY closeQuestionChanged)

public:
    // `filePicker` is where a chat card's composer picks files to attach; none attaches
    // nothing.
    explicit CanvasViewModel(CanvasStore& canvas, FilePicker* filePicker = nullptr, QObject* parent = nullptr);
    ~CanvasViewModel() override;

    CanvasStore& store() const { return m_canvas; }

    // Installed once by the container when the engine exists: a session's one terminal
    // item, which the session's owner keeps; none shows no terminal.
    using TerminalItemProvider = std::function<QQuickItem*(TerminalSession&)>;
    void setTerminalItemProvider(TerminalItemProvider provider) { m_terminalItemProvider = std::move(provider); }
    const TerminalItemProvider& terminalItemProvider() const { return m_terminalItemProvider; }
    // Where card drags are measured (the shared profiler); none measures nothing.
    DragProfiler* dragProfiler() const { return m_dragProfiler; }
    FilePicker* filePicker() const { return m_filePicker; }
    // Installed once by the container: where an image card's annotated copy is saved
    // (none saves nothing).
    void setFileSaver(FileSaver* saver) { m_fileSaver = saver; }
    FileSaver* fileSaver() const { return m_fileSaver; }
    // Installed once by the container: the saved conversations the chat cards' pickers
    // list and the models their chips offer; none lists nothing and offers the built-in
    // models only.
    void setConversationCatalog(AgentConversationCatalog* catalog) { m_conversationCatalog = catalog; }
    AgentConversationCatalog* conversationCatalog() const { return m_conversationCatalog; }
    CanvasNodeListModel* nodes() const { return m_nodes.get(); }
    double cameraScale() const;
    double frontZ() const { return m_frontZ; }
    double cameraOffsetX() const;
    double cameraOffsetY() const;
    QString focusedNodeID() const;
    double focusedHeaderBottom() const;
    bool hasHint() const;
    QString hintMessage() const;
    bool hintOffersManualLayout() const;
    bool arrangeMode() const;
    // Whether Ctrl (the Command key of card grabs) is held; view state only.
    bool commandHeld() const { return m_commandHeld; }
    // How often each card took part in a swap; the views pulse a card when it grows.
    const QHash<QUuid, int>& swapPulse() const { return m_swapPulse; }
    bool interactionHold() const;
    QString canvasTool() const;
    bool hasPendingText() const;
    QString layoutMode() const;
    QString layoutModeName() const;
    QString layoutModeSymbol() const;
    QString layoutModeDetail() const;
    QString layoutDensity() const;
    double layoutGap() const;
    // One entry per mode in order: "mode" (raw value), "name", "symbol", "detail".
    QVariantList layoutModes() const;
    // One entry per density in order: "density" (raw value), "name".
    QVariantList layoutDensities() const;
    // The cards the tiled layouts place, in card order, image cards left out: "nodeID",
    // "title" (a terminal card's title, " · " and its agent's name; a browser's page
    // title), "kind" and "tint" (as the node list's).
    QVariantList orderedCards() const;

    // Gestures, in view points.
    Q_INVOKABLE void pan(double dx, double dy);
    Q_INVOKABLE void zoom(double factor, double x, double y);
    Q_INVOKABLE void zoomToFit();
    Q_INVOKABLE void updateViewSize(double width, double height);
    // Installs the Escape and Ctrl key monitors for the whole application, once.
    Q_INVOKABLE void installEventMonitors();

    Q_INVOKABLE void setArrangeMode(bool on);
    Q_INVOKABLE void toggleArrangeMode();
    Q_INVOKABLE void setLayoutMode(const QString& mode);
    Q_INVOKABLE void setLayoutDensity(const QString& density);
    Q_INVOKABLE void setLayoutGap(double gap);
    Q_INVOKABLE void retile();
    Q_INVOKABLE void dismissHint();
    // The pointer rests on the hint capsule (true) or has left it.
    Q_INVOKABLE void holdHint(bool held);
    // The hint's "Place cards myself".
    Q_INVOKABLE void placeCardsMyself();
    Q_INVOKABLE void bringToFront(const QString& nodeID);
    // Card order: moves `nodeID` to `targetID`'s place; false when refused.
    Q_INVOKABLE bool moveCard(const QString& nodeID, const QString& targetID);

    // The canvas's Escape rule: cancels a pending text, else resets the drawing tool,
    // else leaves rearrange mode. True when it acted (the key is then consumed).
    Q_INVOKABLE bool handleEscape();
    // Leaves focus mode; nothing when no card is focused.
    Q_INVOKABLE void exitFocus();
    // Ctrl stands for the Command key of card grabs.
    void setCommandHeld(bool held);

    // A card that is in the middle of something asks before it closes: the screen shows
    // `question` until the user answers. A later ask replaces an unanswered one.
    void askBeforeClosing(const QUuid& nodeID, const QString& question);
    QString closeQuestion() const { return m_closeQuestion; }
    QString closeNodeID() const;
    // The user's answers: close the card the question was asked for (still there, and
    // asked about in this run), or keep it.
    Q_INVOKABLE void confirmClose(const QString& nodeID);
    Q_INVOKABLE void cancelClose();

Q_SIGNALS:
    void cameraChanged();
    void frontZChanged();
    void focusedNodeIDChanged();
    void focusedFrameChanged();
    void hintChanged();
    void arrangeModeChanged();
    void commandHeldChanged();
    void swapPulseChanged();
    void interactionHoldChanged();
    void canvasToolChanged();
    void pendingTextChanged();
    void layoutModeChanged();
    void layoutDensityChanged();
    void layoutGapChanged();
    void orderedCardsChanged();
    void closeQuestionChanged();

private:
    TerminalItemProvider m_terminalItemProvider;
    void pulseSwap(const QUuid& id, const QUuid& other);

    CanvasStore& m_canvas;
    DragProfiler* m_dragProfiler;
    AgentConversationCatalog* m_conversationCatalog = nullptr;
    FilePicker* m_filePicker;
    FileSaver* m_fileSaver = nullptr;
    std::unique_ptr<CanvasNodeListModel> m_nodes;
    // Told only when it changes: every card's slot reads it.
    double m_frontZ = 0;
    std::unique_ptr<CanvasEventMonitor> m_monitor;
    bool m_commandHeld = false;
    QHash<QUuid, int> m_swapPulse;
    QUuid m_closeNodeID;
    QString m_closeQuestion;
    // Every card a question was asked for: an answer names one of them.
    QSet<QUuid> m_askedToClose;
};

}  // namespace qm
