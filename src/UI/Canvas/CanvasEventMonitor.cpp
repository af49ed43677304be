#include "UI/Canvas/CanvasEventMonitor.h"

#include <QGuiApplication>
#include <QKeyEvent>

#include "UI/Canvas/CanvasViewModel.h"

namespace qm {

CanvasEventMonitor::CanvasEventMonitor(CanvasViewModel& canvas, QObject* parent) : QObject(parent), m_canvas(canvas) {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        app->installEventFilter(this);
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive) m_canvas.setCommandHeld(false);
        });
    }
}

CanvasEventMonitor::~CanvasEventMonitor() {
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

// Every object's events pass here, Qt WebEngine's own among them, and those are built without
// type information, which the sanitizer's dynamic type check would take for a broken object.
__attribute__((no_sanitize("vptr"))) bool CanvasEventMonitor::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
    // Key events reach the filter once per receiver on their way up; only the
    // window's own delivery counts, so each key acts once.
    if (!watched->isWindowType()) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // Platforms disagree on whether Ctrl's own press and release carry the flag.
    const bool held =
        key->key() == Qt::Key_Control ? type == QEvent::KeyPress : key->modifiers().testFlag(Qt::ControlModifier);
    m_canvas.setCommandHeld(held);
    if (type == QEvent::KeyPress && key->key() == Qt::Key_Escape) return m_canvas.handleEscape();
    return false;
}

}  // namespace qm
