#include "UI/Common/MotionLift.h"

#include <QQuickWindow>

#include "UI/Common/MotionOverlay.h"

namespace qm {

MotionLift::MotionLift(QObject* parent) : QObject(parent) {}

MotionLift::~MotionLift() {
    if (m_overlay) m_overlay->remove(this);
}

void MotionLift::setTarget(QQuickItem* target) {
    if (target == m_target) return;
    if (m_overlay) m_overlay->remove(this);
    m_overlay = nullptr;
    m_target = target;
    if (m_complete) {
        m_home = target ? target->parentItem() : nullptr;
        m_homePosition = target ? target->position() : QPointF();
    }
    follow();
    Q_EMIT targetChanged();
}

void MotionLift::setActive(bool active) {
    if (active == m_active) return;
    m_active = active;
    follow();
    Q_EMIT activeChanged();
}

void MotionLift::componentComplete() {
    m_complete = true;
    if (m_target) {
        m_home = m_target->parentItem();
        m_homePosition = m_target->position();
    }
    follow();
}

void MotionLift::follow() {
    QQuickWindow* window = m_home ? m_home->window() : nullptr;
    if (window != m_window || !m_windowWatch) {
        QObject::disconnect(m_windowWatch);
        m_window = window;
        m_lookedAgain = false;
        if (m_home) m_windowWatch = connect(m_home, &QQuickItem::windowChanged, this, &MotionLift::follow);
    }
    MotionOverlay* overlay = m_complete && m_active && m_target ? MotionOverlay::of(window) : nullptr;
    // A scene given a window whole tells its items one by one: the overlay may come to the
    // window after this part does, so it is looked for once more when that change is done.
    if (!overlay && window && m_complete && m_active && m_target && !m_lookedAgain) {
        m_lookedAgain = true;
        QMetaObject::invokeMethod(this, &MotionLift::follow, Qt::QueuedConnection);
    }
    if (overlay == m_overlay) return;
    if (m_overlay) m_overlay->remove(this);
    m_overlay = overlay;
    if (overlay) overlay->add(this);
}

void MotionLift::lift(QQuickItem* holder) {
    if (!m_target || m_lifted) return;
    m_target->setParentItem(holder);
    m_target->setPosition(m_homePosition);
    setLifted(true);
}

void MotionLift::putBack() {
    if (!m_lifted) return;
    // Its home holds nothing else, so it goes back where it was in the paint order.
    if (m_target && m_home) {
        m_target->setParentItem(m_home);
        m_target->setPosition(m_homePosition);
    }
    setLifted(false);
}

void MotionLift::setLifted(bool lifted) {
    if (lifted == m_lifted) return;
    m_lifted = lifted;
    Q_EMIT liftedChanged();
}

}  // namespace qm
