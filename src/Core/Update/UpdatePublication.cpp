#include "Core/Update/UpdatePublication.h"

namespace qm {

void UpdatePublication::setAvailable(std::optional<UpdateRelease> release) {
    if (m_available == release) return;
    m_available = std::move(release);
    Q_EMIT changed();
}

void UpdatePublication::setPhase(UpdatePhase phase) {
    if (m_phase == phase) return;
    m_phase = std::move(phase);
    Q_EMIT changed();
}

void UpdatePublication::setLastChecked(QDateTime when, bool answered) {
    m_lastChecked = std::move(when);
    m_lastCheckAnswered = answered;
    Q_EMIT changed();
}

}  // namespace qm
