#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include "ComputerUse/Actions/ActionServices.h"
#include "ComputerUse/Actions/BoundControl.h"
#include "DispatchAuthority/ComputerControl/ComputerControlEffectContext.h"

namespace qm::ComputerControl {

// The control operations other than a press on one bound control: a value set on a
// slider, stepper, pop-up or date control, and the context menu of any control. One
// daemon request, one read back. Main thread.
class ControlValueSetting {
public:
    explicit ControlValueSetting(ActionServices services) : m_services(services) {}

    // `action` is "set_value" or "show_menu"; anything else is a stale binding.
    QCoro::Task<QJsonObject> mutateBoundControl(BoundControl bound, QString action, std::optional<QString> value,
                                                ComputerControlEffectContext effect);

    // The longest value that is set, in grapheme clusters.
    static constexpr int maximumValueLength = 500;

private:
    ActionServices m_services;
};

}  // namespace qm::ComputerControl
