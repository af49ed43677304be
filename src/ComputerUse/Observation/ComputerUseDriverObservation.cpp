#include "ComputerUse/Observation/ComputerUseDriverObservation.h"

namespace qm {

ComputerUseDriver::Observation& ComputerUseDriver::observation() const {
    if (!m_observation) m_observation = std::make_shared<Observation>(const_cast<ComputerUseDriver&>(*this));
    return *m_observation;
}

const ComputerControl::ObservationStore& ComputerUseDriver::observationStore() const { return observation().store; }

ComputerControl::ActionServices ComputerUseDriver::actionServices() const {
    Observation& o = observation();
    return {o.environment, o.sessions, o.store, o.reader, o.binder, o.verification, *o.hostAX};
}

bool ComputerUseDriver::requiresVisualObservation() const { return observation().store.requiresVisualObservation(); }

QCoro::Task<QJsonObject> ComputerUseDriver::observeControls(ControlObservationRequest request,
                                                            ComputerUseCallIdentity call,
                                                            VisionFrameHandler visionFrameHandler) {
    // A driver made without a desktop has nothing to observe and says so without an error.
    if (!m_services.desktop.running) {
        co_return QJsonObject{
            {"status", "failed"},
            {"verified", true},
            {"effect_committed", false},
            {"failure_code", "driver_unavailable"},
            {"note", "Computer control is not part of this build, so no application was observed."},
        };
    }
    auto observing =
        observation().listing.observeControls(std::move(request), std::move(call), std::move(visionFrameHandler));
    co_return co_await observing;
}

bool ComputerUseDriver::hasActiveTask(const QString& conversationID, std::optional<qint64> sessionGeneration) const {
    const std::optional<TaskAuthorization>& task = observation().store.taskAuthorization();
    return task && task->scope.conversationID == conversationID &&
           (!sessionGeneration || task->scope.sessionGeneration == *sessionGeneration);
}

bool ComputerUseDriver::hasActiveTask(const QString& conversationID, qint64 sessionGeneration,
                                      quint64 userIntentEpoch) const {
    return observation().tasks.hasActiveTask(conversationID, sessionGeneration, userIntentEpoch);
}

std::optional<QJsonObject> ComputerUseDriver::appContinuationBinding(QString taskToken, std::optional<QString> appName,
                                                                     ComputerUseContinuationAuthority authority) {
    return observation().tasks.appContinuationBinding(taskToken, appName, authority);
}

std::optional<QJsonObject> ComputerUseDriver::continuationBinding(QString taskToken, std::optional<QString> appName,
                                                                  ComputerUseContinuationAuthority authority) {
    return observation().tasks.continuationBinding(taskToken, appName, authority);
}

std::optional<ComputerUseDriver::TaskOwnership> ComputerUseDriver::activeTaskOwnership(const QString& conversationID,
                                                                                       qint64 sessionGeneration,
                                                                                       quint64 userIntentEpoch) const {
    return observation().tasks.activeTaskOwnership(conversationID, sessionGeneration, userIntentEpoch);
}

std::optional<QString> ComputerUseDriver::activeTaskOriginalGoal(const QString& conversationID,
                                                                 qint64 sessionGeneration,
                                                                 quint64 userIntentEpoch) const {
    return observation().tasks.activeTaskOriginalGoal(conversationID, sessionGeneration, userIntentEpoch);
}

std::optional<QString> ComputerUseDriver::activeTaskToken(const ComputerUseCallIdentity& context) const {
    return observation().tasks.activeTaskToken(context);
}

void ComputerUseDriver::retireActiveTask(const QString& conversationID, qint64 sessionGeneration,
                                         quint64 userIntentEpoch) {
    observation().tasks.retireActiveTask(conversationID, sessionGeneration, userIntentEpoch);
}

bool ComputerUseDriver::transferActiveTask(const QString& conversationID, qint64 sessionGeneration, quint64 fromEpoch,
                                           quint64 toEpoch, const QString& userIntent) {
    return observation().tasks.transferActiveTask(conversationID, sessionGeneration, fromEpoch, toEpoch, userIntent);
}

}  // namespace qm
