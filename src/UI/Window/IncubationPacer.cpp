#include "UI/Window/IncubationPacer.h"

#include <QQuickWindow>
#include <QTimer>

namespace qm {

IncubationPacer::IncubationPacer(QObject* parent) : QObject(parent) {}

void IncubationPacer::follow(QQuickWindow& window) {
    if (m_window) disconnect(m_window, nullptr, this, nullptr);
    m_window = &window;
    *m_drawing = false;
    // Emitted on the render thread where there is one, on this thread otherwise (then
    // the frame is drawn before the thread returns to its events, and no slice sees it).
    connect(
        &window, &QQuickWindow::afterSynchronizing, this, [drawing = m_drawing] { *drawing = true; },
        Qt::DirectConnection);
    for (auto signal : {&QQuickWindow::afterFrameEnd, &QQuickWindow::sceneGraphInvalidated})
        connect(
            &window, signal, this, [drawing = m_drawing] { *drawing = false; }, Qt::DirectConnection);
}

void IncubationPacer::incubatingObjectCountChanged(int count) {
    if (count > 0) scheduleSlice();
}

void IncubationPacer::scheduleSlice() {
    if (m_sliceScheduled) return;
    m_sliceScheduled = true;
    // A zero timer: whatever else waits in the event loop runs before the next slice.
    QTimer::singleShot(0, this, [this] {
        m_sliceScheduled = false;
        if (*m_drawing) {
            incubateWhile(m_drawing.get(), drawingSliceMilliseconds);
        } else {
            incubateFor(sliceMilliseconds);
        }
        if (incubatingObjectCount() > 0) scheduleSlice();
    });
}

}  // namespace qm
