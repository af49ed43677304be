// Tiling and layout modes of the canvas store.
#include "Canvas/Store/CanvasStore.h"

#include <cmath>

#include <QPointer>

#include "Canvas/Store/CanvasArrangementPolicy.h"
#include "Canvas/Store/CanvasBoundsPolicy.h"
#include "Canvas/Workspaces/WorkspaceStore.h"

namespace qm {

namespace Arrangement = CanvasArrangementPolicy;

void CanvasStore::setLayoutMode(CanvasLayoutMode mode) {
    if (m_layoutMode != mode) {
        m_layoutMode = mode;
        Q_EMIT layoutModeChanged();
    }
    // Choosing manual leaves every card where the last tiling put it.
    retileOrPersistAfterLayoutChange();
}

void CanvasStore::setLayoutDensity(CanvasLayoutDensity density) {
    if (m_layoutDensity != density) {
        m_layoutDensity = density;
        Q_EMIT layoutDensityChanged();
    }
    retileOrPersistAfterLayoutChange();
}

void CanvasStore::setLayoutGap(double gap) {
    const double clamped = Arrangement::clampedGap(gap);
    if (m_layoutGap != clamped) {
        m_layoutGap = clamped;
        Q_EMIT layoutGapChanged();
    }
    retileOrPersistAfterLayoutChange();
}

void CanvasStore::retileOrPersistAfterLayoutChange() {
    if (m_layoutMode == CanvasLayoutMode::manual) {
        persist();
    } else {
        tileNodes(true, true);
    }
}

QRectF CanvasStore::contentRect() const { return Arrangement::contentRect(m_viewSize, m_layoutDensity); }

void CanvasStore::autoArrangeAfterAdd() {
    // Each add schedules its own re-tile; one meant for this canvas never lands on another workspace's.
    const std::optional<QUuid> workspaceID = m_workspaces.activeWorkspaceID();
    m_clock.schedule(retileAfterAddDelay, [self = QPointer<CanvasStore>(this), workspaceID] {
        if (!self || self->m_workspaces.activeWorkspaceID() != workspaceID) return;
        self->tileNodes(true, true);
    });
}

void CanvasStore::tileNodes(bool animated, bool shouldPersist) {
    // The values are final at once; how they move on screen is the views' business.
    (void)animated;
    // Focus mode gives the card and the camera back before anything is measured.
    restoreFocusPresentation(false);

    QList<QUuid> tileable;
    // The tiles are alike: each is as large as the largest minimum among the cards.
    QSizeF minimumFrame(0, 0);
    for (const CanvasNode& node : std::as_const(m_nodes)) {
        if (node.isImage()) continue;
        tileable.append(node.id);
        minimumFrame = minimumFrame.expandedTo(Arrangement::minimumCardSize(node));
    }
    if (tileable.isEmpty()) return;
    if (m_layoutMode == CanvasLayoutMode::manual) {
        if (shouldPersist) persist();
        return;
    }

    const std::optional<Arrangement::TileLayout> layout = Arrangement::tileLayout(
        m_layoutMode, static_cast<int>(tileable.size()), contentRect(), m_layoutGap, minimumFrame);
    if (!layout) return;
    setCamera(layout->camera.offset, layout->camera.scale);
    bool moved = false;
    for (qsizetype i = 0; i < tileable.size(); ++i) {
        moved = setNodeFrame(tileable[i], layout->frames[i]) || moved;
    }
    if (moved) Q_EMIT nodesChanged();
    if (shouldPersist) persist();
}

bool CanvasStore::setNodeFrame(const QUuid& id, const QRectF& wanted) {
    const QRectF frame(CanvasBoundsPolicy::point(wanted.topLeft()), CanvasBoundsPolicy::cardSize(wanted.size()));
    for (CanvasNode& node : m_nodes) {
        if (node.id != id) continue;
        if (node.position == frame.topLeft() && node.size == frame.size()) return false;
        node.position = frame.topLeft();
        node.size = frame.size();
        return true;
    }
    return false;
}

void CanvasStore::updateViewSize(QSizeF size) {
    if (!(size.width() > 100) || !(size.height() > 100)) return;
    // An endless view would tile endless frames, which the canvas file cannot hold.
    if (!std::isfinite(size.width()) || !std::isfinite(size.height())) return;
    const QSizeF previous = m_viewSize;
    m_viewSize = size;
    // Small jitters of the view's size are stored but re-fit nothing.
    if (std::abs(size.width() - previous.width()) <= 4 && std::abs(size.height() - previous.height()) <= 4) return;
    if (m_focusedNodeID) {
        applyFocusedFrame(*m_focusedNodeID, false);
        return;
    }
    if (m_layoutMode == CanvasLayoutMode::manual) return;
    if (!m_nodes.isEmpty()) tileNodes(false, false);
}

bool CanvasStore::makePrimaryTile(const QUuid& id, bool animated) {
    restoreFocusPresentation(false);
    QList<QUuid> order;
    QSet<QUuid> tileable;
    for (const CanvasNode& node : std::as_const(m_nodes)) {
        order.append(node.id);
        if (!node.isImage()) tileable.insert(node.id);
    }
    const std::optional<QList<QUuid>> promoted = Arrangement::nodeOrderByPromotingPrimary(order, tileable, id);
    if (!promoted) return false;
    if (*promoted != order) {
        QList<CanvasNode> reordered;
        reordered.reserve(m_nodes.size());
        for (const QUuid& nodeID : *promoted) {
            if (const std::optional<CanvasNode> found = node(nodeID)) reordered.append(*found);
        }
        m_nodes = std::move(reordered);
        Q_EMIT nodesChanged();
    }
    if (m_layoutMode != CanvasLayoutMode::focusStack) {
        m_layoutMode = CanvasLayoutMode::focusStack;
        Q_EMIT layoutModeChanged();
    }
    tileNodes(animated, true);
    return m_layoutMode == CanvasLayoutMode::focusStack && primaryTileNodeID() == id && !m_focusedNodeID;
}

}  // namespace qm
