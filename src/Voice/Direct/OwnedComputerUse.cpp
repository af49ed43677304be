#include "Voice/Direct/OwnedComputerUse.h"

#include "DispatchAuthority/ComputerControl/ComputerUseWorkflowStallPolicy.h"
#include "Voice/Dispatch/DirectLocalPaths.h"

namespace qm {

OwnedComputerUse::OwnedComputerUse(DirectActionHost& host, OwnedComputerUseSession& session)
    : m_host(host), m_session(session) {}

bool OwnedComputerUse::adoptObservedWorkflow(const QJsonObject&, quint64, qint64) { return false; }

void OwnedComputerUse::recordProgress(const QString&, const QJsonObject&, const QJsonObject&, quint64, qint64) {}

void OwnedComputerUse::recordTransition(const QString&, const QJsonObject&, quint64, qint64) {}

void OwnedComputerUse::complete(const QJsonObject&) {}

void OwnedComputerUse::failAfterRecovery(const std::optional<QString>&) {}

std::optional<QJsonObject> OwnedComputerUse::completedReplay(quint64 epoch, qint64 generation) const {
    const DirectLocalPaths& paths = m_host.directPaths();
    if (paths.completedComputerUseGoal.matches(epoch, generation)) {
        QJsonObject replay = ComputerUseCompletedGoalFence::replayResult();
        replay.insert(QStringLiteral("_local_semantic_feedback_reported"), true);
        return replay;
    }
    if (paths.stoppedComputerUseGoal.matches(epoch, generation))
        return ComputerUseWorkflowStallPolicy::stoppedToolResult();
    return std::nullopt;
}

void OwnedComputerUse::retire() {
    DirectLocalPaths& paths = m_host.directPaths();
    if (paths.ownedComputerUseContinuationTask) paths.ownedComputerUseContinuationTask->cancel();
    paths.ownedComputerUseContinuationTask.reset();
    paths.ownedComputerUseWorkflow.reset();
    paths.ownedComputerUseLastObservation.reset();
    paths.localFinishRejectedEpoch.reset();
    paths.pendingComputerUseGoalVerification.reset();
    paths.ownedComputerUseContinuationCount = 0;
    paths.ownedComputerUseEmptyPlannerTurns = 0;
}

QCoro::Task<bool> OwnedComputerUse::stopIfProviderBlocked(QString, quint64, qint64, QList<QJsonObject>) {
    co_return false;
}

void OwnedComputerUse::scheduleContinuation() {}

}  // namespace qm
