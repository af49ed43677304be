// Card drag, swap and rearrangement of the canvas store.
#include "Canvas/Store/CanvasStore.h"

#include <cmath>

#include <QPointer>

#include "Canvas/Store/CanvasArrangementPolicy.h"
#include "Canvas/Store/CanvasBoundsPolicy.h"
#include "Canvas/Store/CanvasDragCompletion.h"

namespace qm {

namespace Arrangement = CanvasArrangementPolicy;

namespace {

QRectF frameOf(const CanvasNode& node) { return QRectF(node.position, node.size); }

// Every card but the excluded one and image cards, in card order: the order decides ties.
QList<Arrangement::Candidate> swapCandidates(const QList<CanvasNode>& nodes, const QUuid& excluding) {
    QList<Arrangement::Candidate> candidates;
    for (const CanvasNode& node : nodes) {
        if (node.id == excluding || node.isImage()) continue;
        candidates.append({node.id, frameOf(node)});
    }
    return candidates;
}

// Gesture translations that are not numbers would be saved as null and spoil the canvas file.
bool isFinite(QSizeF size) { return std::isfinite(size.width()) && std::isfinite(size.height()); }

qsizetype indexOf(const QList<CanvasNode>& nodes, const QUuid& id) {
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        if (nodes[i].id == id) return i;
    }
    return -1;
}

}  // namespace

void CanvasStore::setSwapTargetNodeID(std::optional<QUuid> id) {
    // Written only on a change: a drag updates on every pointer movement.
    if (m_swapTargetNodeID == id) return;
    m_swapTargetNodeID = id;
    Q_EMIT swapTargetNodeIDChanged();
}

void CanvasStore::setDraggingNodeID(std::optional<QUuid> id) {
    if (m_draggingNodeID == id) return;
    m_draggingNodeID = id;
    Q_EMIT draggingNodeIDChanged();
}

void CanvasStore::beginNodeDrag(const QUuid& id) {
    bringToFront(id);
    setDraggingNodeID(id);
    setSwapTargetNodeID(std::nullopt);
}

void CanvasStore::updateNodeDrag(const QUuid& id, QSizeF translation) {
    const std::optional<CanvasNode> card = node(id);
    if (!card || card->isImage()) {
        setSwapTargetNodeID(std::nullopt);
        return;
    }
    const QRectF dragged = frameOf(*card).translated(translation.width(), translation.height());
    setSwapTargetNodeID(
        Arrangement::swapTargetID(dragged, swapCandidates(m_nodes, id), Arrangement::minimumSwapOverlapRatio));
}

void CanvasStore::cancelNodeDrag() {
    setDraggingNodeID(std::nullopt);
    setSwapTargetNodeID(std::nullopt);
}

CanvasDragCompletion CanvasStore::endNodeDrag(const QUuid& id, QSizeF translation) {
    const std::optional<CanvasNode> card = node(id);
    CanvasDragCompletion completion = CanvasDragCompletion::moved;
    if (card) {
        const bool isImage = card->isImage();
        const QList<Arrangement::Candidate> candidates =
            isImage ? QList<Arrangement::Candidate>{} : swapCandidates(m_nodes, id);
        const bool freeMoveAllowed = isImage || m_layoutMode == CanvasLayoutMode::manual;
        const QRectF sourceFrame = frameOf(*card);
        const std::optional<QUuid> target =
            Arrangement::swapTargetID(sourceFrame.translated(translation.width(), translation.height()), candidates,
                                      Arrangement::minimumSwapOverlapRatio);
        const Arrangement::DropOutcome outcome = Arrangement::dropOutcome(target, freeMoveAllowed);
        switch (outcome.kind) {
        case Arrangement::DropOutcome::Kind::swap:
            updatePosition(id, translation);
            swapNodes(id, outcome.target, sourceFrame, true);
            completion = CanvasDragCompletion::swapped;
            break;
        case Arrangement::DropOutcome::Kind::move:
            updatePosition(id, translation);
            persist();
            break;
        case Arrangement::DropOutcome::Kind::snapBack:
            showHint(CanvasHint{QUuid::createUuid(), Arrangement::snapBackHintMessage(m_layoutMode), true});
            completion = CanvasDragCompletion::snappedBack;
            break;
        }
    }
    setDraggingNodeID(std::nullopt);
    setSwapTargetNodeID(std::nullopt);
    return completion;
}

void CanvasStore::updatePosition(const QUuid& id, QSizeF translation) {
    const qsizetype index = indexOf(m_nodes, id);
    if (index < 0 || !isFinite(translation)) return;
    m_nodes[index].position =
        CanvasBoundsPolicy::point(m_nodes[index].position + QPointF(translation.width(), translation.height()));
    Q_EMIT nodesChanged();
}

bool CanvasStore::swapNodes(const QUuid& id, const QUuid& other, std::optional<QRectF> sourceFrame, bool animated) {
    restoreFocusPresentation(false);
    const qsizetype i = indexOf(m_nodes, id);
    const qsizetype j = indexOf(m_nodes, other);
    if (i < 0 || j < 0 || i == j || m_nodes[i].isImage() || m_nodes[j].isImage()) return false;

    const QRectF source = sourceFrame.value_or(frameOf(m_nodes[i]));
    const QRectF target = frameOf(m_nodes[j]);
    QList<CanvasNode> swapped = m_nodes;
    swapped.swapItemsAt(i, j);
    const bool manual = m_layoutMode == CanvasLayoutMode::manual;
    if (manual) {
        // In a free layout the cards trade frames; tiles follow the card order by themselves.
        swapped[i].position = source.topLeft();
        swapped[i].size = source.size();
        swapped[j].position = target.topLeft();
        swapped[j].size = target.size();
    }
    m_nodes = std::move(swapped);
    Q_EMIT nodesChanged();
    if (!manual) tileNodes(animated, false);

    m_swapPulse[id] += 1;
    m_swapPulse[other] += 1;
    Q_EMIT swapPulseChanged();
    persist();
    return true;
}

bool CanvasStore::moveNode(const QUuid& id, const QUuid& target, bool animated) {
    restoreFocusPresentation(false);
    QList<QUuid> order;
    order.reserve(m_nodes.size());
    for (const CanvasNode& node : std::as_const(m_nodes)) order.append(node.id);
    const std::optional<QList<QUuid>> moved = Arrangement::orderByMoving(order, id, target);
    if (!moved) return false;
    QList<CanvasNode> reordered;
    reordered.reserve(m_nodes.size());
    for (const QUuid& nodeID : *moved) {
        const qsizetype index = indexOf(m_nodes, nodeID);
        if (index >= 0) reordered.append(m_nodes[index]);
    }
    if (reordered.size() != m_nodes.size()) return false;
    m_nodes = std::move(reordered);
    Q_EMIT nodesChanged();
    if (m_layoutMode == CanvasLayoutMode::manual) {
        refillManualFramesInNodeOrder(animated);
    } else {
        tileNodes(animated, false);
    }
    persist();
    return true;
}

void CanvasStore::refillManualFramesInNodeOrder(bool animated) {
    (void)animated;
    QList<qsizetype> slots;
    QList<QRectF> frames;
    for (qsizetype i = 0; i < m_nodes.size(); ++i) {
        if (m_nodes[i].isImage()) continue;
        slots.append(i);
        frames.append(frameOf(m_nodes[i]));
    }
    if (slots.size() < 2) return;
    const QList<QRectF> sorted = Arrangement::manualRefillFrames(frames);
    for (qsizetype k = 0; k < slots.size(); ++k) {
        m_nodes[slots[k]].position = sorted[k].topLeft();
        m_nodes[slots[k]].size = sorted[k].size();
    }
    Q_EMIT nodesChanged();
}

void CanvasStore::updateSize(const QUuid& id, QSizeF translation) {
    const qsizetype index = indexOf(m_nodes, id);
    if (index < 0 || !isFinite(translation)) return;
    m_nodes[index].size = CanvasBoundsPolicy::cardSize(Arrangement::resizedSize(m_nodes[index].size, translation));
    Q_EMIT nodesChanged();
}

std::optional<CanvasNode> CanvasStore::nodeAtCanvasPoint(QPointF point) const {
    QList<Arrangement::StackedCard> cards;
    cards.reserve(m_nodes.size());
    for (const CanvasNode& node : m_nodes) cards.append({node.id, frameOf(node), node.z});
    const std::optional<QUuid> id = Arrangement::cardAt(cards, point);
    if (!id) return std::nullopt;
    return node(*id);
}

void CanvasStore::showHint(CanvasHint hint) {
    m_hint = std::move(hint);
    Q_EMIT hintChanged();
    // A newer hint restarts the display time.
    m_hintClearTimer.start(hintDisplayTime, [self = QPointer<CanvasStore>(this)] {
        if (!self || !self->m_hint) return;
        self->m_hint.reset();
        Q_EMIT self->hintChanged();
    });
}

void CanvasStore::dismissHint() {
    m_hintClearTimer.cancel();
    if (!m_hint) return;
    m_hint.reset();
    Q_EMIT hintChanged();
}

void CanvasStore::setArrangeMode(bool on) {
    if (m_arrangeMode == on) return;
    m_arrangeMode = on;
    Q_EMIT arrangeModeChanged();
    if (on) {
        showHint(CanvasHint{QUuid::createUuid(), Arrangement::rearrangeModeHintMessage(), false});
    } else {
        dismissHint();
    }
}

}  // namespace qm
