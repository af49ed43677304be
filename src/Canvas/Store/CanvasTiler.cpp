#include "Canvas/Store/CanvasTiler.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QPointer>
#include <QScopeGuard>
#include <QSet>

#include "Canvas/Store/CanvasArrangementPolicy.h"
#include "Canvas/Store/CanvasCamera.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"

namespace qm {

namespace Arrangement = CanvasArrangementPolicy;

CanvasTiler::CanvasTiler(CanvasStore& store, Clock& clock) : m_store(store), m_clock(clock) {}

void CanvasTiler::setMode(CanvasLayoutMode mode) {
    if (m_mode == mode) return;
    m_mode = mode;
    Q_EMIT layoutModeChanged();
}

void CanvasTiler::setLayoutMode(CanvasLayoutMode mode) {
    setMode(mode);
    // Choosing manual leaves every card where the last tiling put it.
    retileOrPersist();
}

void CanvasTiler::setLayoutDensity(CanvasLayoutDensity density) {
    if (m_density != density) {
        m_density = density;
        Q_EMIT layoutDensityChanged();
    }
    retileOrPersist();
}

void CanvasTiler::setLayoutGap(double gap) {
    const double clamped = Arrangement::clampedGap(gap);
    if (m_gap != clamped) {
        m_gap = clamped;
        Q_EMIT layoutGapChanged();
    }
    retileOrPersist();
}

void CanvasTiler::adopt(CanvasLayoutMode mode, CanvasLayoutDensity density, double gap) {
    setMode(mode);
    if (m_density != density) {
        m_density = density;
        Q_EMIT layoutDensityChanged();
    }
    if (m_gap != gap) {
        m_gap = gap;
        Q_EMIT layoutGapChanged();
    }
}

void CanvasTiler::retileOrPersist() {
    if (m_mode == CanvasLayoutMode::manual) {
        m_store.persist();
    } else {
        tileNodes(Animation::animated, Saving::save);
    }
}

QRectF CanvasTiler::contentRect() const { return Arrangement::contentRect(m_viewSize, m_density); }

void CanvasTiler::autoArrangeAfterAdd() {
    // A burst of adds shares the re-tile its first add scheduled, which tiles every card there
    // is when it runs: one per add would tile and save the whole canvas once per card. A
    // re-tile meant for this canvas never lands on another workspace's.
    const std::optional<QUuid> workspaceID = m_store.workspaces().activeWorkspaceID();
    if (m_pendingRetile && m_pendingRetile->workspaceID == workspaceID) return;
    const std::uint64_t generation = ++m_retileGeneration;
    m_pendingRetile = PendingRetile{workspaceID, generation};
    m_clock.schedule(retileAfterAddDelay, [self = QPointer<CanvasTiler>(this), workspaceID, generation] {
        if (!self) return;
        if (self->m_pendingRetile && self->m_pendingRetile->generation == generation) self->m_pendingRetile.reset();
        if (self->m_store.workspaces().activeWorkspaceID() != workspaceID) return;
        self->tileNodes(Animation::animated, Saving::save);
    });
}

void CanvasTiler::tileNodes(Animation animation, Saving saving) {
    // The values are final at once; how they move on screen is the views' business.
    (void)animation;
    const bool shouldPersist = saving == Saving::save;
    // Focus mode gives the card and the camera back before anything is measured.
    m_store.camera().restoreFocusPresentation(false);

    QList<QUuid> tileable;
    // The tiles are alike: each is as large as the largest minimum among the cards.
    QSizeF minimumFrame(0, 0);
    for (const CanvasNode& node : m_store.nodes()) {
        if (node.isImage()) continue;
        tileable.append(node.id);
        minimumFrame = minimumFrame.expandedTo(Arrangement::minimumCardSize(node));
    }
    if (tileable.isEmpty()) return;
    if (m_mode == CanvasLayoutMode::manual) {
        if (shouldPersist) m_store.persist();
        return;
    }

    const std::optional<Arrangement::TileLayout> layout =
        Arrangement::tileLayout(m_mode, static_cast<int>(tileable.size()), contentRect(), m_gap, minimumFrame);
    if (!layout) return;
    m_store.camera().set(layout->camera.offset, layout->camera.scale);
    bool moved = false;
    for (qsizetype i = 0; i < tileable.size(); ++i) {
        moved = m_store.setNodeFrame(tileable[i], layout->frames[i]) || moved;
    }
    moved = placeImages(false) || moved;
    fitCameraToTiles();
    // The camera the tiles ended with decides what a picture beside them must stay within.
    moved = placeImages(true) || moved;
    if (moved) Q_EMIT m_store.nodesChanged();
    if (shouldPersist) m_store.persist();
}

bool CanvasTiler::moveImagesOffTiles() {
    const bool offTiles = placeImages(false);
    return placeImages(true) || offTiles;
}

bool CanvasTiler::placeImages(bool inView) {
    if (m_mode == CanvasLayoutMode::manual) return false;
    // A focused card has the view to itself; the pictures are placed when the focus ends.
    if (inView && m_store.camera().focusedNodeID()) return false;
    QList<QRectF> tiles;
    QList<QUuid> imageIDs;
    QList<QRectF> images;
    for (const CanvasNode& node : m_store.nodes()) {
        const QRectF frame(node.position, node.size);
        if (node.isImage()) {
            imageIDs.append(node.id);
            images.append(frame);
        } else {
            tiles.append(frame);
        }
    }
    if (images.isEmpty()) return false;
    std::optional<QRectF> shown;
    if (inView) shown = Arrangement::shownRect(m_viewSize, {m_store.camera().offset(), m_store.camera().scale()});
    const QList<QRectF> frames =
        Arrangement::imageFramesClearOfTiles(tiles, images, contentRect(), Arrangement::clampedGap(m_gap), shown);
    bool moved = false;
    for (qsizetype i = 0; i < imageIDs.size(); ++i) moved = m_store.setNodeFrame(imageIDs[i], frames[i]) || moved;
    // A picture put under the tiles is brought into view with them.
    if (moved) fitCameraToTiles();
    return moved;
}

void CanvasTiler::fitCameraToTiles() {
    // The side-by-side row has its own camera; a focused card keeps the camera it has.
    if (m_mode == CanvasLayoutMode::manual || m_mode == CanvasLayoutMode::sideBySide) return;
    if (m_store.camera().focusedNodeID()) return;
    const QRectF content = contentRect();
    QRectF tiles;
    for (const CanvasNode& node : m_store.nodes())
        if (!node.isImage()) tiles = tiles.united(QRectF(node.position, node.size));
    if (tiles.isEmpty()) return;
    QRectF shown = tiles;
    for (const CanvasNode& node : m_store.nodes()) {
        const QRectF frame(node.position, node.size);
        // Pictures the user put beside the grid are not what the camera must show.
        if (node.isImage() && frame.right() > tiles.left() && frame.left() < tiles.right()) shown = shown.united(frame);
    }
    const Arrangement::Camera camera = Arrangement::cameraShowing(content, shown);
    m_store.camera().set(camera.offset, camera.scale);
}

void CanvasTiler::updateViewSize(QSizeF size) {
    if (!(size.width() > 100) || !(size.height() > 100)) return;
    // An endless view would tile endless frames, which the canvas file cannot hold.
    if (!std::isfinite(size.width()) || !std::isfinite(size.height())) return;
    m_viewSize = size;
    const bool first = !std::exchange(m_hasViewSize, true);
    const auto announce = qScopeGuard([this, first] {
        if (first) Q_EMIT viewSized();
    });
    // Small jitters of the view's size are stored but re-fit nothing; steps that add up do.
    if (std::abs(size.width() - m_fittedViewSize.width()) <= 4 &&
        std::abs(size.height() - m_fittedViewSize.height()) <= 4)
        return;
    m_fittedViewSize = size;
    if (const std::optional<QUuid> focused = m_store.camera().focusedNodeID()) {
        m_store.camera().applyFocusedFrame(*focused, false);
        return;
    }
    if (m_mode == CanvasLayoutMode::manual) return;
    if (!m_store.nodes().isEmpty()) tileNodes(Animation::instant, Saving::skip);
}

bool CanvasTiler::makePrimaryTile(const QUuid& id, bool animated) {
    m_store.camera().restoreFocusPresentation(false);
    QList<QUuid> order;
    QSet<QUuid> tileable;
    for (const CanvasNode& node : m_store.nodes()) {
        order.append(node.id);
        if (!node.isImage()) tileable.insert(node.id);
    }
    const std::optional<QList<QUuid>> promoted = Arrangement::nodeOrderByPromotingPrimary(order, tileable, id);
    if (!promoted) return false;
    if (*promoted != order) {
        QList<CanvasNode> reordered;
        reordered.reserve(m_store.nodes().size());
        for (const QUuid& nodeID : *promoted) {
            if (const std::optional<CanvasNode> found = m_store.node(nodeID)) reordered.append(*found);
        }
        m_store.setNodes(std::move(reordered));
    }
    setMode(CanvasLayoutMode::focusStack);
    tileNodes(Animation{animated}, Saving::save);
    return m_mode == CanvasLayoutMode::focusStack && m_store.primaryTileNodeID() == id &&
           !m_store.camera().focusedNodeID();
}

}  // namespace qm
