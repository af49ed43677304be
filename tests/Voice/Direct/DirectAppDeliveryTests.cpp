// The direct delivery into a named application from the user's own final words: keypad
// arithmetic pressed on a calculator, words typed into a text editor, and the requests it
// leaves to the voice model, over the real session, gate and text model service and a
// simulated desktop read through Accessibility.
#include <gtest/gtest.h>

#include <chrono>

#include <QJsonDocument>

#include "Voice/Direct/DirectAppDeliveryFixture.h"

using namespace std::chrono_literals;

namespace qm::test {
namespace {

// The schema of the app-delivery question holds this field; no other question's does.
const QString kAppIntent = QStringLiteral("routing_prefix");

QJsonObject appProposal(const QString& operation, const QString& confidence, const QString& prefix = {},
                        const QString& suffix = {}) {
    return {{QStringLiteral("intent_surface"), QStringLiteral("external_app")},
            {QStringLiteral("operation"), operation},
            {QStringLiteral("target_key"), QStringLiteral("A0")},
            {QStringLiteral("submit_mode"), QStringLiteral("insert_only")},
            {QStringLiteral("confidence"), confidence},
            {QStringLiteral("routing_prefix"), prefix},
            {QStringLiteral("routing_suffix"), suffix},
            {QStringLiteral("leading_layout"), QStringLiteral("unchanged")},
            {QStringLiteral("trailing_layout"), QStringLiteral("unchanged")},
            {QStringLiteral("destination"), QString()},
            {QStringLiteral("repeat_mode"), QStringLiteral("deduplicate")}};
}

class DirectAppDeliveryTest : public DirectAppDeliveryFixture {
protected:
    DirectLocalPaths& paths() { return session->directPaths(); }

    std::optional<DirectPathOutcome> localOutcome() {
        if (!waitAdvancing([&] { return paths().appDeliveryTask && paths().appDeliveryTask->isDone(); }))
            return std::nullopt;
        return paths().appDeliveryTask->value();
    }

    bool captionShows(const QString& line) const { return captions().contains(line); }

    QJsonObject modelCall(const QString& id, const QString& name, const QJsonObject& args) {
        const qsizetype before = responseFrames().size();
        sendCalls({call(id, name, args)});
        if (!waitAdvancing([&] { return responseFrames().size() > before; })) return {};
        return responseFrames().last().at(0).toObject().value(QStringLiteral("response")).toObject();
    }

    int questionsAsked = 0;
};

TEST_F(DirectAppDeliveryTest, SpokenArithmeticIsPressedOnTheCalculatorWithoutAQuestionAndTheModelsCallIsAbsorbed) {
    desktop->install(calculator());
    // The app-delivery and visible-control questions, counted; neither is to be asked.
    answers = {{kAppIntent, std::nullopt}, {QStringLiteral("target_keys"), std::nullopt}};
    onQuestion = [this](const QString&) { ++questionsAsked; };
    startLive();
    speak(QStringLiteral("calculator 12 plus 7"));
    const std::optional<DirectPathOutcome> outcome = localOutcome();
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->handled) << QJsonDocument(outcome->result).toJson().toStdString();
    EXPECT_EQ(outcome->result.value(QStringLiteral("controls_pressed")).toInt(), 5);
    EXPECT_EQ(outcome->result.value(QStringLiteral("sequence_complete")), true);
    EXPECT_EQ(displayText(), QStringLiteral("19"));
    EXPECT_EQ(questionsAsked, 0);
    EXPECT_TRUE(
        captionShows(QStringLiteral("Control workflow verified. Quillmere pressed 5 controls in Calculator "
                                    "and observed the window change after every step.")))
        << captions().join(u'\n').toStdString();
    EXPECT_TRUE(paths().completedComputerUseGoal.matches(session->userIntentEpoch(), session->sessionGeneration()));

    const QJsonObject answered = modelCall(QStringLiteral("m1"), QStringLiteral("click_element"),
                                           {{QStringLiteral("number"), 1}, {QStringLiteral("snapshot_token"), "x"}});
    EXPECT_EQ(answered.value(QStringLiteral("deduplicated")), true) << QJsonDocument(answered).toJson().toStdString();
    EXPECT_EQ(displayText(), QStringLiteral("19"));
}

TEST_F(DirectAppDeliveryTest, ThePlanStopsWhereTheNextControlIsNoLongerUniqueAndSaysHowFarItGot) {
    SimulatedApplication app = calculator();
    // Pressing "+" shows a second "7": the third press has two to choose from.
    SimulatedElement& plus = app.windows.front().content.children[2];
    plus.onPress = [](SimulatedDesktop& desktop) {
        const auto display = desktop.elementWithIdentifier(QStringLiteral("display"));
        if (display) desktop.retitle(*display, QStringLiteral("7"));
    };
    app.windows.front().content.children.back().role = "AXButton";
    desktop->install(app);
    startLive();
    speak(QStringLiteral("calculator 12 plus 7"));
    const std::optional<DirectPathOutcome> outcome = localOutcome();
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->handled) << QJsonDocument(outcome->result).toJson().toStdString();
    const QJsonObject& result = outcome->result;
    EXPECT_EQ(result.value(QStringLiteral("status")).toString(), QStringLiteral("uncertain"));
    EXPECT_EQ(result.value(QStringLiteral("controls_pressed")).toInt(), 3);
    EXPECT_EQ(result.value(QStringLiteral("partial_changes_possible")), true);
    EXPECT_EQ(result.value(QStringLiteral("sequence_complete")), false);
    EXPECT_EQ(result.value(QStringLiteral("error")).toString(),
              QStringLiteral("The next visible control was no longer unique in the same app, so Quillmere stopped "
                             "the workflow."));
    EXPECT_FALSE(paths().completedComputerUseGoal.matches(session->userIntentEpoch(), session->sessionGeneration()));
}

TEST_F(DirectAppDeliveryTest, WordsForARunningTextEditorAreDeliveredOnceAndReported) {
    desktop->install(textEditor());
    answers = {{kAppIntent, appProposal(QStringLiteral("deliver"), QStringLiteral("high"), QStringLiteral("type "),
                                        QStringLiteral(" in Text Editor"))}};
    startLive();
    speak(QStringLiteral("type hello world in Text Editor"));
    const std::optional<DirectPathOutcome> outcome = localOutcome();
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->handled) << QJsonDocument(outcome->result).toJson().toStdString();
    ASSERT_EQ(deliveries.size(), 1);
    EXPECT_EQ(deliveries.first(), (QJsonObject{{QStringLiteral("name"), QStringLiteral("Text Editor")},
                                               {QStringLiteral("text"), QStringLiteral("hello world")},
                                               {QStringLiteral("submit"), false}}))
        << QJsonDocument(deliveries.first()).toJson().toStdString();
    EXPECT_TRUE(captionShows(QStringLiteral(
        "Text delivery verified. The complete text was inserted in Text Editor. Return was not pressed.")))
        << captions().join(u'\n').toStdString();
    const QJsonObject answered = modelCall(QStringLiteral("m1"), QStringLiteral("deliver_app_prompt"),
                                           {{QStringLiteral("name"), QStringLiteral("Text Editor")},
                                            {QStringLiteral("text"), QStringLiteral("hello world")}});
    EXPECT_EQ(answered.value(QStringLiteral("deduplicated")), true) << QJsonDocument(answered).toJson().toStdString();
    EXPECT_EQ(deliveries.size(), 1);
}

// What the answer or the desktop says that the path leaves to the voice model: nothing typed.
TEST_F(DirectAppDeliveryTest, RequestsItCannotCarryOutTypeNothing) {
    struct Case {
        const char* name;
        QJsonObject answer;
        bool running;
    };
    const QList<Case> cases{
        {"installed but not running", appProposal("deliver", "high", "type ", " in Text Editor"), false},
        {"not confident", appProposal("deliver", "medium", "type ", " in Text Editor"), true},
        {"a surface of its own", appProposal("quillmere_surface", "high"), true},
        {"a workflow it is not sure of", appProposal("workflow", "medium"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deliveries.clear();
        desktop = std::make_shared<SimulatedDesktop>(captures.path());
        desktop->install(textEditor(c.running));
        answers = {{kAppIntent, c.answer}};
        startLive();
        speak(QStringLiteral("type hello world in Text Editor"));
        const std::optional<DirectPathOutcome> outcome = localOutcome();
        ASSERT_TRUE(outcome);
        EXPECT_FALSE(outcome->handled) << QJsonDocument(outcome->result).toJson().toStdString();
        EXPECT_TRUE(deliveries.isEmpty()) << QJsonDocument(deliveries.value(0)).toJson().toStdString();
        session.reset();
    }
}

TEST_F(DirectAppDeliveryTest, AnAnswerPastTheDeadlineDoesNothing) {
    desktop->install(textEditor());
    answers = {{kAppIntent, std::nullopt}};
    startLive();
    speak(QStringLiteral("type hello world in Text Editor"));
    ASSERT_TRUE(paths().appDeliveryTask);
    for (int i = 0; i < 7; ++i) advance(1s);
    EXPECT_FALSE(paths().appDeliveryTask->isDone());
    const std::optional<DirectPathOutcome> outcome = localOutcome();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->handled);
    EXPECT_TRUE(deliveries.isEmpty());
    EXPECT_FALSE(paths().appDeliveryAcceptedEpoch.has_value());
}

TEST_F(DirectAppDeliveryTest, AWorkflowRequestBecomesTheSessionsOwnComputerUseTask) {
    desktop->install(textEditor());
    QJsonObject proposal = appProposal(QStringLiteral("workflow"), QStringLiteral("high"));
    proposal.insert(QStringLiteral("submit_mode"), QStringLiteral("none"));
    answers = {{kAppIntent, proposal}};
    startLive();
    speak(QStringLiteral("turn on line numbers in Text Editor"));
    const std::optional<DirectPathOutcome> outcome = localOutcome();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->handled);
    const quint64 epoch = session->userIntentEpoch();
    ASSERT_TRUE(paths().ownedComputerUseWorkflow);
    const OwnedComputerUseWorkflow& workflow = *paths().ownedComputerUseWorkflow;
    EXPECT_EQ(workflow.epoch, epoch);
    EXPECT_EQ(workflow.target.bundleIdentifier, QStringLiteral("org.example.TextEditor"));
    EXPECT_EQ(workflow.utterance, QStringLiteral("turn on line numbers in Text Editor"));
    EXPECT_FALSE(workflow.taskToken.has_value());
    EXPECT_EQ(paths().appDeliveryAcceptedEpoch, epoch);
    ASSERT_TRUE(paths().appDeliveryArbiter.claim);
    EXPECT_EQ(paths().appDeliveryArbiter.claim->signature,
              QStringLiteral("computer-use-workflow:org.example.TextEditor:%1").arg(epoch));
    EXPECT_TRUE(paths().appDeliveryArbiter.claim->callID.startsWith(QStringLiteral("local-screen-control-")));
    EXPECT_TRUE(hasToast(QStringLiteral("Using Computer Use"),
                         QStringLiteral("Quillmere is controlling Text Editor for this request.")));
    EXPECT_TRUE(deliveries.isEmpty());
}

}  // namespace
}  // namespace qm::test
