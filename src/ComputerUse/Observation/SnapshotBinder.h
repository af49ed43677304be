#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include "ComputerUse/Observation/ComputerControlRecords.h"
#include "ComputerUse/Observation/ComputerUseCallIdentity.h"
#include "ComputerUse/Observation/ObservationHost.h"
#include "ComputerUse/Observation/TargetResolver.h"
#include "ComputerUse/Observation/WindowStateParsing.h"

namespace qm::ComputerControl {

class ControlListing;
class ObservationStore;
class TaskAuthority;
class WindowStateReader;

// The driver's side of the gate's bindings: whether a snapshot token is still good, the
// numbered control, button sequence or window it names, re-read where the binding needs
// fresh proof, and the two repairs of an active task. Every binding it makes is a
// dictionary of "_resolved_" keys for the gate to merge into the call. A binding that
// read the window again adopts its refreshed snapshot only while the token still names
// a kept snapshot: a token spent meanwhile never comes back. Main thread.
class SnapshotBinder {
public:
    SnapshotBinder(ObservationEnvironment& environment, ObservationHost& host, ObservationStore& store,
                   TaskAuthority& tasks, WindowStateReader& reader, ControlListing& listing);

    struct SequenceAttempt {
        std::optional<QJsonObject> keys;
        QString failureCode;
    };

    // An untasked snapshot lives this long after its capture, both ends included.
    static constexpr Nanoseconds untaskedLifetime = std::chrono::seconds(30);

    // The snapshot behind the token while it is still valid for this call (none: a call
    // without a context); the effect-time checks also pass the call's arguments, whose
    // task binding fields may prove the scope. Pure: nothing is removed or changed.
    std::optional<ControlSnapshot> validSnapshot(const QString& token,
                                                 const std::optional<ComputerUseCallIdentity>& call,
                                                 const std::optional<QJsonObject>& arguments) const;
    // Whether only an editable control may stand for the old one, and whether the fresh
    // reading holds the whole window tree.
    enum class Editing : bool { any, editableOnly };
    enum class WindowTree : bool { partial, complete };
    // The one fresh control that is the old one again, or none.
    static std::optional<Control> uniqueMatchingControl(const Control& old, const std::vector<Control>& fresh,
                                                        Editing editing, WindowTree tree);
    // The control keys of one control of a snapshot, with the task's when it has one.
    QJsonObject controlBindingResult(const ControlSnapshot& snapshot, const Control& control) const;
    // Makes the snapshot current while its token still names the current or a retained
    // snapshot; false (and nothing changed) once the token was spent.
    bool adoptSnapshot(ControlSnapshot snapshot);

    QCoro::Task<std::optional<QJsonObject>> controlBinding(int index, QString snapshotToken, bool requiresEditable,
                                                           std::optional<ComputerUseCallIdentity> call);
    QCoro::Task<SequenceAttempt> controlSequenceBindingAttempt(QList<int> indices, QString snapshotToken,
                                                               std::optional<ComputerUseCallIdentity> call);
    QCoro::Task<std::optional<QJsonObject>> windowBinding(QString snapshotToken,
                                                          std::optional<ComputerUseCallIdentity> call);
    QCoro::Task<std::optional<QJsonObject>> activeTaskWindowBinding(ComputerUseCallIdentity call);
    QCoro::Task<std::optional<QJsonObject>> activeTaskUnambiguousEditorBinding(ComputerUseCallIdentity call);
    QCoro::Task<std::optional<QJsonObject>> activeTaskRecoveryObservation(ComputerUseCallIdentity call);

    // The first enabled control with that number.
    static std::optional<Control> enabledControl(const ControlSnapshot& snapshot, int number);
    // The element limit of the first re-read of a bound editor.
    static int editableReadLimit(const Control& control);

private:
    struct FreshRead {
        QJsonObject state;
        ParsedControls parsed;
    };

    QCoro::Task<std::optional<FreshRead>> freshRead(Target target, qint64 windowID, int maxElements);
    // The current snapshot of the call's active task, or none.
    std::optional<ControlSnapshot> activeTaskSnapshot(const ComputerUseCallIdentity& call) const;
    QString sequenceFailure(const QString& token, const std::optional<ComputerUseCallIdentity>& call) const;
    QCoro::Task<std::optional<QJsonObject>> rebindEditor(ControlSnapshot snapshot, Control control);
    // The fields every binding of a snapshot's window carries.
    static QJsonObject windowFields(const ControlSnapshot& snapshot);

    ObservationEnvironment& m_environment;
    ObservationHost& m_host;
    ObservationStore& m_store;
    TaskAuthority& m_tasks;
    WindowStateReader& m_reader;
    ControlListing& m_listing;
    TargetResolver m_resolver;
    std::shared_ptr<int> m_liveness = std::make_shared<int>(0);
};

}  // namespace qm::ComputerControl
