#pragma once

#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include "Core/Attention/CognitionProviderBlock.h"
#include "DispatchAuthority/Authority/ComputerUseCompletedGoalFence.h"
#include "Voice/Direct/DirectActionHost.h"
#include "Voice/Direct/OwnedComputerUseSession.h"
#include "Voice/Direct/OwnedComputerUseStepper.h"
#include "Voice/Dispatch/OwnedComputerUseSteps.h"
#include "Voice/Dispatch/OwnedComputerUseWorkflow.h"

namespace qm {

// The multi-step computer-use task the voice session owns for one user turn: adopted when
// the driver starts a task for the turn (or created by the direct app-delivery path), fed
// every computer-control result of the turn, moved forward between model turns by its
// continuation (a planner turn, then a local step or a text turn to the model), and ended
// in exactly one way: verified, unverified, stopped by a provider block, or retired. The
// workflow itself lives in the session's `DirectLocalPaths`, which the dispatch reads; what
// only its own steps read is kept here. Its stepper takes the steps between model turns.
// Main thread only; owned by the session.
class OwnedComputerUse final : public QObject, public OwnedComputerUseSteps, private OwnedComputerUseStepHost {
public:
    OwnedComputerUse(DirectActionHost& host, OwnedComputerUseSession& session);

    // OwnedComputerUseSteps
    bool adoptObservedWorkflow(const QJsonObject& result, quint64 epoch, qint64 generation) override;
    void recordProgress(const QString& toolName, const QJsonObject& arguments, const QJsonObject& result, quint64 epoch,
                        qint64 generation) override;
    void recordTransition(const QString& toolName, const QJsonObject& result, quint64 epoch,
                          qint64 generation) override;
    void complete(const QJsonObject& result) override;
    void failAfterRecovery(const std::optional<QString>& message) override;
    std::optional<QJsonObject> completedReplay(quint64 epoch, qint64 generation) const override;
    void retire() override;
    QCoro::Task<bool> stopIfProviderBlocked(QString apiKey, quint64 epoch, qint64 generation,
                                            QList<QJsonObject> pendingResults) override;
    void scheduleContinuation() override;
    void fenceCompletedGoal(quint64 epoch, qint64 generation) override;
    void awaitGoalVerification(const PendingComputerUseGoalVerification& pending) override;

    // A new user-intent epoch is about to begin (`suspending`: a user turn the workflow
    // waits for; `providerBookkeeping`: the fences stay), then has begun.
    void userIntentAdvancing(bool suspending, bool providerBookkeeping);
    void userIntentAdvanced();

    // Stops the workflow and ends the session for `block`; true when it did.
    bool finishForProviderBlock(const CognitionProviderBlock& block, const std::optional<QString>& apiKey,
                                quint64 epoch, qint64 generation, const QList<QJsonObject>& pendingResults) override;
    // The next step's text for the model, after a fresh observation; empty when nothing is
    // to be sent.
    QCoro::Task<QString> plannerTurn(OwnedComputerUseWorkflow workflow, int recoveryPass);
    // Plans and runs one step on the device from the kept observation; true when it handled
    // the step (or the workflow went stale), false when the model should plan it.
    QCoro::Task<bool> performLocalStep(OwnedComputerUseWorkflow workflow);

    // The continuation prompt for `workflow` (its current app, token and progress), the
    // user's goal and the observation.
    static QString plannerPrompt(const OwnedComputerUseWorkflow& workflow, const QString& utterance,
                                 const QJsonObject& observation, int recoveryPass);

    // The stepper's, through its host; tests set it up and read it here too.
    OwnedComputerUseBookkeeping& bookkeeping() override { return m_bookkeeping; }

private:
    bool isCurrent() const;
    // The assistant's reply of the turn is cut off and the activity hint cleared.
    void silenceAssistant();
    void setActivityHint(const QString& hint);
    void escalateRecovery(OwnedComputerUseWorkflow& workflow);
    // The continuation's body; `serial` tells its handle from a later one.
    QCoro::Task<void> continueWorkflow(OwnedComputerUseWorkflow workflow, int attempt, quint64 serial,
                                       std::stop_token stop);
    bool continuationMayGoOn(const OwnedComputerUseWorkflow& workflow) const;
    void clearContinuation(quint64 serial);
    void afterPlannerText(const OwnedComputerUseWorkflow& workflow, const QString& text, int attempt);

    DirectActionHost& m_host;
    OwnedComputerUseSession& m_session;
    OwnedComputerUseStepper m_steps;
    quint64 m_continuationSerial = 0;
    // Planner turns in a row that gave nothing.
    int m_emptyPlannerTurns = 0;
    // What the advance under way decided for the workflow's app-delivery claim.
    struct Advance {
        quint64 fromEpoch = 0;
        bool keepAppDelivery = false;
        bool suspending = false;
    };
    std::optional<Advance> m_advance;
    OwnedComputerUseBookkeeping m_bookkeeping;
    // The goal a local delivery reached in one turn.
    ComputerUseCompletedGoalFence m_completedGoal;
    std::optional<PendingComputerUseGoalVerification> m_pendingVerification;
};

}  // namespace qm
