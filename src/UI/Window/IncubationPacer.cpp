#include "UI/Window/IncubationPacer.h"

#include <QTimer>

namespace qm {

IncubationPacer::IncubationPacer(QObject* parent) : QObject(parent) {}

void IncubationPacer::incubatingObjectCountChanged(int count) {
    if (count > 0) scheduleSlice();
}

void IncubationPacer::scheduleSlice() {
    if (m_sliceScheduled) return;
    m_sliceScheduled = true;
    // A zero timer: whatever else waits in the event loop runs before the next slice.
    QTimer::singleShot(0, this, [this] {
        m_sliceScheduled = false;
        incubateFor(sliceMilliseconds);
        if (incubatingObjectCount() > 0) scheduleSlice();
    });
}

}  // namespace qm
