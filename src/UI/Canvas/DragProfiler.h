#pragma once

#include <functional>
#include <optional>

#include <QPointF>
#include <QSizeF>

#include "UI/Canvas/InteractionCadencePump.h"

namespace qm {

class Clock;

// Measures card drags in the perf log: drag events per second ("drag events/sec: N"),
// each drag's start ("drag began #N"), and whether the card moved on screen as far as
// the pointer did ("drag ratio: mouse=(x,y) nodeScreen=(x,y) scale=s"). Main thread only.
class DragProfiler {
public:
    // Where the pointer is, in screen points (y grows downwards).
    using MouseLocation = std::function<QPointF()>;

    DragProfiler(Clock& clock, MouseLocation mouseLocation);

    // The application's one profiler, on the system clock and the real pointer.
    static DragProfiler& shared();

    // One drag event; logs the rate once a window of at least a second has closed.
    void tick();
    void dragBegan();
    // `translation` is the card's final translation in canvas units.
    void dragEnded(QSizeF translation, double cameraScale);

    int beginCount() const { return m_beginCount; }

private:
    Clock& m_clock;
    MouseLocation m_mouseLocation;
    FrameRateCounter m_rate;
    std::optional<QPointF> m_dragStartMouse;
    int m_beginCount = 0;
};

}  // namespace qm
