#include "ComputerUse/Actions/EffectVerification.h"

namespace qm::ComputerControl {

// Stand-ins until the checks are built: no change is ever seen.

EffectVerification::EffectVerification(ObservationEnvironment& environment, ObservationHost& host,
                                       WindowStateReader& reader)
    : m_environment(environment), m_host(host), m_reader(reader) {}

QCoro::Task<bool> EffectVerification::verifyPostClickChange(ControlSnapshot, Control, std::optional<QString>,
                                                            ComputerControlEffectContext) {
    co_return false;
}

QCoro::Task<bool> EffectVerification::verifyPostWindowChange(ControlSnapshot, ComputerControlEffectContext) {
    co_return false;
}

QCoro::Task<bool> EffectVerification::exactWindowTransitionObserved(ControlSnapshot, ComputerControlEffectContext) {
    co_return false;
}

}  // namespace qm::ComputerControl
