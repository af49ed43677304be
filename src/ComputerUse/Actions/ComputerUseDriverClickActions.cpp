#include "ComputerUse/Actions/ActionServices.h"
#include "ComputerUse/Actions/ActionStandIns.h"
#include "ComputerUse/Runtime/ComputerUseDriver.h"

namespace qm {

struct ComputerUseDriver::ClickActions {
    explicit ClickActions(ComputerControl::ActionServices services) : services(services) {}
    ComputerControl::ActionServices services;
};

ComputerUseDriver::ClickActions& ComputerUseDriver::clickActions() const {
    if (!m_clickActions) m_clickActions = std::make_shared<ClickActions>(actionServices());
    return *m_clickActions;
}

QCoro::Task<QJsonObject> ComputerUseDriver::clickBoundControl(QJsonObject, ComputerControlEffectContext) {
    co_return ComputerControl::actionNotBuilt();
}

QCoro::Task<QJsonObject> ComputerUseDriver::clickBoundControlSequence(QJsonObject, ComputerControlEffectContext) {
    co_return ComputerControl::actionNotBuilt();
}

}  // namespace qm
