#include <gtest/gtest.h>

#include <QJsonArray>

#include "Core/Execution/EffectCancellationToken.h"
#include "DispatchAuthority/ComputerControl/ComposerEmptinessPolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlEffectContext.h"
#include "DispatchAuthority/ComputerControl/ComputerControlGoalCompletion.h"
#include "DispatchAuthority/ComputerControl/ComputerControlPointerPolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlTextProofPolicy.h"

using namespace qm;

namespace {

const QString kEmoji = QStringLiteral("\U0001F600");

}  // namespace

TEST(ComposerEmptinessPolicy, TreatsPlaceholdersAsEmpty) {
    EXPECT_TRUE(ComposerEmptinessPolicy::isEffectivelyEmpty(""));
    EXPECT_TRUE(ComposerEmptinessPolicy::isEffectivelyEmpty(QStringLiteral("\u200B")));
    EXPECT_TRUE(ComposerEmptinessPolicy::isEffectivelyEmpty(QStringLiteral("\n\uFEFF")));
    EXPECT_FALSE(ComposerEmptinessPolicy::isEffectivelyEmpty(QStringLiteral("\n\n\n")));
    EXPECT_FALSE(ComposerEmptinessPolicy::isEffectivelyEmpty(kEmoji));
    EXPECT_FALSE(ComposerEmptinessPolicy::isEffectivelyEmpty(" "));
    EXPECT_EQ(ComposerEmptinessPolicy::trimmingStructuralEdges(QStringLiteral("\u2028a\nb\u200B\n")), "a\nb");
    EXPECT_EQ(ComposerEmptinessPolicy::trimmingStructuralEdges(QStringLiteral("\n\u2029")), "");
}

TEST(ComputerControlEffectContext, ChecksTheTaskAndTheToken) {
    ComputerControlEffectContext context;
    EXPECT_TRUE(context.checkCancellation().has_value());

    context.cancellationToken = std::make_shared<EffectCancellationToken>();
    EXPECT_TRUE(context.checkCancellation().has_value());
    context.cancellationToken->cancel();
    EXPECT_EQ(context.checkCancellation().error(), ComputerControlEffectError::cancelled);

    std::stop_source task;
    const ComputerControlEffectContext untokened{nullptr, task.get_token()};
    EXPECT_FALSE(untokened.isCancelled());
    task.request_stop();
    EXPECT_TRUE(untokened.isCancelled());
    EXPECT_FALSE(describe(ComputerControlEffectError::cancelled).isEmpty());
}

TEST(ComputerControlTextProofPolicy, ComputesTheExpectedValue) {
    using ComputerControlTextProofPolicy::notFound;
    using Selection = ComputerControlTextProofPolicy::TextSelection;
    const QString pair = "a" + kEmoji + "b";  // the emoji is units 1 and 2
    const struct {
        const char* name;
        QString before;
        bool replacing;
        std::optional<Selection> selection;
        std::optional<QString> expected;
    } cases[] = {
        {"replacing", "old", true, std::nullopt, "X"},
        {"one zero-width space", QStringLiteral("\u200B"), false, std::nullopt, "X"},
        {"non-empty without selection", "ab", false, std::nullopt, std::nullopt},
        {"caret between two letters", "ab", false, Selection{1, 0}, "aXb"},
        {"selection replaced", "abcd", false, Selection{1, 2}, "aXd"},
        {"caret at the end", "ab", false, Selection{2, 0}, "abX"},
        {"past the end", "ab", false, Selection{2, 1}, std::nullopt},
        {"not found", "ab", false, Selection{notFound, 0}, std::nullopt},
        {"negative location", "ab", false, Selection{-1, 0}, std::nullopt},
        {"negative length", "ab", false, Selection{1, -1}, std::nullopt},
        {"huge length", "ab", false, Selection{1, notFound}, std::nullopt},
        {"end inside an emoji", pair, false, Selection{0, 2}, std::nullopt},
        {"start inside an emoji", pair, false, Selection{2, 0}, std::nullopt},
        {"around the emoji", pair, false, Selection{1, 2}, "aXb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ComputerControlTextProofPolicy::expectedValue(c.before, "X", c.replacing, c.selection), c.expected);
    }
}

TEST(ComputerControlTextProofPolicy, MatchesValuesAndProvesInsertions) {
    using namespace ComputerControlTextProofPolicy;
    EXPECT_TRUE(valueMatches("hello\n", "hello"));
    EXPECT_TRUE(valueMatches(QStringLiteral("\u200Bhello"), "hello\n"));
    EXPECT_FALSE(valueMatches("", "\n"));
    EXPECT_TRUE(valueMatches("\n", "\n"));
    EXPECT_FALSE(valueMatches("hello there", "hello"));

    EXPECT_TRUE(provesInsertion("aa", "aaa", "a"));
    EXPECT_FALSE(provesInsertion("aa", "aab", "a"));
    EXPECT_FALSE(provesInsertion("ab", "ab", ""));
    EXPECT_TRUE(provesInsertion("hello world", "hello big world", "big "));
    EXPECT_FALSE(provesInsertion("hello", "hello big", "big"));  // lengths do not add up
    // An overlapping occurrence further on is the one that proves it.
    EXPECT_TRUE(provesInsertion("abc", "abcab", "ab"));
}

TEST(ComputerControlPointerPolicy, AllowsPointerActionsWithDistinctModifiers) {
    using ComputerControlPointerPolicy::allows;
    EXPECT_TRUE(allows("drag", {"shift"}));
    EXPECT_TRUE(allows("click", {"cmd", "shift", "option", "ctrl"}));
    EXPECT_TRUE(allows("hover", {}));
    EXPECT_TRUE(allows("double_click", {}));
    EXPECT_FALSE(allows("hover", {"cmd"}));
    EXPECT_FALSE(allows("double_click", {"shift"}));
    EXPECT_FALSE(allows("click", {"cmd", "cmd"}));
    EXPECT_FALSE(allows("click", {"alt"}));
    EXPECT_FALSE(allows("scroll", {}));
    EXPECT_FALSE(allows("type", {"shift"}));
}

TEST(ComputerControlGoalCompletion, BuildsTheFixedResults) {
    using namespace ComputerControlGoalCompletion;
    EXPECT_EQ(cancelledResult(), (QJsonObject{{"status", "cancelled"},
                                              {"verified", true},
                                              {"effect_committed", false},
                                              {"computer_use_complete", false}}));
    EXPECT_TRUE(observationIsJudgeable({{"status", "succeeded"}, {"verified", true}}));
    EXPECT_FALSE(observationIsJudgeable({{"status", "succeeded"}, {"verified", false}}));
    EXPECT_FALSE(observationIsJudgeable({{"status", "failed"}, {"verified", true}}));
    EXPECT_FALSE(observationIsJudgeable({{"status", "succeeded"}, {"verified", "true"}}));

    const QJsonObject success = successResult({{"status", "x"}, {"proof", "p"}, {"effect_committed", true}}, false);
    EXPECT_EQ(success.value("status"), "succeeded");
    EXPECT_EQ(success.value("effect_committed"), false);
    EXPECT_EQ(success.value("computer_use_complete"), true);
    EXPECT_EQ(success.value("requested_outcome_verified"), true);
    EXPECT_EQ(success.value("goal_judgment"), "planner");
    EXPECT_EQ(success.value("proof"), "p");
    EXPECT_TRUE(success.value("note").toString().startsWith("The planner judged"));
    EXPECT_EQ(successResult({}, true).value("goal_judgment"), "independent");
}

TEST(ComputerControlGoalCompletion, PendingResultsKeepTheObservationAndContinue) {
    using namespace ComputerControlGoalCompletion;
    const QJsonObject observation{{"status", "succeeded"}, {"verified", true}, {"elements", QJsonArray{"1 Send"}}};

    const QJsonObject unavailable = *unachievedResult(observation, Judgment::unavailable);
    EXPECT_EQ(unavailable.value("status"), "pending_verification");
    EXPECT_EQ(unavailable.value("failure_code"), "computer_control_goal_judge_unavailable");
    EXPECT_EQ(unavailable.value("retryable_without_user"), true);
    EXPECT_EQ(unavailable.value("requires_user_action"), false);
    EXPECT_EQ(unavailable.value("must_not_ask_user"), true);
    EXPECT_EQ(unavailable.value("computer_use_workflow"), "continue_without_user");
    EXPECT_EQ(unavailable.value("verified"), false);
    EXPECT_EQ(unavailable.value("observation_succeeded"), true);
    EXPECT_EQ(unavailable.value("effect_committed"), false);
    EXPECT_EQ(unavailable.value("next_required_action"), "review_current_evidence_without_repeating_effects");
    EXPECT_EQ(unavailable.value("elements"), QJsonArray{"1 Send"});

    EXPECT_EQ(unachievedResult(observation, Judgment::notAchieved)->value("failure_code"),
              "computer_control_goal_not_independently_verified");
    EXPECT_EQ(unachievedResult(observation, Judgment::achieved), std::nullopt);

    const QJsonObject unbound = unboundObservationResult(observation);
    const QJsonObject unconsumed = unconsumedProofResult(observation);
    EXPECT_EQ(unbound.value("failure_code"), "computer_control_finish_snapshot_changed");
    EXPECT_EQ(unconsumed.value("failure_code"), "computer_control_finish_snapshot_changed");
    EXPECT_EQ(unbound.value("error"),
              "The exact completion observation changed before it could be bound. Re-observe without repeating "
              "completed effects.");
    EXPECT_EQ(unconsumed.value("error"),
              "The task or exact observation changed during completion verification. Re-observe without repeating "
              "completed effects.");
}

namespace {

// A finish run whose steps answer as scripted and record what ran.
struct ScriptedCompletion {
    QJsonObject observation{{"status", "succeeded"}, {"verified", true}, {"controls", "1 Send"}};
    std::optional<QString> proof = QStringLiteral("PROOF");
    ComputerControlGoalCompletion::Judgment judgment = ComputerControlGoalCompletion::Judgment::achieved;
    std::optional<QJsonObject> consumed = QJsonObject{{"evidence", "window"}};
    std::shared_ptr<EffectCancellationToken> token = std::make_shared<EffectCancellationToken>();
    bool cancelWhileJudging = false;
    QStringList steps;

    QJsonObject run(bool independentlyJudged = true) {
        ComputerControlGoalCompletion::CompletionSteps script{
            [this]() -> QCoro::Task<QJsonObject> {
                steps << "observe";
                co_return observation;
            },
            [this](const QJsonObject&) {
                steps << "proof";
                return proof;
            },
            [this](QString) -> QCoro::Task<ComputerControlGoalCompletion::Judgment> {
                steps << "judge";
                if (cancelWhileJudging) token->cancel();
                co_return judgment;
            },
            [this](QString) -> QCoro::Task<std::optional<QJsonObject>> {
                steps << "consume";
                co_return consumed;
            },
        };
        return QCoro::waitFor(
            ComputerControlGoalCompletion::run(ComputerControlEffectContext{token, {}}, independentlyJudged, script));
    }
};

}  // namespace

TEST(ComputerControlGoalCompletion, RunFinishesOnlyOnAConsumedProofOfAJudgedObservation) {
    using Judgment = ComputerControlGoalCompletion::Judgment;
    struct Case {
        const char* name;
        std::function<void(ScriptedCompletion&)> script;
        QString status;
        QString failureCode;
        QStringList steps;
    };
    const QStringList all{"observe", "proof", "judge", "consume"};
    const std::vector<Case> cases{
        {"achieved", [](ScriptedCompletion&) {}, "succeeded", "", all},
        {"cancelled before", [](ScriptedCompletion& c) { c.token->cancel(); }, "cancelled", "", {}},
        {"failed observation",
         [](ScriptedCompletion& c) {
             c.observation = {{"status", "failed"}, {"verified", true}};
         },
         "failed",
         "",
         {"observe"}},
        {"unverified observation",
         [](ScriptedCompletion& c) { c.observation.insert("verified", false); },
         "succeeded",
         "",
         {"observe"}},
        {"unbound",
         [](ScriptedCompletion& c) { c.proof.reset(); },
         "pending_verification",
         "computer_control_finish_snapshot_changed",
         {"observe", "proof"}},
        {"not achieved",
         [](ScriptedCompletion& c) { c.judgment = Judgment::notAchieved; },
         "pending_verification",
         "computer_control_goal_not_independently_verified",
         {"observe", "proof", "judge"}},
        {"unavailable",
         [](ScriptedCompletion& c) { c.judgment = Judgment::unavailable; },
         "pending_verification",
         "computer_control_goal_judge_unavailable",
         {"observe", "proof", "judge"}},
        {"not consumed", [](ScriptedCompletion& c) { c.consumed.reset(); }, "pending_verification",
         "computer_control_finish_snapshot_changed", all},
        {"cancelled while judging",
         [](ScriptedCompletion& c) { c.cancelWhileJudging = true; },
         "cancelled",
         "",
         {"observe", "proof", "judge"}},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        ScriptedCompletion completion;
        item.script(completion);
        const QJsonObject result = completion.run();
        EXPECT_EQ(result.value("status").toString(), item.status);
        EXPECT_EQ(result.value("failure_code").toString(), item.failureCode);
        EXPECT_EQ(completion.steps, item.steps);
        // Only an observation handed back unchanged lacks the flag; every other result commits nothing.
        if (item.steps.size() != 1) {
            EXPECT_FALSE(result.value("effect_committed").toBool(true));
        }
    }
}

TEST(ComputerControlGoalCompletion, RunSaysWhoJudgedAndCommitsNoEffect) {
    ScriptedCompletion planner;
    const QJsonObject result = planner.run(false);
    EXPECT_EQ(result.value("goal_judgment").toString(), "planner");
    EXPECT_TRUE(result.value("computer_use_complete").toBool());
    EXPECT_FALSE(result.value("effect_committed").toBool(true));
    EXPECT_EQ(result.value("evidence").toString(), "window");

    ScriptedCompletion pending;
    pending.judgment = ComputerControlGoalCompletion::Judgment::unavailable;
    const QJsonObject unavailable = pending.run();
    EXPECT_TRUE(unavailable.value("retryable_without_user").toBool());
    EXPECT_FALSE(unavailable.value("requires_user_action").toBool(true));
    EXPECT_EQ(unavailable.value("controls").toString(), "1 Send");
}
