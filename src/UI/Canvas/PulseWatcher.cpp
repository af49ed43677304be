#include "UI/Canvas/PulseWatcher.h"

namespace qm {

PulseWatcher::PulseWatcher(QObject* parent) : QObject(parent) {}

void PulseWatcher::setPulse(int pulse) {
    const bool changed = pulse != m_pulse;
    m_pulse = pulse;
    if (changed) Q_EMIT pulseChanged();
    // The bindings of a view being built may pass through values the view never shows.
    if (m_building) return;
    const bool had = m_hasObserved;
    m_hasObserved = true;
    if (pulse == m_lastPulse) return;
    m_lastPulse = pulse;
    if (had && pulse > 0) Q_EMIT played();
}

void PulseWatcher::classBegin() { m_building = true; }

void PulseWatcher::componentComplete() {
    m_building = false;
    m_hasObserved = true;
    m_lastPulse = m_pulse;
}

}  // namespace qm
