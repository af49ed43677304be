#include "ComputerUse/Runtime/ComputerUseDriver.h"

namespace qm {

// Stand-ins until the bindings are built: nothing binds.

QCoro::Task<std::optional<QJsonObject>> ComputerUseDriver::activeTaskWindowBinding(ComputerUseCallIdentity) {
    co_return std::nullopt;
}

QCoro::Task<std::optional<QJsonObject>> ComputerUseDriver::activeTaskUnambiguousEditorBinding(ComputerUseCallIdentity) {
    co_return std::nullopt;
}

QCoro::Task<std::optional<QJsonObject>> ComputerUseDriver::activeTaskRecoveryObservation(ComputerUseCallIdentity) {
    co_return std::nullopt;
}

QCoro::Task<std::optional<BindingSnapshot>> ComputerUseDriver::validSnapshot(QString, ComputerUseCallIdentity) {
    co_return std::nullopt;
}

void ComputerUseDriver::setControlSnapshot(BindingSnapshot) {}

QJsonObject ComputerUseDriver::controlBindingResult(const BindingSnapshot&, const BindingSnapshot::Control&) {
    return {};
}

QCoro::Task<std::optional<QJsonObject>> ComputerUseDriver::controlBinding(int, QString, bool, ComputerUseCallIdentity) {
    co_return std::nullopt;
}

QCoro::Task<ComputerUseDriver::SequenceAttempt> ComputerUseDriver::controlSequenceBindingAttempt(
    QList<int>, QString, ComputerUseCallIdentity) {
    co_return SequenceAttempt{std::nullopt, QStringLiteral("driver_unavailable")};
}

QCoro::Task<std::optional<QJsonObject>> ComputerUseDriver::windowBinding(QString, ComputerUseCallIdentity) {
    co_return std::nullopt;
}

}  // namespace qm
