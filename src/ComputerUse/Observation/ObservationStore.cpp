#include "ComputerUse/Observation/ObservationStore.h"

#include <algorithm>

namespace qm::ComputerControl {
namespace {

// The key of the entry captured first; ties go to the smaller key, so eviction is stable.
template <typename Map, typename CapturedAt>
typename Map::iterator oldestEntry(Map& map, CapturedAt capturedAt) {
    return std::min_element(map.begin(), map.end(),
                            [&](const auto& a, const auto& b) { return capturedAt(a.second) < capturedAt(b.second); });
}

}  // namespace

void ObservationStore::setControlSnapshot(std::optional<ControlSnapshot> snapshot) {
    m_controlSnapshot = std::move(snapshot);
    if (!m_controlSnapshot) {
        m_controlSnapshots.clear();
        return;
    }
    m_controlSnapshots.insert_or_assign(m_controlSnapshot->publicToken, *m_controlSnapshot);
    while (m_controlSnapshots.size() > retainedSnapshots)
        m_controlSnapshots.erase(
            oldestEntry(m_controlSnapshots, [](const ControlSnapshot& kept) { return kept.capturedAt; }));
}

const ControlSnapshot* ObservationStore::snapshot(const QString& publicToken) const {
    if (m_controlSnapshot && m_controlSnapshot->publicToken == publicToken) return &*m_controlSnapshot;
    const auto found = m_controlSnapshots.find(publicToken);
    return found == m_controlSnapshots.end() ? nullptr : &found->second;
}

void ObservationStore::reserveSequenceSnapshot(ControlSnapshot snapshot) {
    const QString token = snapshot.publicToken;
    m_boundSequenceSnapshots.insert_or_assign(token, std::move(snapshot));
    while (m_boundSequenceSnapshots.size() > retainedSnapshots)
        m_boundSequenceSnapshots.erase(
            oldestEntry(m_boundSequenceSnapshots, [](const ControlSnapshot& kept) { return kept.capturedAt; }));
}

void ObservationStore::releaseSequenceSnapshot(const QString& publicToken) {
    m_boundSequenceSnapshots.erase(publicToken);
}

void ObservationStore::storeTask(TaskAuthorization task) { m_taskAuthorization = std::move(task); }

void ObservationStore::replaceTask(TaskAuthorization task) {
    m_taskAuthorization = std::move(task);
    m_requiresVisualObservation = false;
    m_taskUsedVisualEvidence = false;
    m_goalEvidenceByWindow.clear();
}

void ObservationStore::storeEvidence(const QString& windowKey, ComputerUseGoalEvidence evidence) {
    m_goalEvidenceByWindow.insert_or_assign(windowKey, std::move(evidence));
    while (m_goalEvidenceByWindow.size() > retainedEvidence)
        m_goalEvidenceByWindow.erase(
            oldestEntry(m_goalEvidenceByWindow, [](const ComputerUseGoalEvidence& kept) { return kept.capturedAt; }));
}

void ObservationStore::clearObservations() {
    setControlSnapshot(std::nullopt);
    m_boundSequenceSnapshots.clear();
    m_goalVerificationAuthorization.reset();
    m_windowLease.reset();
}

void ObservationStore::retireTask() {
    m_taskAuthorization.reset();
    m_requiresVisualObservation = false;
    m_taskUsedVisualEvidence = false;
    m_goalEvidenceByWindow.clear();
    clearObservations();
}

}  // namespace qm::ComputerControl
