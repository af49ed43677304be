#include "ComputerUse/Actions/ActionServices.h"
#include "ComputerUse/Actions/ActionStandIns.h"
#include "ComputerUse/Runtime/ComputerUseDriver.h"

namespace qm {

struct ComputerUseDriver::PointerActions {
    explicit PointerActions(ComputerControl::ActionServices services) : services(services) {}
    ComputerControl::ActionServices services;
};

ComputerUseDriver::PointerActions& ComputerUseDriver::pointerActions() const {
    if (!m_pointerActions) m_pointerActions = std::make_shared<PointerActions>(actionServices());
    return *m_pointerActions;
}

QCoro::Task<QJsonObject> ComputerUseDriver::scrollBoundWindow(QJsonObject, ComputerControlEffectContext) {
    co_return ComputerControl::actionNotBuilt();
}

QCoro::Task<QJsonObject> ComputerUseDriver::clickBoundVisualPoint(QJsonObject, ComputerControlEffectContext) {
    co_return ComputerControl::actionNotBuilt();
}

QCoro::Task<QJsonObject> ComputerUseDriver::scrollVisibleApp(std::optional<QString>, QString, std::optional<qint64>,
                                                             ComputerControlEffectContext) {
    co_return ComputerControl::actionNotBuilt();
}

QCoro::Task<std::optional<QJsonObject>> ComputerUseDriver::visualPointBinding(VisualPointRequest,
                                                                              ComputerUseCallIdentity) {
    co_return std::nullopt;
}

}  // namespace qm
