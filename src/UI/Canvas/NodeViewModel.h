#pragma once

#include <memory>
#include <optional>

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QUuid>

namespace qm {

class AgentChatTranscriptViewModel;
class AgentRecoveryController;
class AgentSessionStripModel;
class AgentTUIChatViewModel;
class ComposerController;
class CanvasStore;
class CanvasViewModel;
class TerminalSessionViewModel;
struct CanvasNode;

// One card's view state and actions, for `NodeView`: what its header, content and
// overlays show, read from the canvas store, and the card's own drag and resize in
// progress. Drags and resizes arrive from the card's drag handles in view points and
// reach the store in canvas units. Main thread only.
class NodeViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("UI/Canvas/CanvasViewModel.h")
    Q_MOC_INCLUDE("UI/Canvas/TerminalSessionViewModel.h")
    Q_MOC_INCLUDE("UI/Chat/AgentChatTranscriptViewModel.h")
    Q_MOC_INCLUDE("UI/Cards/ComposerController.h")
    Q_MOC_INCLUDE("UI/Cards/AgentTUIChatViewModel.h")
    Q_MOC_INCLUDE("UI/Cards/AgentSessionStripModel.h")
    Q_MOC_INCLUDE("UI/Cards/AgentRecoveryController.h")
    Q_PROPERTY(qm::CanvasViewModel* canvas READ canvas WRITE setCanvas NOTIFY bindingChanged)
    Q_PROPERTY(QString nodeID READ nodeID WRITE setNodeID NOTIFY bindingChanged)
    Q_PROPERTY(qm::TerminalSessionViewModel* session READ session NOTIFY sessionChanged)
    // The card's native chat as its transcript shows it; null until the chat exists.
    Q_PROPERTY(qm::AgentChatTranscriptViewModel* chat READ chat NOTIFY chatChanged)
    // The message box of that chat; null with it.
    Q_PROPERTY(qm::ComposerController* composer READ composer NOTIFY chatChanged)
    // The exit notice and open questions of that chat; null with it.
    Q_PROPERTY(qm::AgentTUIChatViewModel* chatView READ chatView NOTIFY chatChanged)
    // The bar along the top of that chat; null with it.
    Q_PROPERTY(qm::AgentSessionStripModel* strip READ strip NOTIFY chatChanged)
    // The restoration view's facts and choices and the card's recovery picker sheet.
    Q_PROPERTY(qm::AgentRecoveryController* recovery READ recovery CONSTANT)
    // The agent kind's colour; transparent for a card that is no terminal.
    Q_PROPERTY(QColor agentTint READ agentTint NOTIFY changed)
    // The presentation a switch waits to reach while the agent is busy; "" when none.
    Q_PROPERTY(QString pendingPresentation READ pendingPresentation NOTIFY changed)
    // "terminal", "tui", "restoration", "thumbnail", "annotation", "browser"; empty when
    // the card is gone.
    Q_PROPERTY(QString contentKind READ contentKind NOTIFY changed)
    Q_PROPERTY(bool isAgent READ isAgent NOTIFY changed)
    Q_PROPERTY(bool offersPresentationToggle READ offersPresentationToggle NOTIFY changed)
    Q_PROPERTY(QString presentation READ presentation NOTIFY changed)
    Q_PROPERTY(bool isFocused READ isFocused NOTIFY changed)
    Q_PROPERTY(bool isDragging READ isDragging NOTIFY changed)
    Q_PROPERTY(bool isSwapTarget READ isSwapTarget NOTIFY changed)
    Q_PROPERTY(bool isDropHover READ isDropHover NOTIFY changed)
    // Raised each time text was delivered to the card; the view pulses on a change.
    Q_PROPERTY(int injectionPulse READ injectionPulse NOTIFY injectionPulseChanged)
    // Raised each time the card took part in a swap; the view flashes on a change.
    Q_PROPERTY(int swapPulse READ swapPulse NOTIFY swapPulseChanged)
    Q_PROPERTY(QString attachmentMessage READ attachmentMessage NOTIFY changed)
    Q_PROPERTY(QString attachmentSymbol READ attachmentSymbol NOTIFY changed)
    // "attached", "queued" or "failed": the chip's colour is the theme's for it.
    Q_PROPERTY(QString attachmentState READ attachmentState NOTIFY changed)
    Q_PROPERTY(double dragOffsetX READ dragOffsetX NOTIFY changed)
    Q_PROPERTY(double dragOffsetY READ dragOffsetY NOTIFY changed)
    Q_PROPERTY(bool dragLifted READ dragLifted NOTIFY changed)
    Q_PROPERTY(double frameWidth READ frameWidth NOTIFY changed)
    Q_PROPERTY(double frameHeight READ frameHeight NOTIFY changed)
    Q_PROPERTY(double visualContentHeight READ visualContentHeight NOTIFY changed)
    Q_PROPERTY(double scaleEffect READ scaleEffect NOTIFY changed)
    Q_PROPERTY(bool grabLayerIsLive READ grabLayerIsLive NOTIFY changed)
    Q_PROPERTY(bool grabModeActive READ grabModeActive NOTIFY changed)
    Q_PROPERTY(bool showsRearrangeAffordance READ showsRearrangeAffordance NOTIFY changed)
    Q_PROPERTY(bool showsResizeHandle READ showsResizeHandle NOTIFY changed)
    Q_PROPERTY(QString viewButtonSymbol READ viewButtonSymbol NOTIFY changed)
    Q_PROPERTY(QString viewButtonHelp READ viewButtonHelp NOTIFY changed)
    // The terminal's status chip; empty while hidden.
    Q_PROPERTY(QString statusChipText READ statusChipText NOTIFY changed)
    // The card is the one in front (the newest, or the last brought forward): its terminal
    // takes the keys when it arrives in the card. Of a burst of new cards only the newest
    // takes them, so the keys move once.
    Q_PROPERTY(bool isFrontmost READ isFrontmost NOTIFY changed)

public:
    explicit NodeViewModel(QObject* parent = nullptr);
    ~NodeViewModel() override;

    CanvasViewModel* canvas() const { return m_canvas.data(); }
    void setCanvas(CanvasViewModel* canvas);
    QString nodeID() const;
    void setNodeID(const QString& text);
    TerminalSessionViewModel* session() const { return m_session.get(); }
    AgentChatTranscriptViewModel* chat() const { return m_chat.get(); }
    ComposerController* composer() const { return m_composer.get(); }
    AgentTUIChatViewModel* chatView() const { return m_chatView.get(); }
    AgentSessionStripModel* strip() const { return m_strip.get(); }
    AgentRecoveryController* recovery() const { return m_recovery.get(); }
    QString pendingPresentation() const;
    QColor agentTint() const;

    QString contentKind() const;
    bool isAgent() const;
    bool offersPresentationToggle() const;
    QString presentation() const;
    bool isFocused() const;
    bool isDragging() const;
    bool isSwapTarget() const;
    bool isDropHover() const;
    int injectionPulse() const;
    int swapPulse() const;
    QString attachmentMessage() const;
    QString attachmentSymbol() const;
    QString attachmentState() const;
    double dragOffsetX() const { return m_dragOffset.width(); }
    double dragOffsetY() const { return m_dragOffset.height(); }
    QSizeF dragOffset() const { return m_dragOffset; }
    QSizeF resizeOffset() const { return m_resizeOffset; }
    bool dragLifted() const { return m_dragLifted; }
    double frameWidth() const;
    double frameHeight() const;
    double visualContentHeight() const;
    double scaleEffect() const;
    bool grabLayerIsLive() const;
    bool grabModeActive() const;
    bool showsRearrangeAffordance() const;
    bool showsResizeHandle() const;
    bool isFrontmost() const;
    QString viewButtonSymbol() const;
    QString viewButtonHelp() const;
    QString statusChipText() const;

    // The card drag handlers, in view points since the press.
    Q_INVOKABLE void dragBegan();
    Q_INVOKABLE void dragMoved(double dx, double dy);
    Q_INVOKABLE void dragEnded(double dx, double dy);
    Q_INVOKABLE void resizeMoved(double dx, double dy);
    Q_INVOKABLE void resizeEnded(double dx, double dy);
    // Collapse, open, focus or exit focus, whichever the button shows.
    Q_INVOKABLE void pressViewButton();
    Q_INVOKABLE void close();
    // The chat content: starts or reuses the card's chat, or goes back to the terminal.
    Q_INVOKABLE void activateChat();
    Q_INVOKABLE void showTerminalInstead();
    // A press on the Terminal or TUI pill ("terminal", "tui"); on a card awaiting
    // restoration it opens the recovery picker for a relaunch in that presentation.
    Q_INVOKABLE void requestPresentation(const QString& mode);
    // The pill's tooltip.
    Q_INVOKABLE QString presentationHelp(const QString& mode) const;
    Q_INVOKABLE void bringToFront();

Q_SIGNALS:
    void injectionPulseChanged();
    void swapPulseChanged();
    void bindingChanged();
    void sessionChanged();
    void chatChanged();
    void changed();
    // A drop snapped back: the card glides from this offset (canvas units) into its
    // tile with the glide-back spring. Any other drop ends at once.
    void glideBack(double fromX, double fromY);

private:
    CanvasStore* store() const;
    const CanvasNode* card() const;
    // The question closing the card asks first; none closes it at once.
    std::optional<QString> closeQuestion(const CanvasNode& node) const;
    bool isTUIAgent(const CanvasNode& node) const;
    bool matches(const std::optional<QUuid>& id) const;
    void rebind();
    void syncSession();
    void syncChat();
    double cameraScale() const;

    // What the properties notified by `changed` read. The attachment's symbol and state
    // follow from its message.
    struct Shown {
        QColor agentTint;
        QString pendingPresentation, contentKind, presentation, attachmentMessage, viewButtonSymbol, viewButtonHelp,
            statusChipText;
        QSizeF dragOffset;
        double frameWidth = 0, frameHeight = 0, visualContentHeight = 0, scaleEffect = 0;
        bool isAgent = false, offersPresentationToggle = false, isFocused = false, isDragging = false,
             isSwapTarget = false, isDropHover = false, dragLifted = false, grabLayerIsLive = false,
             grabModeActive = false, showsRearrangeAffordance = false, showsResizeHandle = false, isFrontmost = false;
        bool operator==(const Shown&) const = default;
    };
    Shown shown() const;
    // Tells the views only when something they show changed: the store's signals reach
    // every card, and most changes concern one card or none, so a batch of new cards
    // would otherwise re-evaluate every older card's bindings.
    void refresh();

    QPointer<CanvasViewModel> m_canvas;
    QUuid m_nodeID;
    std::unique_ptr<TerminalSessionViewModel> m_session;
    std::unique_ptr<AgentChatTranscriptViewModel> m_chat;
    std::unique_ptr<ComposerController> m_composer;
    std::unique_ptr<AgentTUIChatViewModel> m_chatView;
    std::unique_ptr<AgentSessionStripModel> m_strip;
    std::unique_ptr<AgentRecoveryController> m_recovery;
    QSizeF m_dragOffset{0, 0};
    QSizeF m_resizeOffset{0, 0};
    bool m_dragLifted = false;
    std::optional<Shown> m_shown;
    QList<QMetaObject::Connection> m_connections;
};

}  // namespace qm
