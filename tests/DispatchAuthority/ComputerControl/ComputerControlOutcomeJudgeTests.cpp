#include <gtest/gtest.h>

#include "DispatchAuthority/ComputerControl/ComputerControlOutcomeJudge.h"

using namespace qm;
using namespace qm::ComputerControlOutcomeJudge;

namespace {

const QString kRecoverable = QStringLiteral(
    "This is a recoverable Computer Use controller condition, not a policy blocker. Continue inside this request "
    "with the next_required_action or a fresh list_controls observation. Do not repeat an effect that may have "
    "committed, do not ask the user whether to retry, and do not answer until the requested visible outcome is "
    "checked.");

void expectNoGuidance(const QJsonObject& result) {
    for (const char* key : {"computer_use_workflow", "must_not_ask_user", "repeat_same_effect", "assistant_guidance"})
        EXPECT_FALSE(result.contains(key)) << key;
}

}  // namespace

TEST(ComputerControlOutcomeJudge, InfersFailureCodesFromErrorTexts) {
    const struct {
        const char* error;
        const char* code;  // nullptr: none
    } cases[] = {
        {"Screen Recording IS OFF for Quillmere", "screen_recording_permission_missing"},
        {"screen recording permission missing", "screen_recording_permission_missing"},
        {"Screen recording failed", nullptr},
        {"Accessibility access not granted", "accessibility_permission_missing"},
        {"Accessibility is off", "accessibility_permission_missing"},
        {"Computer Control is off in Settings", "computer_control_disabled"},
        {"Notes matches more than one running app", "computer_control_target_ambiguous"},
        {"The window went away", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const QJsonObject result = annotate({{"error", c.error}});
        EXPECT_EQ(result.value("status"), "failed");
        if (c.code)
            EXPECT_EQ(result.value("failure_code"), c.code);
        else
            EXPECT_FALSE(result.contains("failure_code"));
    }
}

TEST(ComputerControlOutcomeJudge, AUserActionCodeAsksTheUserWithoutGuidance) {
    const QJsonObject result = annotate({{"error", "The Accessibility permission is not granted."}});
    EXPECT_EQ(result.value("status"), "failed");
    EXPECT_EQ(result.value("failure_code"), "accessibility_permission_missing");
    EXPECT_EQ(result.value("requires_user_action"), true);
    EXPECT_EQ(result.value("retryable_without_user"), false);
    EXPECT_EQ(result.value("policy_blocker"), false);
    expectNoGuidance(result);
}

TEST(ComputerControlOutcomeJudge, AnUnknownErrorContinuesWithoutTheUser) {
    const QJsonObject result = annotate({{"error", "Something odd"}});
    EXPECT_EQ(result, (QJsonObject{{"error", "Something odd"},
                                   {"status", "failed"},
                                   {"requires_user_action", false},
                                   {"retryable_without_user", true},
                                   {"policy_blocker", false},
                                   {"computer_use_workflow", "continue_without_user"},
                                   {"must_not_ask_user", true},
                                   {"repeat_same_effect", false},
                                   {"assistant_guidance", kRecoverable}}));
    EXPECT_EQ(annotate({{"error", "Something odd"}}, "computer_control_snapshot_stale").value("failure_code"),
              "computer_control_snapshot_stale");
}

TEST(ComputerControlOutcomeJudge, DecidesTheVerdict) {
    const struct {
        const char* name;
        QJsonObject result;
        bool requiresUser;
        bool retryable;
        bool guidance;
    } cases[] = {
        {"success continuing the workflow",
         {{"status", "succeeded"}, {"continue_computer_use", true}},
         false,
         false,
         true},
        {"success wins over a user-action code",
         {{"status", "succeeded"}, {"failure_code", "accessibility_permission_missing"}},
         false,
         false,
         false},
        {"a terminal code",
         {{"status", "failed"}, {"failure_code", "computer_driver_step_limit"}},
         false,
         false,
         false},
        {"cancelled, even with a user-action code",
         {{"status", "cancelled"}, {"failure_code", "computer_control_disabled"}},
         false,
         false,
         false},
        {"needs_user without a code", {{"status", "needs_user"}}, false, true, true},
        {"a user-action code that continues",
         {{"status", "failed"},
          {"failure_code", "computer_control_confirmation_required"},
          {"continue_computer_use", true}},
         true,
         false,
         false},
        {"continue flag of another type",
         {{"status", "succeeded"}, {"continue_computer_use", "yes"}},
         false,
         false,
         false},
        {"no status, no error", {{"verified", true}}, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject result = annotate(c.result);
        EXPECT_EQ(result.value("requires_user_action"), c.requiresUser);
        EXPECT_EQ(result.value("retryable_without_user"), c.retryable);
        EXPECT_EQ(result.value("policy_blocker"), false);
        EXPECT_EQ(result.contains("assistant_guidance"), c.guidance);
        if (c.guidance) {
            EXPECT_EQ(result.value("computer_use_workflow"), "continue_without_user");
        }
    }
    EXPECT_EQ(annotate({{"status", "succeeded"}, {"continue_computer_use", true}}).value("assistant_guidance"),
              "Continue the Computer Use workflow now. Follow next_required_action, do not repeat the delivered "
              "effect, and do not answer the user until the requested visible outcome has been checked.");
    EXPECT_EQ(annotate({{"verified", true}}).value("status"), "succeeded");
}

TEST(ComputerControlOutcomeJudge, KeepsValuesOfAnotherTypeButIgnoresThem) {
    // A numeric failure code stays; the verdict comes from the inferred code.
    const QJsonObject result =
        annotate({{"status", "failed"}, {"failure_code", 42}, {"error", "Computer control is off"}});
    EXPECT_EQ(result.value("failure_code"), 42);
    EXPECT_EQ(result.value("requires_user_action"), true);
    // A status of another type stays, and counts as failed when there is an error.
    const QJsonObject odd = annotate({{"status", 7}, {"error", "x"}});
    EXPECT_EQ(odd.value("status"), 7);
    EXPECT_EQ(odd.value("retryable_without_user"), true);
}

TEST(ComputerControlOutcomeJudge, VerdictWithoutStatus) {
    EXPECT_EQ(verdict(std::nullopt, "computer_driver_repeat_stopped"), Verdict{});
    EXPECT_EQ(verdict(std::nullopt, "computer_control_disabled"), (Verdict{true, false}));
    EXPECT_EQ(verdict(std::nullopt, "other"), (Verdict{false, true}));
    EXPECT_EQ(verdict(std::nullopt, std::nullopt), (Verdict{false, true}));
    EXPECT_EQ(verdict("failed", ""), (Verdict{false, true}));
}

// The gate's refusal is a policy: the model is told to answer or ask in words, never to carry
// on alone or reach the effect another way.
TEST(ComputerControlOutcomeJudge, AGateRefusalIsAPolicyRefusalThatStopsTheWorkflow) {
    for (const char* code : {"authorization_denied", "terminal_payload_not_user_grounded"}) {
        SCOPED_TRACE(code);
        const QJsonObject result = annotate({{"status", "denied"},
                                             {"failure_code", code},
                                             {"error", "I treated that as a question or example."},
                                             {"continue_computer_use", true},
                                             {"next_required_action", "list_controls"}});
        EXPECT_EQ(result.value("policy_blocker"), true);
        EXPECT_EQ(result.value("retryable_without_user"), false);
        EXPECT_EQ(result.value("requires_user_action"), true);
        for (const char* key : {"computer_use_workflow", "must_not_ask_user", "repeat_same_effect",
                                "continue_computer_use", "next_required_action"})
            EXPECT_FALSE(result.contains(key)) << key;
        const QString guidance = result.value("assistant_guidance").toString();
        EXPECT_TRUE(guidance.contains("policy refusal")) << guidance.toStdString();
        EXPECT_TRUE(guidance.contains("Do not retry it or reach the same effect another way"));
        EXPECT_FALSE(guidance.contains("do not ask the user"));
    }
    // The twin: a controller's own failure still goes on without the user.
    EXPECT_EQ(annotate({{"error", "The window went away"}}).value("retryable_without_user"), true);
}
