#include "ComputerUse/Actions/ActionServices.h"
#include "ComputerUse/Actions/ActionStandIns.h"
#include "ComputerUse/Runtime/ComputerUseDriver.h"

namespace qm {

struct ComputerUseDriver::TypingActions {
    explicit TypingActions(ComputerControl::ActionServices services) : services(services) {}
    ComputerControl::ActionServices services;
};

ComputerUseDriver::TypingActions& ComputerUseDriver::typingActions() const {
    if (!m_typingActions) m_typingActions = std::make_shared<TypingActions>(actionServices());
    return *m_typingActions;
}

QCoro::Task<QJsonObject> ComputerUseDriver::typeIntoBoundControl(QJsonObject, ComputerControlEffectContext) {
    co_return ComputerControl::actionNotBuilt();
}

QCoro::Task<QJsonObject> ComputerUseDriver::pressBoundKeys(QJsonObject, ComputerControlEffectContext) {
    co_return ComputerControl::actionNotBuilt();
}

}  // namespace qm
