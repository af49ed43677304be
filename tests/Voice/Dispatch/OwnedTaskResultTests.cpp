// What the dispatch does with the owned computer-use task after each executed call and at
// the batch's end, and how a batch of the owned task keeps its turn.
#include <gtest/gtest.h>

#include <chrono>

#include <QJsonArray>
#include <QJsonObject>

#include "Voice/Dispatch/OwnedTaskFixture.h"

using namespace std::chrono_literals;

namespace qm {
namespace owned_task_result_tests {

QString text(const char* value) { return QString::fromLatin1(value); }

class OwnedTaskResultTest : public test::OwnedTaskFixture {
protected:
    QJsonObject only(const char* name, const QJsonObject& args) {
        const QJsonArray answers = answered({call(text("c1"), text(name), args)});
        EXPECT_EQ(answers.size(), 1);
        return answers.isEmpty() ? QJsonObject() : responseOf(answers, 0);
    }
    static QJsonObject status(const char* value) { return {{text("status"), text(value)}}; }
};

TEST_F(OwnedTaskResultTest, AComputerControlResultWithoutACodeGetsTheFallbackOfItsTool) {
    struct Case {
        const char* name;
        QJsonObject args;
        const char* code;
    };
    const Case cases[] = {
        {"type_text",
         {{text("text"), text("hi")}, {text("snapshot_token"), text("s")}},
         "computer_control_input_unverified"},
        {"click_element",
         {{text("number"), 2}, {text("snapshot_token"), text("s")}, {text("control_action"), text("focus")}},
         "computer_control_effect_unverified"},
        {"list_screen_elements", {{text("name"), text("Chat")}}, "computer_control_observation_retryable"},
    };
    startOwned();
    key.reset();
    driver.activeTask = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        results.insert(text(c.name), status("uncertain"));
        EXPECT_EQ(only(c.name, c.args).value(text("failure_code")).toString(), text(c.code));
    }
}

TEST_F(OwnedTaskResultTest, AResultAskingForAVisualListingMarksTheWorkflowUntilAListingSucceeds) {
    startOwned();
    key.reset();
    driver.activeTask = true;
    results.insert(text("click_element"),
                   {{text("status"), text("uncertain")}, {text("automatic_recovery"), text("list_controls_visual")}});
    only("click_element",
         {{text("number"), 2}, {text("snapshot_token"), text("s")}, {text("control_action"), text("focus")}});
    EXPECT_TRUE(workflow().requiresVisualObservation);
    results.insert(text("list_screen_elements"), status("failed"));
    only("list_screen_elements", {{text("name"), text("Chat")}});
    EXPECT_TRUE(workflow().requiresVisualObservation);
    results.insert(text("list_screen_elements"), status("succeeded"));
    only("list_screen_elements", {{text("name"), text("Chat")}});
    EXPECT_FALSE(workflow().requiresVisualObservation);
}

// The model's own results are recorded; none is asked to adopt a task.
TEST_F(OwnedTaskResultTest, EachResultIsRecordedAndAVerifiedGoalCompletesTheTask) {
    startOwned();
    driver.activeTask = true;
    results.insert(text("list_screen_elements"),
                   {{text("status"), text("succeeded")}, {text("task_token"), text("tok-2")}});
    results.insert(
        text("finish_computer_use"),
        {{text("status"), text("succeeded")}, {text("verified"), true}, {text("computer_use_complete"), true}});
    const QJsonArray answers =
        answered({call(text("a"), text("list_screen_elements"), {{text("name"), text("Chat")}}),
                  call(text("b"), text("finish_computer_use"), {{text("task_token"), text("tok-1")}})});
    ASSERT_EQ(answers.size(), 2);
    EXPECT_EQ(steps.calls, QStringList({text("progress list_screen_elements"), text("transition list_screen_elements"),
                                        text("progress finish_computer_use"), text("transition finish_computer_use"),
                                        text("complete")}));
    EXPECT_EQ(workflow().taskToken, text("tok-2"));
    // The finish that reports the whole goal done is not checked against the provider's limit.
    EXPECT_EQ(stopAsks.count(2), 0);
}

TEST_F(OwnedTaskResultTest, AProviderBlockAfterAStepEndsTheBatchAndTheRestIsAnsweredAsStopped) {
    startOwned();
    driver.activeTask = true;
    blockAtPending = 2;
    const QJsonArray answers =
        answered({call(text("a"), text("list_screen_elements"), {{text("name"), text("Chat")}}),
                  call(text("b"), text("list_screen_elements"), {{text("name"), text("Chat")}}),
                  call(text("c"), text("list_screen_elements"), {{text("name"), text("Chat")}})});
    ASSERT_EQ(answers.size(), 3);
    EXPECT_EQ(executed.size(), 2);
    EXPECT_EQ(responseOf(answers, 0).value(text("status")).toString(), text("succeeded"));
    for (qsizetype i = 1; i < 3; ++i)
        EXPECT_EQ(responseOf(answers, i).value(text("failure_code")).toString(), text("computer_use_stopped")) << i;
}

TEST_F(OwnedTaskResultTest, AVerifiedOpenAppMovesTheWorkflowToThatApp) {
    struct Case {
        QJsonObject result;
        const char* app;
    };
    const Case cases[] = {
        {{{text("status"), text("succeeded")}, {text("verified"), true}}, "Notes"},
        {{{text("status"), text("succeeded")}, {text("verified"), false}}, "Chat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.app);
        startOwned();
        driver.activeTask = true;
        results.insert(text("open_app"), c.result);
        only("open_app", {{text("name"), text("Notes")}, {text("task_token"), text("tok-1")}});
        EXPECT_EQ(workflow().currentAppName, text(c.app));
    }
}

TEST_F(OwnedTaskResultTest, AFinishAwaitingVerificationLeavesItsTokenForTheGoalCheck) {
    startOwned();
    driver.activeTask = true;
    results.insert(text("finish_computer_use"),
                   {{text("status"), text("pending_verification")}, {text("goal_verification_token"), text("gv-1")}});
    only("finish_computer_use", {{text("task_token"), text("tok-1")}});
    const auto& pending = steps.pendingVerification;
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(pending->epoch, session->userIntentEpoch());
    EXPECT_EQ(pending->taskToken, text("tok-1"));
    EXPECT_EQ(pending->token, text("gv-1"));
}

TEST_F(OwnedTaskResultTest, AnUnavailableGoalJudgeChecksTheProviderAgainWithAKeyThatIsNotEmpty) {
    struct Case {
        const char* key;
        qsizetype checksAfterTheResult;
    };
    // One check is the step's own; a judge that could not answer adds one when a key is set.
    const Case cases[] = {{"AIzaTEST", 2}, {"", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        startOwned();
        driver.activeTask = true;
        key = text(c.key);
        stopAsks.clear();
        results.insert(text("finish_computer_use"),
                       {{text("status"), text("failed")},
                        {text("failure_code"), text("computer_control_goal_judge_unavailable")}});
        only("finish_computer_use", {{text("task_token"), text("tok-1")}});
        EXPECT_EQ(stopAsks.count(1), c.checksAfterTheResult);
    }
}

TEST_F(OwnedTaskResultTest, TheSessionDrivesTheNextStepOnlyWhenTheBatchsConnectionIsGone) {
    for (const bool reconnect : {false, true}) {
        SCOPED_TRACE(reconnect);
        startOwned();
        driver.activeTask = true;
        steps.calls.clear();
        executionDelay = 2s;
        sendCalls({call(text("a"), text("list_screen_elements"), {{text("name"), text("Chat")}})});
        ASSERT_TRUE(waitAdvancing([&] { return !executed.isEmpty(); }));
        if (reconnect) {
            server.send(QJsonObject{{text("goAway"), QJsonObject{{text("timeLeft"), text("5s")}}}});
            ASSERT_TRUE(waitAdvancing([&] { return server.connections().size() == 2u; }));
        }
        ASSERT_TRUE(waitAdvancing([&] { return session->toolDispatchTaskCount() == 0; }));
        EXPECT_EQ(steps.calls.contains(text("continue")), reconnect);
        executionDelay = 0ms;
    }
}

TEST_F(OwnedTaskResultTest, ABatchOfTheActiveOwnedTaskKeepsItsTurnAfterTheModelFinished) {
    for (const bool awaitingUser : {false, true}) {
        SCOPED_TRACE(awaitingUser);
        startOwned();
        driver.activeTask = true;
        workflow().awaitingUserTurnResolution = awaitingUser;
        server.send(QJsonObject{{text("serverContent"), QJsonObject{{text("turnComplete"), true}}}});
        for (int i = 0; i < 10; ++i) advance(50ms);
        const quint64 before = session->userIntentEpoch();
        const test::OwnedTaskLog log;
        answered({call(text("a"), text("list_screen_elements"), {{text("name"), text("Chat")}})});
        EXPECT_EQ(session->userIntentEpoch() == before, !awaitingUser);
        EXPECT_EQ(log.has(QStringLiteral("Computer Use provider step retained task epoch=%1").arg(before)),
                  !awaitingUser);
    }
}

}  // namespace owned_task_result_tests
}  // namespace qm
