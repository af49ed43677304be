#pragma once

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include "ComputerUse/Observation/ComputerControlRecords.h"
#include "ComputerUse/Observation/ComputerUseCallIdentity.h"
#include "ComputerUse/Observation/ObservationHost.h"
#include "ComputerUse/Observation/TargetResolver.h"

namespace qm::ComputerControl {

class ObservationStore;
class SnapshotBinder;
class TaskAuthority;
class WindowStateReader;

// The driver's part in finishing a computer-use task: the evidence of the task's windows
// for the independent judge, a one-use token that freezes the final snapshot for thirty
// seconds, and its consumption by a fresh read of the same window that must still show
// the same state. A matching token presented under any failed check is burnt; a wrong
// token string never burns the stored one. Main thread.
class GoalVerification {
public:
    static constexpr Nanoseconds lifetime = std::chrono::seconds(30);
    // What the judge gets of one window's state, at most.
    static constexpr qsizetype evidenceCharacters = 16000;

    GoalVerification(ObservationEnvironment& environment, ObservationHost& host, ObservationStore& store,
                     TaskAuthority& tasks, SnapshotBinder& binder, WindowStateReader& reader);

    bool needsVisualGoalEvidence(const QString& taskToken, const ComputerUseCallIdentity& call) const;
    std::optional<QString> issueGoalVerification(const QString& taskToken, const QString& snapshotToken,
                                                 const std::optional<QString>& appName,
                                                 const ComputerUseCallIdentity& call);
    std::optional<GoalVerificationAuthorization> validGoalVerificationAuthorization(
        const QString& verificationToken, const QString& taskToken, const std::optional<QString>& appName,
        const ComputerUseCallIdentity& call);
    // {"app", "window", "final_snapshot_token"} once the window still shows the judged state.
    QCoro::Task<std::optional<QJsonObject>> consumeGoalVerification(QString verificationToken, QString taskToken,
                                                                    std::optional<QString> appName,
                                                                    ComputerUseCallIdentity call,
                                                                    ComputerControlEffectContext effect);

    // The task's evidence, oldest capture first, cleaned and capped for the judge.
    std::vector<ComputerUseGoalEvidence> judgeEvidence() const;

private:
    bool namedAppIs(const std::optional<QString>& appName, const Target& target) const;
    bool stillJudgedWindow(const GoalVerificationAuthorization& record, const QJsonObject& windows);
    QCoro::Task<bool> consumeSteps(GoalVerificationAuthorization record, QString verificationToken, QString taskToken,
                                   std::optional<QString> appName, ComputerUseCallIdentity call,
                                   ComputerControlEffectContext effect, std::optional<QString> screenshot);

    ObservationEnvironment& m_environment;
    ObservationHost& m_host;
    ObservationStore& m_store;
    TaskAuthority& m_tasks;
    SnapshotBinder& m_binder;
    WindowStateReader& m_reader;
    TargetResolver m_resolver;
    std::shared_ptr<int> m_liveness = std::make_shared<int>(0);
};

}  // namespace qm::ComputerControl
