#include "ComputerUse/Actions/ActionServices.h"
#include "ComputerUse/Actions/ControlClicking.h"
#include "ComputerUse/Actions/ControlSequences.h"
#include "ComputerUse/Actions/ControlValueSetting.h"
#include "ComputerUse/Runtime/ComputerUseDriver.h"

namespace qm {

struct ComputerUseDriver::ClickActions {
    explicit ClickActions(ComputerControl::ActionServices services)
        : values(services), clicking(services, values), sequences(services) {}
    ComputerControl::ControlValueSetting values;
    ComputerControl::ControlClicking clicking;
    ComputerControl::ControlSequences sequences;
};

ComputerUseDriver::ClickActions& ComputerUseDriver::clickActions() const {
    if (!m_clickActions) m_clickActions = std::make_shared<ClickActions>(actionServices());
    return *m_clickActions;
}

QCoro::Task<QJsonObject> ComputerUseDriver::clickBoundControl(QJsonObject args, ComputerControlEffectContext effect) {
    auto clicking = clickActions().clicking.clickBoundControl(std::move(args), std::move(effect));
    QJsonObject result = co_await clicking;
    co_return result;
}

QCoro::Task<QJsonObject> ComputerUseDriver::clickBoundControlSequence(QJsonObject args,
                                                                      ComputerControlEffectContext effect) {
    auto pressing = clickActions().sequences.clickBoundControlSequence(std::move(args), std::move(effect));
    QJsonObject result = co_await pressing;
    co_return result;
}

}  // namespace qm
