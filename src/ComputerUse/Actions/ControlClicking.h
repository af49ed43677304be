#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include "ComputerUse/Actions/ActionServices.h"
#include "ComputerUse/Actions/BoundControl.h"
#include "DispatchAuthority/ComputerControl/ComputerControlEffectContext.h"

namespace qm::ComputerControl {

class ControlValueSetting;

// A press of one bound control: the exact in-process press first, the daemon's click
// only when that press declined before doing anything, and for a row, cell, tab or
// outline that showed nothing one more activation of the control found again. An
// activation whose outcome is unknown is never repeated. Main thread.
class ControlClicking {
public:
    ControlClicking(ActionServices services, ControlValueSetting& values) : m_services(services), m_values(values) {}

    QCoro::Task<QJsonObject> clickBoundControl(QJsonObject args, ComputerControlEffectContext effect);

    // The navigation control in a fresh read of its window, with a snapshot of that read
    // under the old snapshot's tokens; none when it is not found exactly once.
    QCoro::Task<std::optional<BoundControl>> reboundNavigationControl(ControlSnapshot snapshot, Control control,
                                                                      ComputerControlEffectContext effect);

    // How the control was activated, for the result.
    struct Delivery {
        QString path;
        bool confirmed = false;
        double durationMilliseconds = 0;
        std::optional<QString> recovery;
    };

private:
    struct SecondActivation;
    QCoro::Task<SecondActivation> activateAgain(BoundControl fresh, Delivery first,
                                                ComputerControlEffectContext effect);
    QJsonObject delivered(const BoundControl& bound, const Delivery& delivery, bool verified);

    ActionServices m_services;
    ControlValueSetting& m_values;
};

}  // namespace qm::ComputerControl
