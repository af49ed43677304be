#include "Canvas/Store/CanvasCamera.h"

#include <cmath>

#include <QPointer>

#include "Canvas/Store/CanvasArrangementPolicy.h"
#include "Canvas/Store/CanvasBoundsPolicy.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/CanvasTiler.h"

namespace qm {

namespace Arrangement = CanvasArrangementPolicy;

CanvasCamera::CanvasCamera(CanvasStore& store, Clock& clock) : m_store(store), m_nudgeTimer(clock) {}

void CanvasCamera::set(QSizeF wantedOffset, double wantedScale) {
    // Whatever a camera move computed stays a number a file can hold.
    const double scale = CanvasBoundsPolicy::scale(wantedScale);
    const QSizeF offset = CanvasBoundsPolicy::cameraOffset(wantedOffset, scale);
    if (m_scale != scale) {
        m_scale = scale;
        Q_EMIT scaleChanged();
    }
    if (m_offset != offset) {
        m_offset = offset;
        Q_EMIT offsetChanged();
    }
}

void CanvasCamera::pan(QSizeF delta) {
    // A delta that is not a number would be saved as null and spoil the canvas file.
    if (m_focusedNodeID || !std::isfinite(delta.width()) || !std::isfinite(delta.height())) return;
    nudgeInteractionHold();
    set(m_offset + delta, m_scale);
}

void CanvasCamera::zoom(double factor, std::optional<QPointF> anchor) {
    if (m_focusedNodeID) return;
    // A zoom held at its limit is still the user's gesture.
    nudgeInteractionHold();
    const QSizeF viewSize = m_store.tiler().viewSize();
    const QPointF about = anchor.value_or(QPointF(viewSize.width() / 2, viewSize.height() / 2));
    if (!std::isfinite(about.x()) || !std::isfinite(about.y())) return;
    const std::optional<Arrangement::Camera> camera =
        Arrangement::zoomed(Arrangement::Camera{m_offset, m_scale}, factor, about);
    if (!camera) return;
    set(camera->offset, camera->scale);
}

void CanvasCamera::zoomToFit() {
    restoreFocusPresentation(false);
    QList<QRectF> frames;
    frames.reserve(m_store.nodes().size());
    for (const CanvasNode& node : m_store.nodes()) frames.append(QRectF(node.position, node.size));
    const Arrangement::Camera camera = Arrangement::fitting(frames, m_store.tiler().viewSize());
    set(camera.offset, camera.scale);
}

void CanvasCamera::focus(const QUuid& id) {
    if (m_focusedNodeID == id) {
        // Re-focusing keeps what the first focus saved.
        applyFocusedFrame(id, true);
        return;
    }
    if (m_focusedNodeID) restoreFocusPresentation(false);
    const std::optional<CanvasNode> card = m_store.node(id);
    if (!card) return;
    m_store.bringToFront(id);
    m_focusPresentationState = FocusPresentationState{id, card->position, card->size, m_offset, m_scale};
    m_beforeFocus = State{m_offset, m_scale};
    m_focusedNodeID = id;
    Q_EMIT focusedNodeIDChanged();
    applyFocusedFrame(id, true);
}

bool CanvasCamera::focusEngaged(const QUuid& id) const {
    if (m_focusedNodeID != id) return false;
    const std::optional<CanvasNode> card = m_store.node(id);
    if (!card) return false;
    return Arrangement::isShownInFocus(QRectF(card->position, card->size), Arrangement::Camera{m_offset, m_scale},
                                       m_store.tiler().contentRect());
}

void CanvasCamera::applyFocusedFrame(const QUuid& id, bool animated) {
    (void)animated;
    if (m_focusedNodeID != id || !m_store.node(id)) return;
    if (m_store.setNodeFrame(id, m_store.tiler().contentRect())) Q_EMIT m_store.nodesChanged();
    set(Arrangement::focusCamera.offset, Arrangement::focusCamera.scale);
}

void CanvasCamera::restoreFocusPresentation(bool animated) {
    (void)animated;
    if (!m_focusedNodeID) {
        m_focusPresentationState.reset();
        m_beforeFocus.reset();
        return;
    }
    const std::optional<FocusPresentationState> saved = std::exchange(m_focusPresentationState, std::nullopt);
    const std::optional<State> before = std::exchange(m_beforeFocus, std::nullopt);
    // A card removed meanwhile is skipped; the camera still comes back.
    if (saved && m_store.setNodeFrame(saved->nodeID, QRectF(saved->position, saved->size)))
        Q_EMIT m_store.nodesChanged();
    m_focusedNodeID.reset();
    Q_EMIT focusedNodeIDChanged();
    if (saved) {
        set(saved->cameraOffset, saved->cameraScale);
    } else if (before) {
        set(before->offset, before->scale);
    }
}

void CanvasCamera::forgetFocus() {
    m_focusPresentationState.reset();
    m_beforeFocus.reset();
    if (!m_focusedNodeID) return;
    m_focusedNodeID.reset();
    Q_EMIT focusedNodeIDChanged();
}

void CanvasCamera::renameFocusedNode(const QUuid& from, const QUuid& to) {
    if (m_focusedNodeID != from) return;
    m_focusedNodeID = to;
    if (m_focusPresentationState) m_focusPresentationState->nodeID = to;
    Q_EMIT focusedNodeIDChanged();
}

void CanvasCamera::nudgeInteractionHold() {
    // Written only on a change, so a continuous gesture publishes once.
    if (!m_interactionHold) {
        m_interactionHold = true;
        Q_EMIT interactionHoldChanged();
    }
    m_nudgeTimer.start(interactionHoldRelease, [self = QPointer<CanvasCamera>(this)] {
        if (!self || !self->m_interactionHold) return;
        self->m_interactionHold = false;
        Q_EMIT self->interactionHoldChanged();
    });
}

}  // namespace qm
