#include "ComputerUse/Actions/ActionServices.h"
#include "ComputerUse/Actions/ControlTyping.h"
#include "ComputerUse/Actions/TypedTextProof.h"
#include "ComputerUse/Actions/WindowKeys.h"
#include "ComputerUse/Runtime/ComputerUseDriver.h"

namespace qm {

struct ComputerUseDriver::TypingActions {
    explicit TypingActions(ComputerControl::ActionServices services)
        : services(services), proof(services), typing(services, proof), keys(services) {}
    ComputerControl::ActionServices services;
    ComputerControl::TypedTextProof proof;
    ComputerControl::ControlTyping typing;
    ComputerControl::WindowKeys keys;
};

ComputerUseDriver::TypingActions& ComputerUseDriver::typingActions() const {
    if (!m_typingActions) m_typingActions = std::make_shared<TypingActions>(actionServices());
    return *m_typingActions;
}

QCoro::Task<QJsonObject> ComputerUseDriver::typeIntoBoundControl(QJsonObject args,
                                                                 ComputerControlEffectContext effect) {
    return typingActions().typing.typeIntoBoundControl(std::move(args), std::move(effect));
}

QCoro::Task<QJsonObject> ComputerUseDriver::pressBoundKeys(QJsonObject args, ComputerControlEffectContext effect) {
    return typingActions().keys.pressBoundKeys(std::move(args), std::move(effect));
}

}  // namespace qm
