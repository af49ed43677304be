#include "ComputerUse/Observation/ComputerUseDriverObservation.h"

namespace qm {

QCoro::Task<std::optional<QJsonObject>> ComputerUseDriver::activeTaskWindowBinding(ComputerUseCallIdentity call) {
    auto binding = observation().binder.activeTaskWindowBinding(std::move(call));
    co_return co_await binding;
}

QCoro::Task<std::optional<QJsonObject>> ComputerUseDriver::activeTaskUnambiguousEditorBinding(
    ComputerUseCallIdentity call) {
    auto binding = observation().binder.activeTaskUnambiguousEditorBinding(std::move(call));
    co_return co_await binding;
}

QCoro::Task<std::optional<QJsonObject>> ComputerUseDriver::activeTaskRecoveryObservation(ComputerUseCallIdentity call) {
    auto observing = observation().binder.activeTaskRecoveryObservation(std::move(call));
    co_return co_await observing;
}

QCoro::Task<std::optional<ComputerUseDriver::ControlSnapshot>> ComputerUseDriver::validSnapshot(
    QString token, ComputerUseCallIdentity call) {
    co_return observation().binder.validSnapshot(token, call, std::nullopt);
}

void ComputerUseDriver::setControlSnapshot(ControlSnapshot snapshot) {
    // A refusal leaves nothing to undo: the token was already spent.
    (void)observation().binder.adoptSnapshot(std::move(snapshot));
}

QJsonObject ComputerUseDriver::controlBindingResult(const ControlSnapshot& snapshot, const Control& control) {
    return observation().binder.controlBindingResult(snapshot, control);
}

QCoro::Task<std::optional<QJsonObject>> ComputerUseDriver::controlBinding(int index, QString snapshotToken,
                                                                          bool requiresEditable,
                                                                          ComputerUseCallIdentity call) {
    auto binding =
        observation().binder.controlBinding(index, std::move(snapshotToken), requiresEditable, std::move(call));
    co_return co_await binding;
}

QCoro::Task<ComputerUseDriver::SequenceAttempt> ComputerUseDriver::controlSequenceBindingAttempt(
    QList<int> indices, QString snapshotToken, ComputerUseCallIdentity call) {
    auto attempting = observation().binder.controlSequenceBindingAttempt(std::move(indices), std::move(snapshotToken),
                                                                         std::move(call));
    ComputerControl::SnapshotBinder::SequenceAttempt attempt = co_await attempting;
    co_return SequenceAttempt{std::move(attempt.keys), std::move(attempt.failureCode)};
}

QCoro::Task<std::optional<QJsonObject>> ComputerUseDriver::windowBinding(QString snapshotToken,
                                                                         ComputerUseCallIdentity call) {
    auto binding = observation().binder.windowBinding(std::move(snapshotToken), std::move(call));
    co_return co_await binding;
}

}  // namespace qm
