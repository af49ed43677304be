#pragma once

#include <optional>

#include <QtQml/qqmlregistration.h>
#include <QPointF>
#include <QQuickItem>

namespace qm {

// The mouse tracking behind every card move and resize: reports that a drag began on
// press, the translation since the press on every move, and the final translation on
// release, in window points (y grows downwards), not divided by any zoom. There is no
// movement threshold: a click reports `began` and then `ended` with a zero translation.
// A handle that requires grab intent lets presses through to the items beneath unless
// grab mode is on or Ctrl (standing for Command) is held at that moment; in grab mode
// it shows the open hand. Main thread only.
class MouseDragHandle : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(
        bool requiresGrabIntent READ requiresGrabIntent WRITE setRequiresGrabIntent NOTIFY requiresGrabIntentChanged)
    Q_PROPERTY(bool grabModeActive READ grabModeActive WRITE setGrabModeActive NOTIFY grabModeActiveChanged)
    Q_PROPERTY(bool tracking READ tracking NOTIFY trackingChanged)

public:
    explicit MouseDragHandle(QQuickItem* parent = nullptr);

    bool requiresGrabIntent() const { return m_requiresGrabIntent; }
    void setRequiresGrabIntent(bool value);
    bool grabModeActive() const { return m_grabModeActive; }
    void setGrabModeActive(bool value);
    // A press was taken and its release has not come yet.
    bool tracking() const { return m_start.has_value(); }

    // The press test: whether a press with these modifiers reaches the handle at all.
    static bool takesPress(bool requiresGrabIntent, bool grabModeActive, Qt::KeyboardModifiers modifiers);

    bool contains(const QPointF& point) const override;

Q_SIGNALS:
    void began();
    void moved(double dx, double dy);
    void ended(double dx, double dy);
    void requiresGrabIntentChanged();
    void grabModeActiveChanged();
    void trackingChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;

private:
    void updateCursor();
    void finish(QPointF translation);

    bool m_requiresGrabIntent = false;
    bool m_grabModeActive = false;
    std::optional<QPointF> m_start;
    QPointF m_lastTranslation;
};

}  // namespace qm
