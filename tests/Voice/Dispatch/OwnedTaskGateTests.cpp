// The per-call stages that keep the model's calls on the session's owned computer-use task:
// the checkpoint, the binding to the owned app and task, the hand-over to planning and the
// exhausted recovery.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "Voice/Dispatch/OwnedTaskFixture.h"

namespace qm {
namespace owned_task_gate_tests {

QString str(const char* text) { return QString::fromLatin1(text); }

class OwnedTaskGateTest : public test::OwnedTaskFixture {
protected:
    // The one call's answer.
    QJsonObject only(const char* name, const QJsonObject& args) {
        const QJsonArray answers = answered({call(QStringLiteral("c1"), str(name), args)});
        EXPECT_EQ(answers.size(), 1);
        return answers.isEmpty() ? QJsonObject() : responseOf(answers, 0);
    }
    QJsonObject lastArgs() const { return executed.isEmpty() ? QJsonObject() : executed.last().args; }
    QString lastName() const { return executed.isEmpty() ? QString() : executed.last().name; }
    static QJsonObject observationOfChat(bool withToken) {
        QJsonObject args{{str("name"), str("Chat")}, {str("visual"), false}};
        if (withToken) args.insert(str("task_token"), str("tok-1"));
        return args;
    }
};

TEST_F(OwnedTaskGateTest, WithoutAWorkflowOfTheTurnTheCallGoesOnAsTheModelSentIt) {
    startOwned();
    session->directPaths().ownedComputerUseWorkflow->epoch += 1;
    const QJsonObject args{{str("name"), str("Notes")}};
    only("list_screen_elements", args);
    ASSERT_EQ(executed.size(), 1);
    EXPECT_EQ(lastArgs(), args);
    EXPECT_TRUE(continuationPending());
    // Another turn's workflow lends the call nothing.
    EXPECT_NE(executed.last().context.semanticAuthority, ToolSemanticAuthority::trustedFinalComputerUsePlan);
}

TEST_F(OwnedTaskGateTest, ACheckpointAnswersEveryCallAsSupersededUnderTheModelsNameAndId) {
    for (const bool awaitingUser : {true, false}) {
        SCOPED_TRACE(awaitingUser);
        startOwned();
        workflow().awaitingUserTurnResolution = awaitingUser;
        workflow().controllerTurnPending = !awaitingUser;
        executed.clear();
        const test::OwnedTaskLog log;
        const QJsonArray answers =
            answered({call(str("k1"), str("click_element"), {{str("number"), 3}, {str("snapshot_token"), str("s")}}),
                      call(str("k2"), str("list_screen_elements"), {{str("name"), str("Chat")}})});
        ASSERT_EQ(answers.size(), 2);
        for (qsizetype i = 0; i < 2; ++i) {
            EXPECT_EQ(responseOf(answers, i).value(str("failure_code")).toString(), str("computer_use_awaiting_user"));
            EXPECT_EQ(responseOf(answers, i).value(str("status")).toString(), str("cancelled"));
        }
        EXPECT_EQ(answers.at(0).toObject().value(str("id")).toString(), str("k1"));
        EXPECT_EQ(answers.at(0).toObject().value(str("name")).toString(), str("click_element"));
        EXPECT_TRUE(executed.isEmpty());
        EXPECT_TRUE(log.has(str("Computer Use ignored provider tool while checkpoint controller owned resumption")));
    }
}

TEST_F(OwnedTaskGateTest, TheTargetNameIsTheAppWhenTheNameIsNoText) {
    struct Case {
        QJsonObject args;
        bool converted;
    };
    const Case cases[] = {
        {{{str("name"), 7}, {str("app"), str("Chat")}}, false},
        {{{str("name"), 7}, {str("app"), str("Notes")}}, true},
        {{{str("name"), 7}}, true},
    };
    startOwned();
    driver.activeTask = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(QJsonDocument(c.args).toJson().toStdString());
        executed.clear();
        const test::OwnedTaskLog log;
        only("list_screen_elements", c.args);
        ASSERT_EQ(executed.size(), 1);
        EXPECT_EQ(lastName(), str("list_screen_elements"));
        EXPECT_EQ(lastArgs().value(str("name")).toString(), str("Chat"));
        EXPECT_EQ(log.has(str("Computer Use resolver converted competing provider surface into exact-app observation")),
                  c.converted);
    }
}

TEST_F(OwnedTaskGateTest, ACompetingSurfaceBecomesAnObservationOfTheOwnedApp) {
    struct Case {
        const char* name;
        QJsonObject args;
        bool taskActive;
    };
    const Case cases[] = {
        {"send_prompt", {{str("terminal"), str("codex")}, {str("prompt"), str("hi")}}, true},
        {"open_app", {{str("name"), str("Notes")}}, false},
        {"resolve_voice_confirmation", {{str("answer"), str("yes")}}, true},
        {"finish_computer_use", {{str("task_token"), str("tok-1")}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startOwned();
        driver.activeTask = c.taskActive;
        executed.clear();
        const test::OwnedTaskLog log;
        only(c.name, c.args);
        ASSERT_EQ(executed.size(), 1);
        EXPECT_EQ(lastName(), str("list_screen_elements"));
        // No visual pass without screen recording, whatever asked for one.
        EXPECT_EQ(lastArgs(), observationOfChat(c.taskActive));
        EXPECT_TRUE(
            log.has(str("Computer Use resolver converted competing provider surface into exact-app observation")));
        // The observation runs on the owned task's authority, final and clean.
        EXPECT_EQ(executed.last().context.semanticAuthority, ToolSemanticAuthority::trustedFinalComputerUsePlan);
        EXPECT_EQ(executed.last().context.userIntent, str("message Dana hello in Chat"));
    }
}

TEST_F(OwnedTaskGateTest, ObservationsAreBoundToTheCurrentAppAndTheTaskWhileTheDriverHoldsIt) {
    startOwned();
    driver.activeTask = true;
    only("list_screen_elements", {{str("name"), str("Notes")}, {str("task_token"), str("forged")}});
    EXPECT_EQ(lastArgs(), observationOfChat(true));
    EXPECT_EQ(workflow().taskToken, str("tok-1"));

    // The driver dropped the task: the token is gone for this call and the later ones.
    driver.activeTask = false;
    only("list_screen_elements", {{str("name"), str("Chat")}, {str("task_token"), str("tok-1")}});
    EXPECT_EQ(lastArgs(), observationOfChat(false));
    EXPECT_FALSE(workflow().taskToken.has_value());
}

TEST_F(OwnedTaskGateTest, AVisualObservationIsAskedByTheBoolOrTheWorkflowAndGrantedByScreenRecording) {
    struct Case {
        QJsonValue visual;
        bool workflowAsks;
        bool recording;
        bool expected;
    };
    const Case cases[] = {
        {true, false, true, true},   {str("true"), false, true, false}, {QJsonValue(), true, true, true},
        {true, false, false, false}, {false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.workflowAsks << c.recording);
        startOwned();
        system.screenCaptureAllowed = c.recording;
        driver.activeTask = true;
        workflow().requiresVisualObservation = c.workflowAsks;
        QJsonObject args{{str("name"), str("Chat")}};
        if (!c.visual.isUndefined()) args.insert(str("visual"), c.visual);
        executed.clear();
        only("list_screen_elements", args);
        ASSERT_EQ(executed.size(), 1);
        EXPECT_EQ(lastArgs().value(str("visual")), QJsonValue(c.expected));
    }
}

TEST_F(OwnedTaskGateTest, TheExpectedDestinationIsBoundIntoTypingAndClicks) {
    struct Case {
        const char* name;
        QJsonObject args;
        std::optional<QString> destination;
        QJsonObject expectedExtra;
    };
    const Case cases[] = {
        {"type_text",
         {{str("text"), str("hello")}, {str("context"), str("search")}},
         str("Dana Rivera"),
         {{str("context"), str("Dana Rivera")}}},
        {"click_element",
         {{str("number"), 2}, {str("control_action"), str("focus")}},
         str("Dana Rivera"),
         {{str("context"), str("Dana Rivera")}, {str("activation"), str("open")}}},
        {"click_element",
         {{str("number"), 2}, {str("control_action"), str("focus")}, {str("activation"), str("select")}},
         str("Dana Rivera"),
         {{str("context"), str("Dana Rivera")}}},
        {"type_text", {{str("text"), str("hello")}, {str("context"), str("search")}}, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startOwned();
        key.reset();
        driver.activeTask = true;
        workflow().expectedDestination = c.destination;
        executed.clear();
        only(c.name, c.args);
        ASSERT_EQ(executed.size(), 1);
        QJsonObject expected = c.args;
        for (auto it = c.expectedExtra.begin(); it != c.expectedExtra.end(); ++it) expected.insert(it.key(), *it);
        QJsonObject got = lastArgs();
        // The execution context's own mark of the destination is not the model's argument.
        for (const QString& name : got.keys())
            if (name.startsWith(u'_')) got.remove(name);
        EXPECT_EQ(got, expected);
    }
}

TEST_F(OwnedTaskGateTest, OnceRecoveryIsExhaustedComputerControlIsRefusedAsStopped) {
    struct Case {
        const char* name;
        QJsonObject args;
        bool stopped;
    };
    const Case cases[] = {
        {"finish_computer_use", {{str("task_token"), str("tok-1")}}, true},
        // A finish without a token is no computer control: it goes on with its name bound.
        {"finish_computer_use", {{str("summary"), str("done")}}, false},
        // The model's other calls become the owned observation, which is computer control.
        {"send_prompt", {{str("terminal"), str("codex")}, {str("prompt"), str("hi")}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startOwned();
        driver.activeTask = true;
        workflow().recoveryExhausted = true;
        executed.clear();
        const QJsonObject answer = only(c.name, c.args);
        EXPECT_EQ(answer.value(str("failure_code")).toString() == str("computer_use_stopped"), c.stopped);
        EXPECT_EQ(executed.isEmpty(), c.stopped);
        if (!c.stopped) {
            EXPECT_EQ(lastArgs().value(str("name")).toString(), str("Chat"));
        }
    }
}

TEST_F(OwnedTaskGateTest, WithoutAKeyAPressBecomesAVisualObservationAndTheWorkflowMustLookAgain) {
    startOwned();
    key.reset();
    driver.activeTask = true;
    // A listing that succeeded would clear the mark again.
    results.insert(str("list_screen_elements"), {{str("status"), str("uncertain")}});
    only("click_element", {{str("number"), 4}, {str("snapshot_token"), str("snap-1")}});
    ASSERT_EQ(executed.size(), 1);
    EXPECT_EQ(lastName(), str("list_screen_elements"));
    EXPECT_EQ(lastArgs(), observationOfChat(true));
    EXPECT_TRUE(workflow().requiresVisualObservation);
    EXPECT_TRUE(driver.providerAsks.isEmpty());
    EXPECT_FALSE(continuationPending());
}

TEST_F(OwnedTaskGateTest, OnlyALowerCasePressIsHandedToProviderPlanning) {
    for (const QJsonValue& action : {QJsonValue(str("PRESS")), QJsonValue(str("focus"))}) {
        SCOPED_TRACE(action.toString().toStdString());
        startOwned();
        key.reset();
        driver.activeTask = true;
        executed.clear();
        only("click_element", {{str("number"), 4}, {str("control_action"), action}});
        ASSERT_EQ(executed.size(), 1);
        EXPECT_EQ(lastName(), str("click_element"));
        EXPECT_FALSE(workflow().requiresVisualObservation);
    }
}

TEST_F(OwnedTaskGateTest, APressIsPlannedWithTheNumbersItNames) {
    struct Case {
        QJsonObject args;
        QList<int> numbers;
    };
    const Case cases[] = {
        {{{str("numbers"), QJsonArray{2, 3}}, {str("snapshot_token"), str("snap-9")}}, {2, 3}},
        {{{str("numbers"), QJsonArray{str("2")}}, {str("number"), 4}}, {4}},
        {{{str("number"), str("4")}}, {}},
        {{{str("numbers"), QJsonArray{1, 2, 3, 4, 5, 6, 7, 8, 9}}, {str("control_action"), 5}},
         {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    startOwned();
    driver.activeTask = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(QJsonDocument(c.args).toJson().toStdString());
        driver.providerAsks.clear();
        only("click_element", c.args);
        ASSERT_EQ(driver.providerAsks.size(), 1);
        EXPECT_EQ(driver.providerAsks.first().numbers, c.numbers);
        EXPECT_EQ(driver.providerAsks.first().snapshotToken, c.args.value(str("snapshot_token")).toString());
        EXPECT_EQ(driver.providerAsks.first().call.userIntentEpoch, session->userIntentEpoch());
    }
}

TEST_F(OwnedTaskGateTest, TypingWithAKeyAsksForTheNoEditorSnapshotOfTheOwnedApp) {
    startOwned();
    driver.activeTask = true;
    workflow().expectedDestination = str("Dana Rivera");
    only("deliver_app_prompt", {{str("name"), str("Chat")}});
    ASSERT_EQ(driver.noEditorAsks.size(), 1);
    EXPECT_EQ(driver.noEditorAsks.first().appName, str("Chat"));
    EXPECT_EQ(driver.noEditorAsks.first().expectedDestination, str("Dana Rivera"));
    EXPECT_EQ(driver.noEditorAsks.first().proposedText, QString());
    // Never computer control, yet the model's typing replaces the session's own next step.
    EXPECT_FALSE(continuationPending());
}

TEST_F(OwnedTaskGateTest, TheModelsOwnComputerControlMarkMakesNoCallComputerControl) {
    struct Case {
        QJsonObject args;
        bool computerControl;
    };
    const Case cases[] = {
        {{{str("text"), str("hi")}, {str("_resolved_computer_control_task"), true}}, false},
        {{{str("text"), str("hi")}, {str("snapshot_token"), str("snap-1")}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.computerControl);
        startOwned();
        key.reset();
        driver.activeTask = true;
        workflow().recoveryExhausted = true;
        executed.clear();
        const QJsonObject answer = only("type_text", c.args);
        EXPECT_EQ(continuationPending(), !c.computerControl);
        EXPECT_EQ(answer.value(str("failure_code")).toString() == str("computer_use_stopped"), c.computerControl);
        if (!c.computerControl) {
            ASSERT_EQ(executed.size(), 1);
            EXPECT_FALSE(lastArgs().contains(str("_resolved_computer_control_task")));
        }
    }
}

TEST_F(OwnedTaskGateTest, AnObservationTheOwnedTaskMadeOfAMediaCallIsNotRoutedBackToMedia) {
    startOwned();
    driver.activeTask = true;
    // No id: the call stands on the user's words, whose media routing would start again from
    // the model's call.
    answered({call(QString(), str("play_media"), {{str("query"), str("So What")}})});
    ASSERT_EQ(executed.size(), 1);
    EXPECT_EQ(lastName(), str("list_screen_elements"));
}

}  // namespace owned_task_gate_tests
}  // namespace qm
