#include "Canvas/Store/CanvasDragSession.h"

#include <cmath>

#include "Canvas/Store/CanvasArrangementPolicy.h"
#include "Canvas/Store/CanvasBoundsPolicy.h"
#include "Canvas/Store/CanvasCamera.h"
#include "Canvas/Store/CanvasDragCompletion.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/CanvasTiler.h"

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

CanvasDragSession::CanvasDragSession(CanvasStore& store) : m_store(store) {}

void CanvasDragSession::setSwapTargetNodeID(std::optional<QUuid> id) {
    // Written only on a change: a drag updates on every pointer movement.
    if (m_swapTargetNodeID == id) return;
    m_swapTargetNodeID = id;
    Q_EMIT swapTargetNodeIDChanged();
}

void CanvasDragSession::setDraggingNodeID(std::optional<QUuid> id) {
    if (m_draggingNodeID == id) return;
    m_draggingNodeID = id;
    Q_EMIT draggingNodeIDChanged();
}

void CanvasDragSession::beginNodeDrag(const QUuid& id) {
    m_store.bringToFront(id);
    setDraggingNodeID(id);
    setSwapTargetNodeID(std::nullopt);
}

void CanvasDragSession::updateNodeDrag(const QUuid& id, QSizeF translation) {
    const std::optional<CanvasNode> card = m_store.node(id);
    if (!card || card->isImage()) {
        setSwapTargetNodeID(std::nullopt);
        return;
    }
    const QRectF dragged = frameOf(*card).translated(translation.width(), translation.height());
    setSwapTargetNodeID(
        Arrangement::swapTargetID(dragged, swapCandidates(m_store.m_nodes, id), Arrangement::minimumSwapOverlapRatio));
}

void CanvasDragSession::cancelNodeDrag() {
    setDraggingNodeID(std::nullopt);
    setSwapTargetNodeID(std::nullopt);
}

CanvasDragCompletion CanvasDragSession::endNodeDrag(const QUuid& id, QSizeF translation) {
    const std::optional<CanvasNode> card = m_store.node(id);
    CanvasDragCompletion completion = CanvasDragCompletion::moved;
    // A press released where it began is a click on the card, not a drop: in a tiled
    // layout it would otherwise show the swap hint under the pointer.
    const bool carried = !translation.isNull();
    if (card && carried) {
        const bool isImage = card->isImage();
        const QList<Arrangement::Candidate> candidates =
            isImage ? QList<Arrangement::Candidate>{} : swapCandidates(m_store.m_nodes, id);
        const bool freeMoveAllowed = isImage || m_store.tiler().layoutMode() == CanvasLayoutMode::manual;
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
            m_store.persist();
            break;
        case Arrangement::DropOutcome::Kind::snapBack:
            m_store.showHint(
                CanvasHint{QUuid::createUuid(), Arrangement::snapBackHintMessage(m_store.tiler().layoutMode()), true});
            completion = CanvasDragCompletion::snappedBack;
            break;
        }
    }
    setDraggingNodeID(std::nullopt);
    setSwapTargetNodeID(std::nullopt);
    return completion;
}

void CanvasDragSession::updatePosition(const QUuid& id, QSizeF translation) {
    const qsizetype index = indexOf(m_store.m_nodes, id);
    if (index < 0 || !isFinite(translation)) return;
    m_store.m_nodes[index].position =
        CanvasBoundsPolicy::point(m_store.m_nodes[index].position + QPointF(translation.width(), translation.height()));
    Q_EMIT m_store.nodesChanged();
}

bool CanvasDragSession::swapNodes(const QUuid& id, const QUuid& other, std::optional<QRectF> sourceFrame,
                                  bool animated) {
    m_store.camera().restoreFocusPresentation(false);
    const qsizetype i = indexOf(m_store.m_nodes, id);
    const qsizetype j = indexOf(m_store.m_nodes, other);
    if (i < 0 || j < 0 || i == j || m_store.m_nodes[i].isImage() || m_store.m_nodes[j].isImage()) return false;

    const QRectF source = sourceFrame.value_or(frameOf(m_store.m_nodes[i]));
    const QRectF target = frameOf(m_store.m_nodes[j]);
    QList<CanvasNode> swapped = m_store.m_nodes;
    swapped.swapItemsAt(i, j);
    const bool manual = m_store.tiler().layoutMode() == CanvasLayoutMode::manual;
    if (manual) {
        // In a free layout the cards trade frames; tiles follow the card order by themselves.
        swapped[i].position = source.topLeft();
        swapped[i].size = source.size();
        swapped[j].position = target.topLeft();
        swapped[j].size = target.size();
    }
    m_store.m_nodes = std::move(swapped);
    Q_EMIT m_store.nodesChanged();
    if (!manual) m_store.tiler().tileNodes(CanvasTiler::Animation{animated}, CanvasTiler::Saving::skip);

    Q_EMIT nodesSwapped(id, other);
    m_store.persist();
    return true;
}

bool CanvasDragSession::moveNode(const QUuid& id, const QUuid& target, bool animated) {
    m_store.camera().restoreFocusPresentation(false);
    QList<QUuid> order;
    order.reserve(m_store.m_nodes.size());
    for (const CanvasNode& node : std::as_const(m_store.m_nodes)) order.append(node.id);
    const std::optional<QList<QUuid>> moved = Arrangement::orderByMoving(order, id, target);
    if (!moved) return false;
    QList<CanvasNode> reordered;
    reordered.reserve(m_store.m_nodes.size());
    for (const QUuid& nodeID : *moved) {
        const qsizetype index = indexOf(m_store.m_nodes, nodeID);
        if (index >= 0) reordered.append(m_store.m_nodes[index]);
    }
    if (reordered.size() != m_store.m_nodes.size()) return false;
    m_store.m_nodes = std::move(reordered);
    Q_EMIT m_store.nodesChanged();
    if (m_store.tiler().layoutMode() == CanvasLayoutMode::manual) {
        refillManualFramesInNodeOrder();
    } else {
        m_store.tiler().tileNodes(CanvasTiler::Animation{animated}, CanvasTiler::Saving::skip);
    }
    m_store.persist();
    return true;
}

void CanvasDragSession::refillManualFramesInNodeOrder() {
    QList<qsizetype> slots;
    QList<QRectF> frames;
    for (qsizetype i = 0; i < m_store.m_nodes.size(); ++i) {
        if (m_store.m_nodes[i].isImage()) continue;
        slots.append(i);
        frames.append(frameOf(m_store.m_nodes[i]));
    }
    if (slots.size() < 2) return;
    const QList<QRectF> sorted = Arrangement::manualRefillFrames(frames);
    for (qsizetype k = 0; k < slots.size(); ++k) {
        m_store.m_nodes[slots[k]].position = sorted[k].topLeft();
        m_store.m_nodes[slots[k]].size = sorted[k].size();
    }
    Q_EMIT m_store.nodesChanged();
}

void CanvasDragSession::updateSize(const QUuid& id, QSizeF translation) {
    const qsizetype index = indexOf(m_store.m_nodes, id);
    if (index < 0 || !isFinite(translation)) return;
    m_store.m_nodes[index].size =
        CanvasBoundsPolicy::cardSize(Arrangement::resizedSize(m_store.m_nodes[index].size, translation));
    Q_EMIT m_store.nodesChanged();
}

std::optional<CanvasNode> CanvasDragSession::nodeAtCanvasPoint(QPointF point) const {
    QList<Arrangement::StackedCard> cards;
    cards.reserve(m_store.m_nodes.size());
    for (const CanvasNode& node : m_store.m_nodes) cards.append({node.id, frameOf(node), node.z});
    const std::optional<QUuid> id = Arrangement::cardAt(cards, point);
    if (!id) return std::nullopt;
    return m_store.node(*id);
}

void CanvasDragSession::setArrangeMode(bool on) {
    if (m_arrangeMode == on) return;
    m_arrangeMode = on;
    Q_EMIT arrangeModeChanged();
    if (on) {
        m_store.showHint(CanvasHint{QUuid::createUuid(), Arrangement::rearrangeModeHintMessage(), false});
    } else {
        m_store.dismissHint();
    }
}

}  // namespace qm
