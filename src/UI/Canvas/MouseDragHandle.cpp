#include "UI/Canvas/MouseDragHandle.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>

namespace qm {

MouseDragHandle::MouseDragHandle(QQuickItem* parent) : QQuickItem(parent) { setAcceptedMouseButtons(Qt::LeftButton); }

void MouseDragHandle::setRequiresGrabIntent(bool value) {
    if (m_requiresGrabIntent == value) return;
    m_requiresGrabIntent = value;
    updateCursor();
    Q_EMIT requiresGrabIntentChanged();
}

void MouseDragHandle::setGrabModeActive(bool value) {
    if (m_grabModeActive == value) return;
    m_grabModeActive = value;
    updateCursor();
    Q_EMIT grabModeActiveChanged();
}

bool MouseDragHandle::takesPress(bool requiresGrabIntent, bool grabModeActive, Qt::KeyboardModifiers modifiers) {
    if (!requiresGrabIntent || grabModeActive) return true;
    return modifiers.testFlag(Qt::ControlModifier);
}

bool MouseDragHandle::contains(const QPointF& point) const {
    // The modifiers of the event being delivered: Qt records them before it hit-tests.
    if (!takesPress(m_requiresGrabIntent, m_grabModeActive, QGuiApplication::keyboardModifiers())) return false;
    return QQuickItem::contains(point);
}

void MouseDragHandle::updateCursor() {
    if (m_requiresGrabIntent && m_grabModeActive) {
        setCursor(Qt::OpenHandCursor);
    } else {
        unsetCursor();
    }
}

void MouseDragHandle::mousePressEvent(QMouseEvent* event) {
    m_start = event->scenePosition();
    m_lastTranslation = {};
    event->accept();
    Q_EMIT trackingChanged();
    Q_EMIT began();
}

void MouseDragHandle::mouseMoveEvent(QMouseEvent* event) {
    if (!m_start) return;
    m_lastTranslation = event->scenePosition() - *m_start;
    Q_EMIT moved(m_lastTranslation.x(), m_lastTranslation.y());
}

void MouseDragHandle::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_start) return;
    finish(event->scenePosition() - *m_start);
}

void MouseDragHandle::mouseUngrabEvent() {
    // A grab taken away mid-drag (a popup, the window losing the pointer) still ends
    // the drag where the pointer was last seen, so no card stays lifted.
    if (m_start) finish(m_lastTranslation);
}

void MouseDragHandle::finish(QPointF translation) {
    m_start.reset();
    Q_EMIT trackingChanged();
    Q_EMIT ended(translation.x(), translation.y());
}

}  // namespace qm
