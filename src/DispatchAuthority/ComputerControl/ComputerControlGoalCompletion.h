#pragma once

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include "DispatchAuthority/ComputerControl/ComputerControlEffectContext.h"

// The results of finishing a computer-use task: completion only on a fresh, verified
// observation that an independent judge (or, after reversible steps, the planner) found
// to meet the goal. The finish step performs no effect, so every result says
// "effect_committed" false. Pure; the steps that observe, judge and consume the proof
// belong to the finish handler.
namespace qm::ComputerControlGoalCompletion {

enum class Judgment {
    achieved,
    notAchieved,  // no evidence for every requested outcome
    unavailable,  // the independent check was not possible
};

QJsonObject cancelledResult();

// Whether a fresh observation may be judged: "status" "succeeded" and "verified" true.
// Any other observation goes back to the model unchanged.
bool observationIsJudgeable(const QJsonObject& observation);

// The observation marked as pending verification with the code and error, and annotated
// so the model continues from it without asking the user or repeating an effect.
QJsonObject pendingResult(QJsonObject observation, const QString& failureCode, const QString& error);

// The observation could not be bound to a one-use proof.
QJsonObject unboundObservationResult(const QJsonObject& observation);
// The pending result for a judgment other than `achieved`; none for `achieved`.
std::optional<QJsonObject> unachievedResult(const QJsonObject& observation, Judgment judgment);
// The proof could no longer be consumed after an `achieved` judgment.
QJsonObject unconsumedProofResult(const QJsonObject& observation);
// The consumed proof's result marked complete.
QJsonObject successResult(QJsonObject consumedProof, bool independentlyJudged);

// The steps the finish handler supplies: a fresh observation of the task's window, a
// one-use proof bound to exactly that observation (none when it cannot be bound), the
// judge's answer for the proof, and the consumed proof's result (none when the task or
// the observation changed meanwhile).
struct CompletionSteps {
    std::function<QCoro::Task<QJsonObject>()> observe;
    std::function<std::optional<QString>(const QJsonObject& observation)> issueProof;
    std::function<QCoro::Task<Judgment>(QString proof)> judge;
    std::function<QCoro::Task<std::optional<QJsonObject>>(QString proof)> consumeProof;
};

// Finishes the task: observe, bind, judge, consume, checking the call's cancellation
// before the first step and after each await. Main thread.
QCoro::Task<QJsonObject> run(ComputerControlEffectContext context, bool independentlyJudged, CompletionSteps steps);

}  // namespace qm::ComputerControlGoalCompletion
