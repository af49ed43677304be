#include "UI/Window/WallpaperMotion.h"

#include <QEvent>

namespace qm {

namespace {

// What counts as the user at the window: input, not its echo (hover leaving, focus moving).
bool isInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TabletPress:
    case QEvent::TabletMove: return true;
    default: return false;
    }
}

}  // namespace

WallpaperMotion::WallpaperMotion(Clock& clock, QObject* parent) : QObject(parent), m_clock(clock), m_idleTimer(clock) {}

void WallpaperMotion::setWindow(QWindow* window) {
    if (window == m_window.data()) return;
    if (m_window) {
        m_window->removeEventFilter(this);
        disconnect(m_window, nullptr, this, nullptr);
    }
    m_window = window;
    if (window) {
        window->installEventFilter(this);
        connect(window, &QWindow::visibilityChanged, this, &WallpaperMotion::follow);
        // Coming to the front is the user's doing: it counts as input.
        connect(window, &QWindow::activeChanged, this, [this] {
            if (m_window && m_window->isActive()) interacted();
            follow();
        });
        if (window->isActive()) interacted();
    }
    follow();
}

void WallpaperMotion::setReducedMotion(bool reduced) {
    if (reduced == m_reducedMotion) return;
    m_reducedMotion = reduced;
    follow();
}

bool WallpaperMotion::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window.data()) {
        if (isInput(event->type())) {
            interacted();
        } else if (event->type() == QEvent::Expose) {
            follow();
        }
    }
    return QObject::eventFilter(watched, event);
}

void WallpaperMotion::interacted() {
    m_lastInput = m_clock.uptime();
    // One timer for a stream of input: it looks at the last input when it fires.
    if (!m_idleTimer.isActive()) m_idleTimer.start(idleAfter, [this] { checkIdle(); });
    if (!m_present) {
        m_present = true;
        follow();
    }
}

void WallpaperMotion::checkIdle() {
    const Nanoseconds quiet = m_clock.uptime() - m_lastInput;
    if (quiet < idleAfter) {
        m_idleTimer.start(idleAfter - quiet, [this] { checkIdle(); });
        return;
    }
    m_present = false;
    follow();
}

void WallpaperMotion::follow() {
    const QWindow* window = m_window.data();
    // Exposure is false for a minimised window and, where the window system says so, for
    // one wholly covered by others.
    const bool shown = window && window->isVisible() && window->visibility() != QWindow::Minimized &&
                       window->isExposed() && window->isActive();
    const bool allowed = shown && m_present && !m_reducedMotion;
    if (allowed == m_allowed) return;
    m_allowed = allowed;
    Q_EMIT allowedChanged();
}

}  // namespace qm
