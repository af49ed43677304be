// What the model's own control listing may and may not do through the real session and
// dispatch: it adopts no task and lends no authority to the press after it, and the calls of
// the user's next request after it are that request's own, never cancelled as superseded.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "Voice/Dispatch/OwnedTaskFixture.h"

namespace qm {
namespace listing_authority_tests {

QString str(const char* text) { return QString::fromUtf8(text); }

// The owned-task session: every call the dispatch lets through is recorded with the context
// the gate would judge it on. The recording steps plant, on an adoption, the workflow the
// session's own adoption would make of the listed task.
class ListingAuthorityTest : public test::OwnedTaskFixture {
protected:
    void SetUp() override {
        OwnedTaskFixture::SetUp();
        results.insert(
            str("list_screen_elements"),
            {{str("status"), str("succeeded")}, {str("app"), str("Calculator")}, {str("task_token"), str("tok-9")}});
        results.insert(str("press_keys"), {{str("status"), str("succeeded")}, {str("pressed"), str("5")}});
        driver.activeTask = true;
    }

    // A fresh live session whose workflow steps are the recording ones.
    void startRecording() {
        startLive();
        session->directPaths().ownedComputerUse = &steps;
        steps.adopts = true;
    }

    // A workflow of the current turn, as the local path makes it from the user's words, whose
    // claim stands for the turn.
    void plantWorkflow(const QString& utterance, const QString& token = QStringLiteral("tok-1")) {
        DirectLocalPaths& paths = session->directPaths();
        OwnedComputerUseWorkflow workflow;
        workflow.epoch = session->userIntentEpoch();
        workflow.generation = session->sessionGeneration();
        workflow.utterance = utterance;
        workflow.target = {QStringLiteral("driver-task:") + token,
                           QStringLiteral("Calculator"),
                           QStringLiteral("org.gnome.Calculator"),
                           4242,
                           {QStringLiteral("Calculator"), QStringLiteral("org.gnome.Calculator")}};
        workflow.taskToken = token;
        workflow.currentAppName = QStringLiteral("Calculator");
        paths.ownedComputerUseWorkflow = workflow;
        paths.appDelivery.start(workflow.epoch);
        paths.appDelivery.accept(
            workflow.epoch,
            LocalProviderEffectArbiter::Claim{QStringLiteral("local-screen-control"),
                                              QStringLiteral("computer-use-workflow:org.gnome.Calculator"), utterance,
                                              workflow.epoch, LocalProviderEffectArbiter::Phase::running});
    }

    // Sends the batch and returns its answers; an adoption the dispatch asks for plants the
    // workflow before the next call is gated.
    QJsonArray sent(const QJsonArray& calls) {
        const qsizetype before = responseFrames().size();
        sendCalls(calls);
        bool planted = false;
        if (!waitAdvancing([&] {
                if (!planted && !steps.adopted.isEmpty()) {
                    planted = true;
                    plantWorkflow(textsOfLatest().last(), steps.adopted.last().value(str("task_token")).toString());
                }
                return responseFrames().size() > before;
            }))
            return {};
        return responseFrames().last();
    }

    const Ran* ranOf(const char* name) const {
        for (const Ran& ran : executed)
            if (ran.name == str(name)) return &ran;
        return nullptr;
    }

    // The model's listing of the calculator, then its press of "5", in one batch.
    QJsonArray listThenPress() {
        return sent({call(str("l1"), str("list_screen_elements"), {{str("name"), str("Calculator")}}),
                     call(str("k1"), str("press_keys"), {{str("keys"), str("5")}})});
    }
};

// | the user's words | the model's calls | what the press is judged on |
// | "what time is it" | list Calculator, press "5" | the typed words, no workflow's plan |
TEST_F(ListingAuthorityTest, TheModelsOwnListingAdoptsNoTaskAndLendsThePressNoAuthority) {
    startRecording();
    type(str("what time is it"));
    const QJsonArray answers = listThenPress();
    ASSERT_EQ(answers.size(), 2);
    EXPECT_FALSE(steps.calls.contains(str("adopt")));
    EXPECT_FALSE(session->directPaths().ownedComputerUseWorkflow.has_value());
    const Ran* press = ranOf("press_keys");
    ASSERT_NE(press, nullptr);
    // The gate judges it on the user's own words, which ask for no press.
    EXPECT_EQ(press->context.userIntent, str("what time is it"));
    EXPECT_NE(press->context.semanticAuthority, ToolSemanticAuthority::trustedFinalComputerUsePlan);
    EXPECT_EQ(press->args, (QJsonObject{{str("keys"), str("5")}}));
}

// The twin: a workflow the user's own words made still lends its authority to its press.
TEST_F(ListingAuthorityTest, AWorkflowOfTheUsersWordsStillLendsItsAuthorityToItsPress) {
    startRecording();
    type(str("open calculator and add 12 and 7"));
    plantWorkflow(str("open calculator and add 12 and 7"));
    const QJsonArray answers =
        sent({call(str("k1"), str("press_keys"), {{str("keys"), str("5")}, {str("snapshot_token"), str("s1")}})});
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(responseOf(answers, 0).value(str("pressed")).toString(), str("5"));
    const Ran* press = ranOf("press_keys");
    ASSERT_NE(press, nullptr);
    EXPECT_EQ(press->context.semanticAuthority, ToolSemanticAuthority::trustedFinalComputerUsePlan);
    EXPECT_EQ(press->context.userIntent, str("open calculator and add 12 and 7"));
}

// The user's next request suspended the workflow, which moved on to it, as the session's
// advance leaves it; the model's call right after is that request's own.
// | the user's next words | the model's call right after | answered | what ran |
TEST_F(ListingAuthorityTest, ACallOfTheUsersNextRequestIsNeverCancelledAsSupersededByIt) {
    struct Case {
        const char* name;
        QJsonObject args;
    };
    const Case cases[] = {
        {"run_shell", {{str("command"), str("pwd")}}},
        {"look_at_screen", {}},
        {"read_screen_text", {}},
    };
    startRecording();
    type(str("what directory am I in? run pwd, look at the screen and read it"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plantWorkflow(str("open calculator and add 12 and 7"));
        OwnedComputerUseWorkflow& suspended = *session->directPaths().ownedComputerUseWorkflow;
        suspended.awaitingUserTurnResolution = true;
        suspended.supersededByEpoch = session->userIntentEpoch();
        executed.clear();
        const QJsonArray answers = sent({call(str("n1"), str(c.name), c.args)});
        ASSERT_EQ(answers.size(), 1);
        const QJsonObject answer = responseOf(answers, 0);
        EXPECT_NE(answer.value(str("failure_code")).toString(), str("computer_use_awaiting_user"));
        EXPECT_EQ(answer.value(str("status")).toString(), str("succeeded"));
        const Ran* ran = ranOf(c.name);
        ASSERT_NE(ran, nullptr);
        // As the model sent it, on the user's words, not steered by the suspended workflow.
        EXPECT_EQ(ran->args, c.args);
        EXPECT_NE(ran->context.semanticAuthority, ToolSemanticAuthority::trustedFinalComputerUsePlan);
    }
}

// The twin: a late call of the request a newer one superseded is still cancelled.
TEST_F(ListingAuthorityTest, ALateCallOfTheSupersededRequestIsStillCancelled) {
    startRecording();
    type(str("what directory am I in? run pwd"));
    plantWorkflow(str("open calculator and add 12 and 7"));
    OwnedComputerUseWorkflow& suspended = *session->directPaths().ownedComputerUseWorkflow;
    suspended.awaitingUserTurnResolution = true;
    // A request after this call's own suspended the workflow.
    suspended.supersededByEpoch = session->userIntentEpoch() + 1;
    const QJsonArray answers = sent({call(str("n1"), str("run_shell"), {{str("command"), str("pwd")}})});
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(responseOf(answers, 0).value(str("failure_code")).toString(), str("computer_use_awaiting_user"));
    EXPECT_TRUE(executed.isEmpty());
}

}  // namespace listing_authority_tests
}  // namespace qm
