#pragma once

#include <optional>

#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QUuid>

#include "Foundation/Runtime/Clock.h"

namespace qm {

class CanvasStore;

// The canvas camera, focus mode and the interaction hold of one canvas store, which
// owns it. A canvas point p shows at view point offset + p × scale. Main thread only.
class CanvasCamera : public QObject {
    Q_OBJECT

public:
    struct State {
        QSizeF offset;
        double scale = 1;
        bool operator==(const State&) const = default;
    };

    // What focus mode saved on entry: the focused card's frame and the camera.
    struct FocusPresentationState {
        QUuid nodeID;
        QPointF position;
        QSizeF size;
        QSizeF cameraOffset;
        double cameraScale = 1;
    };

    static constexpr Nanoseconds interactionHoldRelease = std::chrono::milliseconds(600);

    CanvasCamera(CanvasStore& store, Clock& clock);

    QSizeF offset() const { return m_offset; }
    double scale() const { return m_scale; }
    std::optional<QUuid> focusedNodeID() const { return m_focusedNodeID; }
    bool interactionHold() const { return m_interactionHold; }
    const std::optional<FocusPresentationState>& focusPresentationState() const { return m_focusPresentationState; }
    // The camera to return to after focus mode, none outside it.
    const std::optional<State>& cameraBeforeFocus() const { return m_beforeFocus; }

    // Every camera move ends here: the values are held within what a canvas file can store.
    void set(QSizeF offset, double scale);
    // Moves the camera by a delta in view points. Ignored while a card is in focus.
    void pan(QSizeF delta);
    // Scales the camera by `factor` about a view point (the view's centre when none), within
    // 0.3...2.5. Ignored while a card is in focus.
    void zoom(double factor, std::optional<QPointF> anchor = std::nullopt);
    // Leaves focus mode, then fits the camera to all cards; writes no file.
    void zoomToFit();
    // Shows the card in the content rectangle at scale 1; focusing it again re-applies that.
    // An unknown id only leaves a previous focus.
    void focus(const QUuid& id);
    // The card is in focus and shown as the focus frame through the focus camera.
    bool focusEngaged(const QUuid& id) const;
    // Gives the focused card the content rectangle and the focus camera again.
    void applyFocusedFrame(const QUuid& id, bool animated);
    // Leaves focus mode: the focused card back to its frame, the camera back. Not saved.
    void restoreFocusPresentation(bool animated);
    // Forgets focus mode without giving anything back (the canvas it belonged to is gone).
    void forgetFocus();
    // The focused card got another id (a relaunched placeholder).
    void renameFocusedNode(const QUuid& from, const QUuid& to);
    // Raises the interaction hold until 0.6 s after the last nudge.
    void nudgeInteractionHold();

Q_SIGNALS:
    void offsetChanged();
    void scaleChanged();
    void focusedNodeIDChanged();
    void interactionHoldChanged();

private:
    friend class CanvasStoreTestAccess;

    CanvasStore& m_store;
    QSizeF m_offset{0, 0};
    double m_scale = 1;
    std::optional<QUuid> m_focusedNodeID;
    std::optional<FocusPresentationState> m_focusPresentationState;
    std::optional<State> m_beforeFocus;
    bool m_interactionHold = false;
    ScopedTimer m_nudgeTimer;
};

}  // namespace qm
