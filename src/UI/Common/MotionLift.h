#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QRectF>

namespace qm {

class MotionOverlay;

// A small moving part of a still view (a spinner's mark, a light's throb, a caret, a live
// clock's text) that may be drawn over the window's cached picture rather than in it, so
// that its beat draws it alone and not the whole window again. `target` is the moving item,
// a child of the item that holds its place (its home, which keeps its size in the layout);
// while `active`, the window's `MotionOverlay` lifts it out whenever it would show exactly
// as at home, and puts it back whenever it would not. Main thread.
class MotionLift : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QQuickItem* target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(bool lifted READ lifted NOTIFY liftedChanged)

public:
    explicit MotionLift(QObject* parent = nullptr);
    ~MotionLift() override;

    QQuickItem* target() const { return m_target; }
    void setTarget(QQuickItem* target);
    bool active() const { return m_active; }
    void setActive(bool active);
    bool lifted() const { return m_lifted; }

    void classBegin() override {}
    void componentComplete() override;

    // The overlay's side: where the target's home stands, and moving the target there or back.
    QQuickItem* home() const { return m_home; }
    QPointF homePosition() const { return m_homePosition; }
    void lift(QQuickItem* holder);
    void putBack();

Q_SIGNALS:
    void targetChanged();
    void activeChanged();
    void liftedChanged();

private:
    void follow();
    void setLifted(bool lifted);

    QPointer<QQuickItem> m_target;
    QPointer<QQuickItem> m_home;
    QPointer<QQuickWindow> m_window;
    QPointer<MotionOverlay> m_overlay;
    QMetaObject::Connection m_windowWatch;
    QPointF m_homePosition;
    bool m_active = false;
    bool m_complete = false;
    bool m_lifted = false;
    bool m_lookedAgain = false;
};

}  // namespace qm
