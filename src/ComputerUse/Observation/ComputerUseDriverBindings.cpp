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

bool ComputerUseDriver::needsVisualGoalEvidence(const QString& taskToken, const ComputerUseCallIdentity& call) const {
    return observation().goals.needsVisualGoalEvidence(taskToken, call);
}

std::optional<QString> ComputerUseDriver::issueGoalVerification(QString taskToken, QString snapshotToken,
                                                                std::optional<QString> appName,
                                                                ComputerUseCallIdentity call) {
    return observation().goals.issueGoalVerification(taskToken, snapshotToken, appName, call);
}

std::optional<ComputerUseDriver::GoalVerificationAuthorization> ComputerUseDriver::validGoalVerificationAuthorization(
    QString verificationToken, QString taskToken, std::optional<QString> appName, ComputerUseCallIdentity call) {
    return observation().goals.validGoalVerificationAuthorization(verificationToken, taskToken, appName, call);
}

QCoro::Task<std::optional<QJsonObject>> ComputerUseDriver::consumeGoalVerification(
    QString verificationToken, QString taskToken, std::optional<QString> appName, ComputerUseCallIdentity call,
    ComputerControlEffectContext effect) {
    auto consuming = observation().goals.consumeGoalVerification(
        std::move(verificationToken), std::move(taskToken), std::move(appName), std::move(call), std::move(effect));
    co_return co_await consuming;
}

QCoro::Task<std::optional<ComputerUseNoEditorSnapshot>> ComputerUseDriver::noEditorControlPlanningSnapshot(
    std::optional<QString> appName, std::optional<QString> expectedDestination, QString proposedText,
    ComputerUseCallIdentity call, ComputerControlEffectContext effect) {
    auto planning = observation().planning.noEditorControlPlanningSnapshot(
        std::move(appName), std::move(expectedDestination), std::move(proposedText), std::move(call),
        std::move(effect));
    co_return co_await planning;
}

std::optional<ComputerUseNoEditorSnapshot> ComputerUseDriver::currentControlPlanningSnapshot(
    const QJsonObject& observed, const std::optional<QString>& expectedDestination,
    const ComputerUseCallIdentity& call) const {
    return observation().planning.currentControlPlanningSnapshot(observed, expectedDestination, call);
}

QCoro::Task<std::optional<ComputerUseDriver::ProviderControlPlanning>>
ComputerUseDriver::providerControlPlanningSnapshot(QList<int> numbers, QString snapshotToken,
                                                   ComputerUseCallIdentity call, ComputerControlEffectContext effect) {
    auto planning = observation().planning.providerControlPlanningSnapshot(std::move(numbers), std::move(snapshotToken),
                                                                           std::move(call), std::move(effect));
    co_return co_await planning;
}

QCoro::Task<bool> ComputerUseDriver::noEditorPlanningSnapshotIsCurrent(ComputerUseNoEditorSnapshot snapshot,
                                                                       ComputerUseCallIdentity call,
                                                                       ComputerControlEffectContext effect) {
    auto checking = observation().planning.noEditorPlanningSnapshotIsCurrent(std::move(snapshot), std::move(call),
                                                                             std::move(effect));
    co_return co_await checking;
}

}  // namespace qm
