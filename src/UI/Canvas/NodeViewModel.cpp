#include "UI/Canvas/NodeViewModel.h"

#include <QQmlEngine>

#include "Agents/Catalog/AgentConversationCatalog.h"
#include "Agents/Chat/Adapters/AgentChatAdapter.h"
#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Kinds/TerminalPresentationPolicy.h"
#include "Canvas/Store/CanvasDragCompletion.h"
#include "Canvas/Store/CanvasStore.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "UI/Canvas/CanvasNodeListModel.h"
#include "UI/Canvas/CanvasViewModel.h"
#include "UI/Canvas/CardClosePolicy.h"
#include "UI/Canvas/DragProfiler.h"
#include "UI/Canvas/NodeViewLayoutPolicy.h"
#include "UI/Canvas/TerminalNodeStatusPolicy.h"
#include "UI/Canvas/TerminalSessionViewModel.h"
#include "UI/Cards/AgentRecoveryController.h"
#include "UI/Cards/AgentSessionStripModel.h"
#include "UI/Cards/AgentTUIChatViewModel.h"
#include "UI/Cards/ComposerController.h"
#include "UI/Chat/AgentChatTranscriptViewModel.h"
#include "UI/Common/EngineContext.h"

namespace qm {

namespace CardLayout = NodeViewLayoutPolicy;

NodeViewModel::NodeViewModel(QObject* parent)
    : QObject(parent), m_recovery(std::make_unique<AgentRecoveryController>()) {}

NodeViewModel::~NodeViewModel() = default;

void NodeViewModel::setCanvas(CanvasViewModel* canvas) {
    if (m_canvas == canvas) return;
    m_canvas = canvas;
    rebind();
}

QString NodeViewModel::nodeID() const {
    return m_nodeID.isNull() ? QString() : m_nodeID.toString(QUuid::WithoutBraces);
}

void NodeViewModel::setNodeID(const QString& text) {
    const QUuid id = QUuid::fromString(text);
    if (id == m_nodeID) return;
    m_nodeID = id;
    rebind();
}

void NodeViewModel::rebind() {
    for (const QMetaObject::Connection& connection : std::as_const(m_connections)) disconnect(connection);
    m_connections.clear();
    if (CanvasStore* canvas = store()) {
        m_connections.append(connect(canvas, &CanvasStore::nodesChanged, this, &NodeViewModel::refresh));
        for (auto signal : {&CanvasCamera::focusedNodeIDChanged, &CanvasCamera::scaleChanged})
            m_connections.append(connect(&canvas->camera(), signal, this, &NodeViewModel::refresh));
        for (auto signal : {&CanvasDragSession::draggingNodeIDChanged, &CanvasDragSession::swapTargetNodeIDChanged,
                            &CanvasDragSession::arrangeModeChanged})
            m_connections.append(connect(&canvas->drag(), signal, this, &NodeViewModel::refresh));
        for (auto signal : {&CanvasFileDrops::dropHoverNodeIDChanged, &CanvasFileDrops::attachmentFlashChanged})
            m_connections.append(connect(&canvas->fileDrops(), signal, this, &NodeViewModel::refresh));
        m_connections.append(
            connect(m_canvas.data(), &CanvasViewModel::commandHeldChanged, this, &NodeViewModel::refresh));
        m_connections.append(
            connect(&canvas->terminals(), &TerminalManager::sessionsChanged, this, &NodeViewModel::syncSession));
        m_connections.append(connect(canvas, &CanvasStore::nodesChanged, this, &NodeViewModel::syncSession));
        m_connections.append(
            connect(&canvas->chats(), &AgentChatManager::sessionsChanged, this, &NodeViewModel::syncChat));
        m_connections.append(connect(&canvas->presentations(),
                                     &CanvasPresentationSwitcher::pendingPresentationSwitchesChanged, this,
                                     &NodeViewModel::refresh));
        m_connections.append(connect(canvas, &CanvasStore::injectionPulseChanged, this, [this](const QUuid& id) {
            if (matches(id)) Q_EMIT injectionPulseChanged();
        }));
        m_connections.append(
            connect(m_canvas.data(), &CanvasViewModel::swapPulseChanged, this, &NodeViewModel::swapPulseChanged));
    }
    syncSession();
    syncChat();
    m_recovery->bind(m_nodeID.isNull() ? nullptr : store(), m_nodeID);
    Q_EMIT bindingChanged();
    m_shown.reset();
    refresh();
    Q_EMIT injectionPulseChanged();
    Q_EMIT swapPulseChanged();
}

void NodeViewModel::syncSession() {
    CanvasStore* canvas = store();
    TerminalSession* live = canvas ? canvas->terminalSession(m_nodeID) : nullptr;
    const bool unchanged = m_session ? (live && m_session->session() == live) : !live;
    if (unchanged) return;
    std::unique_ptr<TerminalSessionViewModel> previous = std::move(m_session);
    if (live) {
        m_session = std::make_unique<TerminalSessionViewModel>(*live, m_canvas->terminalItemProvider());
        connect(m_session.get(), &TerminalSessionViewModel::statusChanged, this, &NodeViewModel::refresh);
    }
    Q_EMIT sessionChanged();
    refresh();
    // The views let go of the old one first.
    if (previous) previous.release()->deleteLater();
}

void NodeViewModel::syncChat() {
    CanvasStore* canvas = store();
    AgentChatSession* live = canvas && !m_nodeID.isNull() ? canvas->chats().session(m_nodeID) : nullptr;
    if (m_chat ? (live && m_chat->session() == live) : !live) return;
    std::unique_ptr<AgentChatTranscriptViewModel> previous = std::move(m_chat);
    std::unique_ptr<ComposerController> previousComposer = std::move(m_composer);
    std::unique_ptr<AgentTUIChatViewModel> previousView = std::move(m_chatView);
    std::unique_ptr<AgentSessionStripModel> previousStrip = std::move(m_strip);
    if (live) {
        Clock* clock = &Clock::system();
        if (const QQmlEngine* engine = qmlEngine(this)) {
            if (const EngineContext* context = EngineContext::of(*engine)) clock = &context->clock();
        }
        const QPointer<AgentChatSession> chat(live);
        const QPointer<CanvasViewModel> owner(m_canvas);
        const QUuid id = m_nodeID;
        AgentChatActions actions(
            [chat](const AgentPermissionRequest& request, const AgentPermissionOption& option) {
                // Only a request still pending, with one of its own options, is answered.
                if (chat) (void)chat->respond(request, option);
            },
            [owner, id] {
                if (owner) (void)owner->store().agents().startNewConversation(id);
            });
        m_chat = std::make_unique<AgentChatTranscriptViewModel>(*live, *clock, std::move(actions));
        // The catalog may go before the composer: each asking looks it up afresh.
        ComposerController::ModelQuery models =
            [owner](AgentKind agent) -> QCoro::Task<QList<TerminalPresentationPolicy::ModelOption>> {
            AgentConversationCatalog* catalog = owner ? owner->conversationCatalog() : nullptr;
            if (!catalog) co_return TerminalPresentationPolicy::builtInModels(agent);
            co_return co_await catalog->models(agent);
        };
        m_composer = std::make_unique<ComposerController>(*live, m_nodeID, *clock, canvas,
                                                          m_canvas ? m_canvas->filePicker() : nullptr,
                                                          canvas->errorCenter(), std::move(models));
        m_chatView = std::make_unique<AgentTUIChatViewModel>(*live);
        m_strip = std::make_unique<AgentSessionStripModel>(*live, m_nodeID, canvas);
    }
    Q_EMIT chatChanged();
    // The views let go of the old ones first.
    if (previous) previous.release()->deleteLater();
    if (previousComposer) previousComposer.release()->deleteLater();
    if (previousView) previousView.release()->deleteLater();
    if (previousStrip) previousStrip.release()->deleteLater();
}

void NodeViewModel::activateChat() {
    if (CanvasStore* canvas = store(); canvas && !m_nodeID.isNull()) canvas->agents().activateChat(m_nodeID);
}

void NodeViewModel::showTerminalInstead() {
    if (CanvasStore* canvas = store(); canvas && !m_nodeID.isNull()) {
        canvas->presentations().setPresentation(m_nodeID, TerminalPresentationMode::terminal, std::nullopt, false);
    }
}

QColor NodeViewModel::agentTint() const {
    const CanvasNode* node = card();
    if (!node || !node->isTerminal()) return Qt::transparent;
    const AgentTint value = tint(std::get<TerminalNodeContent>(node->content).agent);
    return QColor::fromRgbF(float(value.red), float(value.green), float(value.blue), float(value.opacity));
}

QString NodeViewModel::pendingPresentation() const {
    const CanvasStore* canvas = store();
    if (!canvas || m_nodeID.isNull()) return {};
    const std::optional<TerminalPresentationMode> pending = canvas->presentations().pendingPresentation(m_nodeID);
    return pending ? rawValue(*pending) : QString();
}

void NodeViewModel::requestPresentation(const QString& text) {
    CanvasStore* canvas = store();
    const CanvasNode* node = card();
    const std::optional<TerminalPresentationMode> mode = terminalPresentationModeFromRawValue(text);
    if (!canvas || !node || !node->isTerminal() || !mode) return;
    // Asked for the presentation it has, the store drops a waiting switch.
    if (*mode == node->presentation && canvas->presentations().pendingPresentation(m_nodeID)) {
        canvas->presentations().setPresentation(m_nodeID, *mode, std::nullopt, false);
        return;
    }
    const QList<TerminalPresentationMode> allowed =
        TerminalPresentationPolicy::availableModes(std::get<TerminalNodeContent>(node->content).agent);
    if (!allowed.contains(*mode)) return;
    // Either pill, the current one too: the conversation chosen relaunches the card so.
    if (canvas->restorer().isTerminalAwaitingRestoration(m_nodeID)) {
        m_recovery->openForRelaunch(*mode);
        return;
    }
    if (*mode != node->presentation) canvas->presentations().setPresentation(m_nodeID, *mode, std::nullopt, false);
}

QString NodeViewModel::presentationHelp(const QString& text) const {
    const auto label = [](const QString& mode) { return mode == u"tui" ? tr("TUI") : tr("Terminal"); };
    if (!text.isEmpty() && pendingPresentation() == text) {
        return tr("Switching to %1 when the agent is free. Click %2 to stay.").arg(label(text), label(presentation()));
    }
    return text == u"tui"
               ? tr("TUI — the same agent with a native composer, model, effort, permission, and chat controls.")
               : tr("Terminal — the agent's own full-screen CLI, nothing else.");
}

NodeViewModel::Shown NodeViewModel::shown() const {
    return {.agentTint = agentTint(),
            .pendingPresentation = pendingPresentation(),
            .contentKind = contentKind(),
            .presentation = presentation(),
            .attachmentMessage = attachmentMessage(),
            .viewButtonSymbol = viewButtonSymbol(),
            .viewButtonHelp = viewButtonHelp(),
            .statusChipText = statusChipText(),
            .dragOffset = m_dragOffset,
            .frameWidth = frameWidth(),
            .frameHeight = frameHeight(),
            .visualContentHeight = visualContentHeight(),
            .scaleEffect = scaleEffect(),
            .isAgent = isAgent(),
            .offersPresentationToggle = offersPresentationToggle(),
            .isFocused = isFocused(),
            .isDragging = isDragging(),
            .isSwapTarget = isSwapTarget(),
            .isDropHover = isDropHover(),
            .dragLifted = m_dragLifted,
            .grabLayerIsLive = grabLayerIsLive(),
            .grabModeActive = grabModeActive(),
            .showsRearrangeAffordance = showsRearrangeAffordance(),
            .showsResizeHandle = showsResizeHandle(),
            .isFrontmost = isFrontmost()};
}

void NodeViewModel::refresh() {
    Shown now = shown();
    if (m_shown == now) return;
    m_shown = std::move(now);
    Q_EMIT changed();
}

CanvasStore* NodeViewModel::store() const { return m_canvas ? &m_canvas->store() : nullptr; }

const CanvasNode* NodeViewModel::card() const {
    CanvasStore* canvas = store();
    if (!canvas || m_nodeID.isNull()) return nullptr;
    return canvas->findNode(m_nodeID);
}

bool NodeViewModel::isTUIAgent(const CanvasNode& node) const {
    return node.isTerminal() && node.presentation == TerminalPresentationMode::tui;
}

bool NodeViewModel::matches(const std::optional<QUuid>& id) const {
    return id && !m_nodeID.isNull() && *id == m_nodeID;
}

double NodeViewModel::cameraScale() const {
    CanvasStore* canvas = store();
    return canvas ? canvas->camera().scale() : 1.0;
}

QString NodeViewModel::contentKind() const {
    const CanvasNode* node = card();
    if (!node) return {};
    if (node->isImage()) {
        return node->imagePresentation == ImageNodePresentation::thumbnail ? QStringLiteral("thumbnail")
                                                                           : QStringLiteral("annotation");
    }
    if (node->isBrowser()) return QStringLiteral("browser");
    if (!m_session) return QStringLiteral("restoration");
    return isTUIAgent(*node) ? QStringLiteral("tui") : QStringLiteral("terminal");
}

bool NodeViewModel::isAgent() const {
    const CanvasNode* node = card();
    return node && node->isTerminal();
}

bool NodeViewModel::offersPresentationToggle() const {
    const CanvasNode* node = card();
    if (!node || !node->isTerminal()) return false;
    return TerminalPresentationPolicy::availableModes(std::get<TerminalNodeContent>(node->content).agent).size() > 1;
}

QString NodeViewModel::presentation() const {
    const CanvasNode* node = card();
    return node ? rawValue(node->presentation) : QString();
}

bool NodeViewModel::isFocused() const { return store() && matches(store()->camera().focusedNodeID()); }
bool NodeViewModel::isDragging() const { return store() && matches(store()->drag().draggingNodeID()); }
bool NodeViewModel::isSwapTarget() const { return store() && matches(store()->drag().swapTargetNodeID()); }
bool NodeViewModel::isDropHover() const { return store() && matches(store()->fileDrops().dropHoverNodeID()); }

int NodeViewModel::injectionPulse() const {
    const CanvasStore* canvas = store();
    return canvas ? canvas->injectionPulse(m_nodeID) : 0;
}

int NodeViewModel::swapPulse() const { return m_canvas ? m_canvas->swapPulse().value(m_nodeID) : 0; }

QString NodeViewModel::attachmentMessage() const {
    return store() ? store()->fileDrops().attachmentFlash().value(m_nodeID) : QString();
}

QString NodeViewModel::attachmentSymbol() const {
    return CardLayout::attachmentChipSymbol(CardLayout::attachmentChipStyle(attachmentMessage()));
}

QString NodeViewModel::attachmentState() const {
    return CardLayout::attachmentChipStyleName(CardLayout::attachmentChipStyle(attachmentMessage()));
}

double NodeViewModel::frameWidth() const {
    const CanvasNode* node = card();
    if (!node) return CardLayout::minimumNodeWidth(std::nullopt);
    return CardLayout::frameSize(node->size, m_resizeOffset, node->imagePresentation, isTUIAgent(*node)).width();
}

double NodeViewModel::frameHeight() const {
    const CanvasNode* node = card();
    if (!node) return CardLayout::minimumNodeHeight(std::nullopt, false);
    return CardLayout::frameSize(node->size, m_resizeOffset, node->imagePresentation, isTUIAgent(*node)).height();
}

double NodeViewModel::visualContentHeight() const {
    const CanvasNode* node = card();
    if (!node) return 0;
    return CardLayout::visualContentHeight(node->size.height(), m_resizeOffset.height(), cameraScale());
}

double NodeViewModel::scaleEffect() const { return CardLayout::scaleEffect(isDragging(), isSwapTarget()); }

bool NodeViewModel::grabLayerIsLive() const {
    CanvasStore* canvas = store();
    return canvas && CardLayout::grabLayerIsLive(isFocused(), canvas->drag().arrangeMode(), m_canvas->commandHeld());
}

bool NodeViewModel::grabModeActive() const {
    CanvasStore* canvas = store();
    return canvas && CardLayout::grabModeActive(isFocused(), canvas->drag().arrangeMode());
}

bool NodeViewModel::showsRearrangeAffordance() const {
    CanvasStore* canvas = store();
    return canvas && CardLayout::showsRearrangeAffordance(canvas->drag().arrangeMode(), isFocused(), isDragging());
}

bool NodeViewModel::showsResizeHandle() const {
    const CanvasNode* node = card();
    return node && CardLayout::showsResizeHandle(node->imagePresentation, isFocused());
}

bool NodeViewModel::isFrontmost() const {
    const CanvasNode* node = card();
    return node && node->z >= store()->zCounter();
}

QString NodeViewModel::viewButtonSymbol() const {
    const CanvasNode* node = card();
    return CardLayout::viewButton(node ? node->imagePresentation : std::nullopt, isFocused()).symbol;
}

QString NodeViewModel::viewButtonHelp() const {
    const CanvasNode* node = card();
    return CardLayout::viewButton(node ? node->imagePresentation : std::nullopt, isFocused()).help;
}

QString NodeViewModel::statusChipText() const {
    if (!m_session || contentKind() != QStringLiteral("terminal")) return {};
    // The session's status as last computed: reading the composer takes a screen read,
    // which a card redrawn for every drag event must not repeat.
    if (visualContentHeight() < TerminalNodeStatusPolicy::minimumVisibleContentHeight) return {};
    return m_session->statusText();
}

// --- Card drag ---------------------------------------------------------------

void NodeViewModel::dragBegan() {
    CanvasStore* canvas = store();
    if (!canvas || isFocused()) return;
    m_dragLifted = true;
    if (m_canvas->dragProfiler()) m_canvas->dragProfiler()->dragBegan();
    canvas->drag().beginNodeDrag(m_nodeID);
    refresh();
}

void NodeViewModel::dragMoved(double dx, double dy) {
    CanvasStore* canvas = store();
    if (!canvas || isFocused()) return;
    if (m_canvas->dragProfiler()) m_canvas->dragProfiler()->tick();
    canvas->camera().nudgeInteractionHold();
    const QSizeF translation = CardLayout::canvasTranslation(QSizeF(dx, dy), canvas->camera().scale());
    m_dragOffset = translation;
    refresh();
    canvas->drag().updateNodeDrag(m_nodeID, translation);
}

void NodeViewModel::dragEnded(double dx, double dy) {
    CanvasStore* canvas = store();
    m_dragLifted = false;
    if (!canvas) {
        m_dragOffset = QSizeF(0, 0);
        refresh();
        return;
    }
    if (isFocused()) {
        m_dragOffset = QSizeF(0, 0);
        refresh();
        canvas->drag().cancelNodeDrag();
        return;
    }
    const QSizeF translation = CardLayout::canvasTranslation(QSizeF(dx, dy), canvas->camera().scale());
    if (m_canvas->dragProfiler()) m_canvas->dragProfiler()->dragEnded(translation, canvas->camera().scale());
    const CanvasDragCompletion outcome = canvas->drag().endNodeDrag(m_nodeID, translation);
    // A card that snapped back glides into its tile; a moved or swapped one is already
    // where it belongs, so its offset drops at once and it does not jump.
    const QSizeF from = m_dragOffset;
    m_dragOffset = QSizeF(0, 0);
    refresh();
    if (outcome == CanvasDragCompletion::snappedBack) Q_EMIT glideBack(from.width(), from.height());
}

void NodeViewModel::resizeMoved(double dx, double dy) {
    CanvasStore* canvas = store();
    if (!canvas) return;
    canvas->camera().nudgeInteractionHold();
    m_resizeOffset = CardLayout::canvasTranslation(QSizeF(dx, dy), canvas->camera().scale());
    refresh();
}

void NodeViewModel::resizeEnded(double dx, double dy) {
    CanvasStore* canvas = store();
    m_resizeOffset = QSizeF(0, 0);
    refresh();
    if (!canvas) return;
    canvas->drag().updateSize(m_nodeID, CardLayout::canvasTranslation(QSizeF(dx, dy), canvas->camera().scale()));
    canvas->persist();
}

// --- Header buttons ----------------------------------------------------------

void NodeViewModel::pressViewButton() {
    CanvasStore* canvas = store();
    const CanvasNode* node = card();
    if (!canvas || !node) return;
    if (node->imagePresentation == ImageNodePresentation::expanded) {
        canvas->collapseCapturedImage(m_nodeID);
    } else if (node->imagePresentation == ImageNodePresentation::thumbnail) {
        canvas->expandCapturedImage(m_nodeID);
    } else if (isFocused()) {
        canvas->camera().restoreFocusPresentation(true);
    } else {
        canvas->camera().focus(m_nodeID);
    }
}

void NodeViewModel::close() {
    CanvasStore* canvas = store();
    const CanvasNode* node = card();
    if (!canvas || !node) return;
    if (const std::optional<QString> question = closeQuestion(*node)) {
        m_canvas->askBeforeClosing(m_nodeID, *question);
        return;
    }
    canvas->remove(m_nodeID);
}

std::optional<QString> NodeViewModel::closeQuestion(const CanvasNode& node) const {
    if (!node.isTerminal()) return std::nullopt;
    CanvasStore& canvas = *store();
    CardClosePolicy::Facts facts;
    facts.agent = std::get<TerminalNodeContent>(node.content).agent;
    facts.title = CanvasNodeListModel::cardTitle(canvas, node);
    if (const TerminalSession* terminal = canvas.terminalSession(m_nodeID)) {
        facts.terminalRunning = terminal->isRunning();
        facts.foregroundJob = terminal->foregroundJob();
        facts.shellSignal = terminal->shellPromptSignal();
        facts.terminalActivity = terminal->activitySignal().kind();
    }
    if (const AgentChatSession* chat = canvas.chats().session(m_nodeID))
        facts.chatStatus = chat->transcript().status.kind;
    return CardClosePolicy::question(facts);
}

void NodeViewModel::bringToFront() {
    if (CanvasStore* canvas = store()) canvas->bringToFront(m_nodeID);
}

}  // namespace qm
