// Camera, focus mode and the interaction hold of the canvas store.
#include "Canvas/Store/CanvasStore.h"

#include <cmath>

#include <QPointer>

#include "Canvas/Store/CanvasArrangementPolicy.h"
#include "Canvas/Store/CanvasBoundsPolicy.h"

namespace qm {

namespace Arrangement = CanvasArrangementPolicy;

void CanvasStore::setCamera(QSizeF wantedOffset, double wantedScale) {
    // Every camera move ends here: whatever it computed stays a number a file can hold.
    const double scale = CanvasBoundsPolicy::scale(wantedScale);
    const QSizeF offset = CanvasBoundsPolicy::cameraOffset(wantedOffset, scale);
    if (m_cameraScale != scale) {
        m_cameraScale = scale;
        Q_EMIT cameraScaleChanged();
    }
    if (m_cameraOffset != offset) {
        m_cameraOffset = offset;
        Q_EMIT cameraOffsetChanged();
    }
}

void CanvasStore::pan(QSizeF delta) {
    // A delta that is not a number would be saved as null and spoil the canvas file.
    if (m_focusedNodeID || !std::isfinite(delta.width()) || !std::isfinite(delta.height())) return;
    nudgeInteractionHold();
    setCamera(m_cameraOffset + delta, m_cameraScale);
}

void CanvasStore::zoom(double factor, std::optional<QPointF> anchor) {
    if (m_focusedNodeID) return;
    // A zoom held at its limit is still the user's gesture.
    nudgeInteractionHold();
    const QPointF about = anchor.value_or(QPointF(m_viewSize.width() / 2, m_viewSize.height() / 2));
    if (!std::isfinite(about.x()) || !std::isfinite(about.y())) return;
    const std::optional<Arrangement::Camera> camera =
        Arrangement::zoomed(Arrangement::Camera{m_cameraOffset, m_cameraScale}, factor, about);
    if (!camera) return;
    setCamera(camera->offset, camera->scale);
}

void CanvasStore::zoomToFit() {
    restoreFocusPresentation(false);
    QList<QRectF> frames;
    frames.reserve(m_nodes.size());
    for (const CanvasNode& node : std::as_const(m_nodes)) frames.append(QRectF(node.position, node.size));
    const Arrangement::Camera camera = Arrangement::fitting(frames, m_viewSize);
    setCamera(camera.offset, camera.scale);
}

void CanvasStore::focus(const QUuid& id) {
    if (m_focusedNodeID == id) {
        // Re-focusing keeps what the first focus saved.
        applyFocusedFrame(id, true);
        return;
    }
    if (m_focusedNodeID) restoreFocusPresentation(false);
    const std::optional<CanvasNode> card = node(id);
    if (!card) return;
    bringToFront(id);
    m_focusPresentationState = FocusPresentationState{id, card->position, card->size, m_cameraOffset, m_cameraScale};
    m_cameraBeforeFocus = CameraState{m_cameraOffset, m_cameraScale};
    m_focusedNodeID = id;
    Q_EMIT focusedNodeIDChanged();
    applyFocusedFrame(id, true);
}

bool CanvasStore::focusEngaged(const QUuid& id) const {
    if (m_focusedNodeID != id) return false;
    const std::optional<CanvasNode> card = node(id);
    if (!card) return false;
    return Arrangement::isShownInFocus(QRectF(card->position, card->size),
                                       Arrangement::Camera{m_cameraOffset, m_cameraScale}, contentRect());
}

void CanvasStore::applyFocusedFrame(const QUuid& id, bool animated) {
    (void)animated;
    if (m_focusedNodeID != id || !node(id)) return;
    if (setNodeFrame(id, contentRect())) Q_EMIT nodesChanged();
    setCamera(Arrangement::focusCamera.offset, Arrangement::focusCamera.scale);
}

void CanvasStore::restoreFocusPresentation(bool animated) {
    (void)animated;
    if (!m_focusedNodeID) {
        m_focusPresentationState.reset();
        m_cameraBeforeFocus.reset();
        return;
    }
    const std::optional<FocusPresentationState> saved = std::exchange(m_focusPresentationState, std::nullopt);
    const std::optional<CameraState> before = std::exchange(m_cameraBeforeFocus, std::nullopt);
    // A card removed meanwhile is skipped; the camera still comes back.
    if (saved && setNodeFrame(saved->nodeID, QRectF(saved->position, saved->size))) Q_EMIT nodesChanged();
    m_focusedNodeID.reset();
    Q_EMIT focusedNodeIDChanged();
    if (saved) {
        setCamera(saved->cameraOffset, saved->cameraScale);
    } else if (before) {
        setCamera(before->offset, before->scale);
    }
}

void CanvasStore::nudgeInteractionHold() {
    // Written only on a change, so a continuous gesture publishes once.
    if (!m_interactionHold) {
        m_interactionHold = true;
        Q_EMIT interactionHoldChanged();
    }
    m_interactionNudgeTimer.start(interactionHoldRelease, [self = QPointer<CanvasStore>(this)] {
        if (!self || !self->m_interactionHold) return;
        self->m_interactionHold = false;
        Q_EMIT self->interactionHoldChanged();
    });
}

}  // namespace qm
