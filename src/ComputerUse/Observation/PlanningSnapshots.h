#pragma once

#include <memory>
#include <optional>
#include <set>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include "ComputerUse/Observation/ComputerControlRecords.h"
#include "ComputerUse/Observation/ComputerUseCallIdentity.h"
#include "ComputerUse/Observation/ObservationHost.h"
#include "DispatchAuthority/Authority/ComputerUseNoEditorRecoveryPolicy.h"

namespace qm::ComputerControl {

class ControlListing;
class ObservationStore;
class SnapshotBinder;
class TaskAuthority;
class WindowStateReader;

// What the voice session's planners see of the active task's window: up to 100 keyed
// candidates of one exact observation with a short text of what the window shows, the
// candidates the voice model named by number, and whether such a view still describes
// the live window. Texts of the other application reach the planner cleaned and capped.
// Nothing here writes a message or a log line. Main thread.
class PlanningSnapshots {
public:
    static constexpr qsizetype maximumCandidates = 100;
    static constexpr qsizetype visibleContextCharacters = 6000;
    static constexpr qsizetype maximumNumbers = 8;

    PlanningSnapshots(ObservationStore& store, TaskAuthority& tasks, SnapshotBinder& binder, WindowStateReader& reader,
                      ControlListing& listing);

    struct ProviderPlanning {
        ComputerUseNoEditorSnapshot snapshot;
        // The candidates of the numbers named, in their order.
        QList<SemanticNamedAppControlCandidate> selected;
    };

    QCoro::Task<std::optional<ComputerUseNoEditorSnapshot>> noEditorControlPlanningSnapshot(
        std::optional<QString> appName, std::optional<QString> expectedDestination, QString proposedText,
        ComputerUseCallIdentity call, ComputerControlEffectContext effect);
    std::optional<ComputerUseNoEditorSnapshot> currentControlPlanningSnapshot(
        const QJsonObject& observation, const std::optional<QString>& expectedDestination,
        const ComputerUseCallIdentity& call) const;
    QCoro::Task<std::optional<ProviderPlanning>> providerControlPlanningSnapshot(QList<int> numbers,
                                                                                 QString snapshotToken,
                                                                                 ComputerUseCallIdentity call,
                                                                                 ComputerControlEffectContext effect);
    QCoro::Task<bool> noEditorPlanningSnapshotIsCurrent(ComputerUseNoEditorSnapshot snapshot,
                                                        ComputerUseCallIdentity call,
                                                        ComputerControlEffectContext effect);

    // Whether the text could go to one enabled editor of the observation as it stands.
    static bool hasEligiblePlanningEditor(const ControlSnapshot& snapshot, const std::optional<QString>& destination,
                                          const QString& text);
    static std::optional<ComputerUseNoEditorSnapshot> controlPlanningSnapshot(
        const ControlSnapshot& snapshot, const QJsonObject& observation, bool includeEditors,
        const std::set<int>& requiredNumbers, const QString& goal, const std::optional<QString>& navigationDestination);

private:
    QCoro::Task<std::optional<QJsonObject>> observeTaskWindow(std::optional<QString> appName,
                                                              std::optional<QString> window, QString taskToken,
                                                              ComputerUseCallIdentity call);

    ObservationStore& m_store;
    TaskAuthority& m_tasks;
    SnapshotBinder& m_binder;
    WindowStateReader& m_reader;
    ControlListing& m_listing;
    std::shared_ptr<int> m_liveness = std::make_shared<int>(0);
};

}  // namespace qm::ComputerControl
