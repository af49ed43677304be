#pragma once

#include <map>
#include <optional>

#include <QString>

#include "ComputerUse/Observation/ComputerControlRecords.h"
#include "DispatchAuthority/ComputerControl/ComputerUseGoalEvidence.h"

namespace qm::ComputerControl {

// What the observations of the current computer-use task left behind: the current
// snapshot with the few recent ones a token may still name, the snapshots reserved for
// bound sequences, the one task, its window lease and the goal evidence of each window
// it saw. The only writer of these fields; the caps and eviction orders hold after every
// operation. Main thread.
class ObservationStore {
public:
    static constexpr std::size_t retainedSnapshots = 4;
    static constexpr std::size_t retainedEvidence = 12;

    const std::optional<ControlSnapshot>& controlSnapshot() const { return m_controlSnapshot; }
    // Also keeps it among the retained snapshots (the 4 most recently captured); none
    // forgets every retained snapshot, so no earlier token works any more.
    void setControlSnapshot(std::optional<ControlSnapshot> snapshot);
    // The snapshot a token still names: the current one or a retained one.
    const ControlSnapshot* snapshot(const QString& publicToken) const;
    const std::map<QString, ControlSnapshot>& controlSnapshots() const { return m_controlSnapshots; }

    const std::map<QString, ControlSnapshot>& boundSequenceSnapshots() const { return m_boundSequenceSnapshots; }
    void reserveSequenceSnapshot(ControlSnapshot snapshot);
    void releaseSequenceSnapshot(const QString& publicToken);

    const std::optional<TaskAuthorization>& taskAuthorization() const { return m_taskAuthorization; }
    // Keeps the task's evidence and flags: an extension or a transfer of the same task.
    void storeTask(TaskAuthorization task);
    // A new task in its place: the visual flags and the goal evidence start afresh.
    void replaceTask(TaskAuthorization task);

    bool requiresVisualObservation() const { return m_requiresVisualObservation; }
    void setRequiresVisualObservation(bool required) { m_requiresVisualObservation = required; }
    bool taskUsedVisualEvidence() const { return m_taskUsedVisualEvidence; }
    void markTaskUsedVisualEvidence() { m_taskUsedVisualEvidence = true; }

    const std::optional<GoalVerificationAuthorization>& goalVerificationAuthorization() const {
        return m_goalVerificationAuthorization;
    }
    void setGoalVerificationAuthorization(std::optional<GoalVerificationAuthorization> authorization) {
        m_goalVerificationAuthorization = std::move(authorization);
    }

    const std::map<QString, ComputerUseGoalEvidence>& goalEvidenceByWindow() const { return m_goalEvidenceByWindow; }
    // The oldest capture goes once more than 12 windows are held.
    void storeEvidence(const QString& windowKey, ComputerUseGoalEvidence evidence);

    const std::optional<WindowLease>& windowLease() const { return m_windowLease; }
    void setWindowLease(std::optional<WindowLease> lease) { m_windowLease = std::move(lease); }

    // What an effect, a stop or a new turn invalidates: the current snapshot (and every
    // retained one), the sequence snapshots, the goal check and the lease.
    void clearObservations();
    // The task and everything observed for it.
    void retireTask();

private:
    std::optional<ControlSnapshot> m_controlSnapshot;
    std::map<QString, ControlSnapshot> m_controlSnapshots;
    std::map<QString, ControlSnapshot> m_boundSequenceSnapshots;
    std::optional<TaskAuthorization> m_taskAuthorization;
    bool m_requiresVisualObservation = false;
    std::optional<GoalVerificationAuthorization> m_goalVerificationAuthorization;
    std::map<QString, ComputerUseGoalEvidence> m_goalEvidenceByWindow;
    bool m_taskUsedVisualEvidence = false;
    std::optional<WindowLease> m_windowLease;
};

}  // namespace qm::ComputerControl
