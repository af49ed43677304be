#include "ComputerUse/Runtime/ComputerUseDriver.h"

namespace qm {

bool ComputerUseDriver::hasActiveTask(const QString&, std::optional<qint64>) const { return false; }

QCoro::Task<std::optional<ControlSnapshot>> ComputerUseDriver::validSnapshot(QString, ComputerUseCallIdentity) {
    co_return std::nullopt;
}

void ComputerUseDriver::setControlSnapshot(ControlSnapshot) {}

QJsonObject ComputerUseDriver::controlBindingResult(const ControlSnapshot&, const ControlSnapshot::Control&) {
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
