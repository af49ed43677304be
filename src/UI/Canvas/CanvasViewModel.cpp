#include "UI/Canvas/CanvasViewModel.h"

#include <cmath>

#include <QVariantMap>

#include "Canvas/Store/CanvasStore.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "UI/Canvas/CanvasEventMonitor.h"
#include "UI/Canvas/CanvasNodeListModel.h"
#include "UI/Canvas/DragProfiler.h"
#include "UI/Canvas/NodeViewLayoutPolicy.h"

namespace qm {

namespace {

std::optional<QUuid> cardId(const QString& text) {
    const QUuid id = QUuid::fromString(text);
    if (id.isNull()) return std::nullopt;
    return id;
}

QString rawTool(AnnotationTool tool) {
    switch (tool) {
    case AnnotationTool::move: return QStringLiteral("move");
    case AnnotationTool::rectangle: return QStringLiteral("rectangle");
    case AnnotationTool::arrow: return QStringLiteral("arrow");
    case AnnotationTool::freehand: return QStringLiteral("freehand");
    case AnnotationTool::text: return QStringLiteral("text");
    }
    return QStringLiteral("move");
}

}  // namespace

CanvasViewModel::CanvasViewModel(CanvasStore& canvas, FilePicker* filePicker, QObject* parent)
    : QObject(parent),
      m_canvas(canvas),
      m_dragProfiler(&DragProfiler::shared()),
      m_filePicker(filePicker),
      m_nodes(std::make_unique<CanvasNodeListModel>(canvas)) {
    const CanvasCamera* camera = &canvas.camera();
    connect(camera, &CanvasCamera::offsetChanged, this, &CanvasViewModel::cameraChanged);
    connect(camera, &CanvasCamera::scaleChanged, this, &CanvasViewModel::cameraChanged);
    connect(camera, &CanvasCamera::focusedNodeIDChanged, this, &CanvasViewModel::focusedNodeIDChanged);
    connect(camera, &CanvasCamera::interactionHoldChanged, this, &CanvasViewModel::interactionHoldChanged);
    connect(&canvas, &CanvasStore::hintChanged, this, &CanvasViewModel::hintChanged);
    connect(&canvas.drag(), &CanvasDragSession::arrangeModeChanged, this, &CanvasViewModel::arrangeModeChanged);
    connect(&canvas.drag(), &CanvasDragSession::nodesSwapped, this, &CanvasViewModel::pulseSwap);
    connect(&canvas, &CanvasStore::canvasToolChanged, this, &CanvasViewModel::canvasToolChanged);
    connect(&canvas, &CanvasStore::pendingTextPositionChanged, this, &CanvasViewModel::pendingTextChanged);
    const CanvasTiler* tiler = &canvas.tiler();
    connect(tiler, &CanvasTiler::layoutModeChanged, this, &CanvasViewModel::layoutModeChanged);
    connect(tiler, &CanvasTiler::layoutDensityChanged, this, &CanvasViewModel::layoutDensityChanged);
    connect(tiler, &CanvasTiler::layoutGapChanged, this, &CanvasViewModel::layoutGapChanged);
    connect(camera, &CanvasCamera::focusedNodeIDChanged, this, &CanvasViewModel::focusedFrameChanged);
    connect(tiler, &CanvasTiler::layoutDensityChanged, this, &CanvasViewModel::focusedFrameChanged);
    connect(&canvas, &CanvasStore::nodesChanged, this, &CanvasViewModel::orderedCardsChanged);
    connect(&canvas.terminals(), &TerminalManager::sessionsChanged, this, &CanvasViewModel::orderedCardsChanged);
    m_frontZ = canvas.zCounter();
    connect(&canvas, &CanvasStore::nodesChanged, this, [this] {
        if (m_canvas.zCounter() == m_frontZ) return;
        m_frontZ = m_canvas.zCounter();
        Q_EMIT frontZChanged();
    });
}

CanvasViewModel::~CanvasViewModel() = default;

double CanvasViewModel::cameraScale() const { return m_canvas.camera().scale(); }
double CanvasViewModel::cameraOffsetX() const { return m_canvas.camera().offset().width(); }
double CanvasViewModel::cameraOffsetY() const { return m_canvas.camera().offset().height(); }

QString CanvasViewModel::focusedNodeID() const {
    const auto id = m_canvas.camera().focusedNodeID();
    return id ? id->toString(QUuid::WithoutBraces) : QString();
}

double CanvasViewModel::focusedHeaderBottom() const {
    // A focused card fills the content rect at the camera's unit scale.
    if (!m_canvas.camera().focusedNodeID()) return 0;
    return m_canvas.tiler().contentRect().top() + NodeViewLayoutPolicy::headerHeight;
}

bool CanvasViewModel::hasHint() const { return m_canvas.hint().has_value(); }
QString CanvasViewModel::hintMessage() const { return m_canvas.hint() ? m_canvas.hint()->message : QString(); }
bool CanvasViewModel::hintOffersManualLayout() const { return m_canvas.hint() && m_canvas.hint()->offersManualLayout; }
bool CanvasViewModel::arrangeMode() const { return m_canvas.drag().arrangeMode(); }
bool CanvasViewModel::interactionHold() const { return m_canvas.camera().interactionHold(); }
QString CanvasViewModel::canvasTool() const { return rawTool(m_canvas.canvasTool()); }
bool CanvasViewModel::hasPendingText() const { return m_canvas.pendingTextPosition().has_value(); }
QString CanvasViewModel::layoutMode() const { return rawValue(m_canvas.tiler().layoutMode()); }
QString CanvasViewModel::layoutModeName() const { return displayName(m_canvas.tiler().layoutMode()); }
QString CanvasViewModel::layoutModeSymbol() const { return symbolName(m_canvas.tiler().layoutMode()); }
QString CanvasViewModel::layoutModeDetail() const { return detail(m_canvas.tiler().layoutMode()); }
QString CanvasViewModel::layoutDensity() const { return rawValue(m_canvas.tiler().layoutDensity()); }
double CanvasViewModel::layoutGap() const { return m_canvas.tiler().layoutGap(); }

QVariantList CanvasViewModel::layoutModes() const {
    QVariantList list;
    for (const CanvasLayoutMode mode : allCanvasLayoutModes()) {
        list.append(QVariantMap{{QStringLiteral("mode"), rawValue(mode)},
                                {QStringLiteral("name"), displayName(mode)},
                                {QStringLiteral("symbol"), symbolName(mode)},
                                {QStringLiteral("detail"), detail(mode)}});
    }
    return list;
}

QVariantList CanvasViewModel::layoutDensities() const {
    QVariantList list;
    for (const CanvasLayoutDensity density : allCanvasLayoutDensities()) {
        list.append(QVariantMap{{QStringLiteral("density"), rawValue(density)},
                                {QStringLiteral("name"), displayName(density)}});
    }
    return list;
}

QVariantList CanvasViewModel::orderedCards() const {
    QVariantList list;
    for (const CanvasNode& node : m_canvas.nodes()) {
        if (node.isImage()) continue;
        QString title;
        if (const auto* terminal = std::get_if<TerminalNodeContent>(&node.content)) {
            title =
                CanvasNodeListModel::cardTitle(m_canvas, node) + QStringLiteral(" · ") + displayName(terminal->agent);
        }
        // A browser card shows its page's title, which the browser model does not keep
        // yet: the row stays blank rather than guess.
        list.append(QVariantMap{{QStringLiteral("nodeID"), node.id.toString(QUuid::WithoutBraces)},
                                {QStringLiteral("title"), title},
                                {QStringLiteral("kind"), CanvasNodeListModel::kindName(node)},
                                {QStringLiteral("tint"), CanvasNodeListModel::agentTint(node)}});
    }
    return list;
}

void CanvasViewModel::pan(double dx, double dy) { m_canvas.camera().pan(QSizeF(dx, dy)); }

void CanvasViewModel::zoom(double factor, double x, double y) {
    if (!std::isfinite(factor) || !std::isfinite(x) || !std::isfinite(y)) return;
    m_canvas.camera().zoom(factor, QPointF(x, y));
}

void CanvasViewModel::zoomToFit() { m_canvas.camera().zoomToFit(); }
void CanvasViewModel::updateViewSize(double width, double height) {
    m_canvas.tiler().updateViewSize(QSizeF(width, height));
}

void CanvasViewModel::installEventMonitors() {
    if (!m_monitor) m_monitor = std::make_unique<CanvasEventMonitor>(*this);
}

void CanvasViewModel::setArrangeMode(bool on) { m_canvas.drag().setArrangeMode(on); }
void CanvasViewModel::toggleArrangeMode() { m_canvas.drag().setArrangeMode(!m_canvas.drag().arrangeMode()); }

void CanvasViewModel::setLayoutMode(const QString& mode) {
    if (const auto parsed = canvasLayoutModeFromRawValue(mode)) m_canvas.tiler().setLayoutMode(*parsed);
}

void CanvasViewModel::setLayoutDensity(const QString& density) {
    if (const auto parsed = canvasLayoutDensityFromRawValue(density)) m_canvas.tiler().setLayoutDensity(*parsed);
}

void CanvasViewModel::setLayoutGap(double gap) {
    if (std::isfinite(gap)) m_canvas.tiler().setLayoutGap(gap);
}

void CanvasViewModel::retile() {
    m_canvas.tiler().tileNodes(CanvasTiler::Animation::animated, CanvasTiler::Saving::save);
}
void CanvasViewModel::dismissHint() { m_canvas.dismissHint(); }
void CanvasViewModel::holdHint(bool held) { m_canvas.holdHint(held); }

void CanvasViewModel::placeCardsMyself() {
    m_canvas.tiler().setLayoutMode(CanvasLayoutMode::manual);
    m_canvas.dismissHint();
}

void CanvasViewModel::bringToFront(const QString& nodeID) {
    if (const auto id = cardId(nodeID)) m_canvas.bringToFront(*id);
}

bool CanvasViewModel::moveCard(const QString& nodeID, const QString& targetID) {
    const auto id = cardId(nodeID);
    const auto target = cardId(targetID);
    if (!id || !target) return false;
    return m_canvas.drag().moveNode(*id, *target, true);
}

bool CanvasViewModel::handleEscape() {
    if (m_canvas.pendingTextPosition()) {
        m_canvas.setPendingTextPosition(std::nullopt);
        return true;
    }
    if (m_canvas.canvasTool() != AnnotationTool::move) {
        m_canvas.setCanvasTool(AnnotationTool::move);
        return true;
    }
    if (m_canvas.drag().arrangeMode()) {
        m_canvas.drag().setArrangeMode(false);
        return true;
    }
    return false;
}

void CanvasViewModel::exitFocus() {
    if (m_canvas.camera().focusedNodeID()) m_canvas.camera().restoreFocusPresentation(true);
}

void CanvasViewModel::askBeforeClosing(const QUuid& nodeID, const QString& question) {
    m_closeNodeID = nodeID;
    m_closeQuestion = question;
    m_askedToClose.insert(nodeID);
    Q_EMIT closeQuestionChanged();
}

QString CanvasViewModel::closeNodeID() const {
    return m_closeNodeID.isNull() ? QString() : m_closeNodeID.toString(QUuid::WithoutBraces);
}

void CanvasViewModel::confirmClose(const QString& nodeID) {
    // The dialog that asked may have been dismissed by the time its answer arrives.
    const QUuid id = QUuid::fromString(nodeID);
    cancelClose();
    if (id.isNull() || !m_askedToClose.remove(id)) return;
    if (m_canvas.node(id)) m_canvas.remove(id);
}

void CanvasViewModel::cancelClose() {
    if (m_closeQuestion.isEmpty() && m_closeNodeID.isNull()) return;
    m_closeNodeID = QUuid();
    m_closeQuestion.clear();
    Q_EMIT closeQuestionChanged();
}

void CanvasViewModel::setCommandHeld(bool held) {
    if (m_commandHeld == held) return;
    m_commandHeld = held;
    Q_EMIT commandHeldChanged();
}

void CanvasViewModel::pulseSwap(const QUuid& id, const QUuid& other) {
    m_swapPulse[id] += 1;
    m_swapPulse[other] += 1;
    Q_EMIT swapPulseChanged();
}

}  // namespace qm
