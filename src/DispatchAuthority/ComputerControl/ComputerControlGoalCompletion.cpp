#include "DispatchAuthority/ComputerControl/ComputerControlGoalCompletion.h"

#include "DispatchAuthority/ComputerControl/ComputerControlOutcomeJudge.h"
#include "DispatchAuthority/ComputerControl/ComputerControlResultFields.h"

namespace qm::ComputerControlGoalCompletion {

QJsonObject cancelledResult() {
    return {{"status", "cancelled"}, {"verified", true}, {"effect_committed", false}, {"computer_use_complete", false}};
}

bool observationIsJudgeable(const QJsonObject& observation) {
    return ComputerControlResultFields::stringEquals(observation, "status", "succeeded") &&
           ComputerControlResultFields::isTrue(observation, "verified");
}

QJsonObject pendingResult(QJsonObject observation, const QString& failureCode, const QString& error) {
    observation.insert("status", "pending_verification");
    observation.insert("verified", false);
    observation.insert("observation_succeeded", true);
    observation.insert("requested_outcome_verified", false);
    observation.insert("computer_use_complete", false);
    observation.insert("effect_committed", false);
    observation.insert("failure_code", failureCode);
    observation.insert("error", error);
    observation.insert("next_required_action", "review_current_evidence_without_repeating_effects");
    return ComputerControlOutcomeJudge::annotate(observation);
}

QJsonObject unboundObservationResult(const QJsonObject& observation) {
    return pendingResult(observation, "computer_control_finish_snapshot_changed",
                         "The exact completion observation changed before it could be bound. Re-observe without "
                         "repeating completed effects.");
}

std::optional<QJsonObject> unachievedResult(const QJsonObject& observation, Judgment judgment) {
    switch (judgment) {
    case Judgment::achieved: return std::nullopt;
    case Judgment::notAchieved:
        return pendingResult(observation, "computer_control_goal_not_independently_verified",
                             "The independent judge did not find evidence for every requested outcome. Continue "
                             "only the missing part from this observation; never repeat completed effects.");
    case Judgment::unavailable:
        return pendingResult(observation, "computer_control_goal_judge_unavailable",
                             "The independent completion check was unavailable. The current observation is "
                             "retained, but completion is not verified. Do not repeat any effect.");
    }
    return std::nullopt;
}

QJsonObject unconsumedProofResult(const QJsonObject& observation) {
    return pendingResult(observation, "computer_control_finish_snapshot_changed",
                         "The task or exact observation changed during completion verification. Re-observe without "
                         "repeating completed effects.");
}

QJsonObject successResult(QJsonObject consumedProof, bool independentlyJudged) {
    consumedProof.insert("status", "succeeded");
    consumedProof.insert("verified", true);
    consumedProof.insert("requested_outcome_verified", true);
    consumedProof.insert("computer_use_complete", true);
    consumedProof.insert("effect_committed", false);
    consumedProof.insert("goal_judgment", independentlyJudged ? "independent" : "planner");
    consumedProof.insert("note", independentlyJudged
                                     ? "An independent judge checked the original goal against locally captured "
                                       "evidence across the task's apps and windows."
                                     : "The planner judged the original goal complete on a fresh observation after "
                                       "only reversible, locally observed control changes.");
    return consumedProof;
}

QCoro::Task<QJsonObject> run(ComputerControlEffectContext context, bool independentlyJudged, CompletionSteps steps) {
    if (context.isCancelled()) co_return cancelledResult();
    auto observing = steps.observe();
    const QJsonObject observation = co_await observing;
    if (context.isCancelled()) co_return cancelledResult();
    if (!observationIsJudgeable(observation)) co_return observation;
    const std::optional<QString> proof = steps.issueProof(observation);
    if (!proof) co_return unboundObservationResult(observation);
    auto judging = steps.judge(*proof);
    const Judgment judgment = co_await judging;
    if (context.isCancelled()) co_return cancelledResult();
    if (auto unachieved = unachievedResult(observation, judgment)) co_return *unachieved;
    auto consuming = steps.consumeProof(*proof);
    const std::optional<QJsonObject> consumed = co_await consuming;
    if (!consumed) co_return unconsumedProofResult(observation);
    if (context.isCancelled()) co_return cancelledResult();
    co_return successResult(*consumed, independentlyJudged);
}

}  // namespace qm::ComputerControlGoalCompletion
