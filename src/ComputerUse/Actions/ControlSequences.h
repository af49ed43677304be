#pragma once

#include <optional>
#include <vector>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QStringList>

#include "ComputerUse/Actions/ActionServices.h"
#include "DispatchAuthority/ComputerControl/ComputerControlEffectContext.h"

namespace qm::ComputerControl {

// One bounded run of up to eight bound buttons of one window, in order: in-process as
// one sequence, or, only when that declined before pressing anything, one daemon click
// per button with a read after each. No button is pressed twice and a run is never
// replayed. Main thread.
class ControlSequences {
public:
    explicit ControlSequences(ActionServices services) : m_services(services) {}

    static constexpr int maximumControls = 8;

    QCoro::Task<QJsonObject> clickBoundControlSequence(QJsonObject args, ComputerControlEffectContext effect);

private:
    std::optional<ControlSnapshot> boundSnapshot(const QJsonObject& args, const QString& token);
    bool snapshotIsLive(const ControlSnapshot& snapshot) const;
    QCoro::Task<QJsonObject> pressThroughDaemon(ControlSnapshot snapshot, std::vector<Control> controls,
                                                QJsonObject args, ComputerControlEffectContext effect);

    ActionServices m_services;
};

}  // namespace qm::ComputerControl
