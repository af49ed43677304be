#include "UI/Canvas/DragProfiler.h"

#include <QCursor>

#include "Foundation/Runtime/Clock.h"
#include "UI/Canvas/PerfLog.h"

namespace qm {

DragProfiler::DragProfiler(Clock& clock, MouseLocation mouseLocation)
    : m_clock(clock), m_mouseLocation(std::move(mouseLocation)) {
    m_rate.start(m_clock.uptime());
}

DragProfiler& DragProfiler::shared() {
    static DragProfiler profiler(Clock::system(), [] { return QPointF(QCursor::pos()); });
    return profiler;
}

void DragProfiler::tick() {
    if (const std::optional<long> rate = m_rate.tick(m_clock.uptime())) {
        qCInfo(lcPerf, "drag events/sec: %ld", *rate);
    }
}

void DragProfiler::dragBegan() {
    ++m_beginCount;
    qCInfo(lcPerf, "drag began #%ld", long(m_beginCount));
    m_dragStartMouse = m_mouseLocation ? m_mouseLocation() : QPointF();
    m_rate.start(m_clock.uptime());
}

void DragProfiler::dragEnded(QSizeF translation, double cameraScale) {
    if (!m_dragStartMouse) return;
    const QPointF start = *m_dragStartMouse;
    m_dragStartMouse.reset();
    const QPointF mouse = m_mouseLocation ? m_mouseLocation() : start;
    // Screen points grow downwards here already, so both pairs grow downwards unflipped.
    qCInfo(lcPerf, "drag ratio: mouse=(%ld,%ld) nodeScreen=(%ld,%ld) scale=%f", long(mouse.x() - start.x()),
           long(mouse.y() - start.y()), long(translation.width() * cameraScale),
           long(translation.height() * cameraScale), cameraScale);
}

}  // namespace qm
