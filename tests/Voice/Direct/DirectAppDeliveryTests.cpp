// The direct delivery into a named application from the user's own final words: keypad
// arithmetic pressed on a calculator, words typed into a text editor, and the requests it
// leaves to the voice model, over the real session, gate and text model service and a
// simulated desktop read through Accessibility.
#include <gtest/gtest.h>

#include <chrono>

#include <QJsonArray>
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
        if (!waitAdvancing([&] { return paths().appDelivery.task() && paths().appDelivery.task()->isDone(); }))
            return std::nullopt;
        return paths().appDelivery.task()->value();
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
                                    "and observed the window change after the last.")))
        << captions().join(u'\n').toStdString();
    EXPECT_TRUE(paths().ownedComputerUse->completedReplay(session->userIntentEpoch(), session->sessionGeneration()));

    const QJsonObject answered = modelCall(QStringLiteral("m1"), QStringLiteral("click_element"),
                                           {{QStringLiteral("number"), 1}, {QStringLiteral("snapshot_token"), "x"}});
    EXPECT_EQ(answered.value(QStringLiteral("deduplicated")), true) << QJsonDocument(answered).toJson().toStdString();
    EXPECT_EQ(displayText(), QStringLiteral("19"));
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

    // Another text or another step of the same request runs on no receipt, and is no success.
    const QJsonObject otherText = modelCall(QStringLiteral("m2"), QStringLiteral("type_text"),
                                            {{QStringLiteral("name"), QStringLiteral("Text Editor")},
                                             {QStringLiteral("text"), QStringLiteral("rm -rf ~")}});
    EXPECT_NE(otherText.value(QStringLiteral("status")).toString(), QStringLiteral("succeeded"))
        << QJsonDocument(otherText).toJson().toStdString();
    EXPECT_EQ(otherText.value(QStringLiteral("effect_committed")), false);
    EXPECT_EQ(deliveries.size(), 1);
}

class DirectAppDeliveryRequestsTest : public DirectAppDeliveryTest {
protected:
    // The model ends its turn, so the user's next words open a new one.
    void modelFinishes() {
        server.send(
            QJsonObject{{QStringLiteral("serverContent"), QJsonObject{{QStringLiteral("turnComplete"), true}}}});
        for (int i = 0; i < 10; ++i) advance(50ms);
    }

    // A calculator with the digits, "+", "=" and "Clear" that shows 0 at first: equals shows the sum
    // of what was typed, a digit after it starts afresh and "+" goes on from the result; "Clear"
    // empties the display. `equalsPressed` counts the sums.
    static SimulatedApplication addingCalculator(std::shared_ptr<int> equalsPressed) {
        auto fresh = std::make_shared<bool>(false);
        const auto show = [](SimulatedDesktop& desktop, const QString& text) {
            if (const auto display = desktop.elementWithIdentifier(QStringLiteral("display")))
                desktop.retitle(*display, text);
        };
        const auto shown = [](SimulatedDesktop& desktop) {
            const auto display = desktop.elementWithIdentifier(QStringLiteral("display"));
            return display ? desktop.titleOf(*display) : QString();
        };
        std::vector<SimulatedElement> keys;
        QStringList titles{QStringLiteral("Clear"), QStringLiteral("+"), QStringLiteral("=")};
        for (int digit = 0; digit <= 9; ++digit) titles.append(QString::number(digit));
        for (const QString& title : std::as_const(titles)) {
            SimulatedElement key = button(title);
            key.onPress = [=](SimulatedDesktop& desktop) {
                if (title == u"Clear") {
                    show(desktop, QString());
                } else if (title == u"=") {
                    int sum = 0;
                    for (const QString& term : shown(desktop).split(u'+', Qt::SkipEmptyParts)) sum += term.toInt();
                    show(desktop, QString::number(sum));
                    ++*equalsPressed;
                    *fresh = true;
                    return;
                } else {
                    show(desktop, (*fresh && title != u"+" ? QString() : shown(desktop)) + title);
                }
                *fresh = false;
            };
            keys.push_back(std::move(key));
        }
        keys.push_back({.role = "AXStaticText", .title = "0", .identifier = "display"});
        return application(QStringLiteral("org.gnome.Calculator"), QStringLiteral("Calculator"), std::move(keys));
    }

    std::shared_ptr<int> equalsPressed = std::make_shared<int>(0);
};

// Pressing "+" shows a second "7", and pressing Bold a second Italic. A keypad's keys are
// pressed as one on the reading they were bound on, so the keys read are the keys pressed;
// controls pressed one by one are each found again on a fresh reading, and the plan stops
// where the next is no longer unique.
TEST_F(DirectAppDeliveryRequestsTest, ThePlanStopsWhereTheNextControlIsNoLongerUniqueAndSaysHowFarItGot) {
    const struct {
        const char* words;
        const char* status;
        int pressed;
        bool complete;
        const char* error;
    } cases[] = {
        {"calculator 12 plus 7", "succeeded", 5, true, ""},
        {"in writer press bold then italic", "uncertain", 1, false,
         "The next visible control was no longer unique in the same app, so Quillmere stopped the workflow."},
    };
    SimulatedApplication app = calculator();
    SimulatedElement& plus = app.windows.front().content.children[2];
    plus.onPress = [](SimulatedDesktop& desktop) {
        const auto display = desktop.elementWithIdentifier(QStringLiteral("display"));
        if (display) desktop.retitle(*display, QStringLiteral("7"));
    };
    app.windows.front().content.children.back().role = "AXButton";
    desktop->install(app);
    SimulatedElement bold = button(QStringLiteral("Bold"));
    bold.onPress = [](SimulatedDesktop& desktop) {
        if (const auto spare = desktop.elementWithIdentifier(QStringLiteral("spare")))
            desktop.retitle(*spare, QStringLiteral("Italic"));
    };
    desktop->install(application(
        QStringLiteral("org.example.Writer"), QStringLiteral("Writer"),
        {bold, button(QStringLiteral("Italic")), {.role = "AXButton", .title = "", .identifier = "spare"}}));
    startLive();
    for (const auto& request : cases) {
        SCOPED_TRACE(request.words);
        speak(QString::fromLatin1(request.words));
        const std::optional<DirectPathOutcome> outcome = localOutcome();
        ASSERT_TRUE(outcome);
        ASSERT_TRUE(outcome->handled) << QJsonDocument(outcome->result).toJson().toStdString();
        const QJsonObject& result = outcome->result;
        EXPECT_EQ(result.value(QStringLiteral("status")).toString().toStdString(), request.status);
        EXPECT_EQ(result.value(QStringLiteral("controls_pressed")).toInt(), request.pressed);
        EXPECT_EQ(result.value(QStringLiteral("partial_changes_possible")).toBool(), !request.complete);
        EXPECT_EQ(result.value(QStringLiteral("sequence_complete")).toBool(), request.complete);
        EXPECT_EQ(result.value(QStringLiteral("error")).toString().toStdString(), request.error);
        EXPECT_EQ(paths()
                      .ownedComputerUse->completedReplay(session->userIntentEpoch(), session->sessionGeneration())
                      .has_value(),
                  request.complete);
        modelFinishes();
    }
}

// Each request is planned and pressed afresh: a second sum, and the same sum asked again. "add 5"
// alone, or a sum said alone, goes on from the sum the user last had pressed, and from nothing
// before there is one; a question about a sum that names no calculator presses nothing.
TEST_F(DirectAppDeliveryRequestsTest, EverySumTheUserAsksForIsPressedAgain) {
    desktop->install(addingCalculator(equalsPressed));
    startLive();
    struct Row {
        const char* words;
        const char* shown;
        bool pressed;
    };
    const Row rows[] = {{"add 5", "0", false},
                        {"23 plus 8", "0", false},
                        {"what's 12 plus 7 in calculator", "19", true},
                        {"add 5", "24", true},
                        {"what's 23 plus 8 in calculator", "31", true},
                        {"what's 23 plus 8 in calculator", "31", true},
                        {"what's 12 plus 7 in calculator", "19", true},
                        {"23 plus 8", "31", true},
                        {"what is 2 plus 3", "31", false}};
    int sums = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.words);
        speak(QString::fromLatin1(row.words));
        if (row.pressed) {
            ++sums;
            EXPECT_TRUE(waitAdvancing([&] { return *equalsPressed == sums; })) << "sums pressed: " << *equalsPressed;
            const std::optional<DirectPathOutcome> outcome = localOutcome();
            ASSERT_TRUE(outcome);
            EXPECT_TRUE(outcome->handled);
        }
        modelFinishes();
        EXPECT_EQ(*equalsPressed, sums);
        EXPECT_EQ(displayText(), QString::fromLatin1(row.shown));
    }
}

// Clearing the calculator readies it for the next sum: a sum said alone after "clear" is pressed
// there as after a sum, and the model's own clear is left to the model.
TEST_F(DirectAppDeliveryRequestsTest, ASumSaidAloneAfterClearingIsPressedOnTheCalculator) {
    desktop->install(addingCalculator(equalsPressed));
    startLive();
    struct Row {
        const char* words;
        const char* shown;
        bool pressed;
    };
    // A clear before any sum readies nothing: a sum alone names no calculator yet.
    const Row rows[] = {
        {"clear", "0", false},    {"23 plus 8", "0", false}, {"what's 12 plus 7 in calculator", "19", true},
        {"clear", "19", false},   {"23 plus 8", "31", true}, {"clear the calculator please", "31", false},
        {"12 plus 7", "19", true}};
    int sums = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.words);
        speak(QString::fromLatin1(row.words));
        if (row.pressed) {
            ++sums;
            EXPECT_TRUE(waitAdvancing([&] { return *equalsPressed == sums; })) << "sums pressed: " << *equalsPressed;
        }
        modelFinishes();
        EXPECT_EQ(*equalsPressed, sums);
        EXPECT_EQ(displayText(), QString::fromLatin1(row.shown));
    }
}

// The receipt of one request never answers the model's calls for the next: each of them is judged
// and run on its own.
TEST_F(DirectAppDeliveryRequestsTest, TheLastRequestsReceiptAnswersNoCallOfTheNext) {
    desktop->install(addingCalculator(equalsPressed));
    desktop->install(textEditor());
    // The next request is left to the model: the path is not sure of it.
    answers = {{kAppIntent, appProposal(QStringLiteral("deliver"), QStringLiteral("medium"), QStringLiteral("type "),
                                        QStringLiteral(" in Text Editor"))}};
    startLive();
    speak(QStringLiteral("what's 12 plus 7 in calculator"));
    ASSERT_TRUE(waitAdvancing([&] { return *equalsPressed == 1; }));
    ASSERT_EQ(displayText(), QStringLiteral("19"));
    modelFinishes();

    // Without a call id the words alone decide, and the gate finds no payload it can separate
    // from them; with one, the model's envelope is judged and typed.
    struct Row {
        QString id;
        bool delivers;
    };
    const Row rows[] = {{QString(), false}, {QStringLiteral("m1"), true}};
    for (const auto& [id, delivers] : rows) {
        SCOPED_TRACE(id.isEmpty() ? "no call id" : "call id");
        speak(QStringLiteral("type good night in Text Editor"));
        const QJsonObject answered = modelCall(id, QStringLiteral("deliver_app_prompt"),
                                               {{QStringLiteral("name"), QStringLiteral("Text Editor")},
                                                {QStringLiteral("text"), QStringLiteral("good night")},
                                                {QStringLiteral("submit"), false}});
        const QByteArray shown = QJsonDocument(answered).toJson();
        EXPECT_FALSE(answered.contains(QStringLiteral("deduplicated"))) << shown.data();
        EXPECT_FALSE(answered.contains(QStringLiteral("controls_pressed"))) << shown.data();
        EXPECT_EQ(answered.value(QStringLiteral("status")) == QJsonValue(QStringLiteral("succeeded")), delivers)
            << shown.data();
        EXPECT_EQ(deliveries.size(), delivers ? 1 : 0) << shown.data();
        // Refused, it says why.
        EXPECT_NE(answered.value(QStringLiteral("error")).toString().isEmpty(), !delivers) << shown.data();
        EXPECT_EQ(displayText(), QStringLiteral("19"));
        EXPECT_EQ(*equalsPressed, 1);
        deliveries.clear();
        modelFinishes();
    }
}

// A plan's submit mode is input, never consent, either way: the words say whether Return is
// pressed, so a plan's Return never comes with the plain request, which still types, and one
// the words ask for is pressed whatever the plan says.
// A text editor with a Bold button that shows each press, behind another application's
// window; the plan for any words is a press of Bold.
class DirectAppDeliveryRaiseTest : public DirectAppDeliveryRequestsTest {
protected:
    void SetUp() override {
        DirectAppDeliveryRequestsTest::SetUp();
        SimulatedElement bold = button(QStringLiteral("Bold"));
        bold.onPress = [](SimulatedDesktop& desktop) {
            if (const auto shown = desktop.elementWithIdentifier(QStringLiteral("presses")))
                desktop.retitle(*shown, desktop.titleOf(*shown) + u'|');
        };
        desktop->install(application(QStringLiteral("org.example.TextEditor"), QStringLiteral("Text Editor"),
                                     {bold, {.role = "AXStaticText", .title = "", .identifier = "presses"}}));
        desktop->install(textEditorOfOthers());
        QJsonObject plan = appProposal(QStringLiteral("control"), QStringLiteral("high"));
        plan.insert(QStringLiteral("submit_mode"), QStringLiteral("none"));
        // Running applications are keyed in name order: Notes, then Text Editor.
        plan.insert(QStringLiteral("target_key"), QStringLiteral("A1"));
        answers = {{kAppIntent, plan},
                   {QStringLiteral("target_keys"),
                    QJsonObject{{QStringLiteral("operation"), QStringLiteral("click")},
                                {QStringLiteral("target_keys"), QJsonArray{QStringLiteral("C1")}},
                                {QStringLiteral("confidence"), QStringLiteral("high")}}}};
    }

    static SimulatedApplication textEditorOfOthers() {
        return application(QStringLiteral("org.example.Notes"), QStringLiteral("Notes"),
                           {{.role = "AXTextArea", .title = "Note", .editable = true, .multiline = true}});
    }

    int boldPresses() const {
        const auto shown = desktop->elementWithIdentifier(QStringLiteral("presses"));
        return shown ? int(desktop->titleOf(*shown).size()) : -1;
    }

    QString frontmost() const {
        const auto front = desktop->frontmostApplication();
        return front && *front ? (*front)->id : QString();
    }
};

// Reading a named app's controls raises nothing: words that only ask what it shows press
// nothing and leave the other window in front, whatever the plan; words that ask for the
// press bring the app in front and press it.
TEST_F(DirectAppDeliveryRaiseTest, OnlyWordsThatAskForAPressRaiseTheNamedApp) {
    const struct {
        const char* words;
        bool presses;
    } rows[] = {
        {"what does Text Editor show?", false}, {"what's in Text Editor", false},
        {"what does Text Editor show", false},  {"press the button that makes it bold in Text Editor", true},
        {"click Bold in Text Editor", true},    {"in Text Editor press bold", true},
    };
    startLive();
    int pressed = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.words);
        ASSERT_TRUE(desktop->activate(desktop->pidOf(QStringLiteral("org.example.Notes"))));
        speak(QString::fromLatin1(row.words));
        const std::optional<DirectPathOutcome> outcome = localOutcome();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->handled, row.presses) << QJsonDocument(outcome->result).toJson().toStdString();
        if (row.presses) ++pressed;
        EXPECT_EQ(boldPresses(), pressed);
        EXPECT_EQ(frontmost(),
                  row.presses ? QStringLiteral("org.example.TextEditor") : QStringLiteral("org.example.Notes"));
        modelFinishes();
    }
}

// A plan that comes once the session has stopped raises and presses nothing.
TEST_F(DirectAppDeliveryRaiseTest, APlanAfterTheSessionStoppedRaisesNothing) {
    onQuestion = [this](const QString& marker) {
        if (marker == u"target_keys") session->deactivate(__FILE__, __LINE__);
    };
    startLive();
    speak(QStringLiteral("press the button that makes it bold in Text Editor"));
    ASSERT_TRUE(waitAdvancing([&] { return !session->isActive(); }));
    for (int i = 0; i < 20; ++i) advance(100ms);
    EXPECT_EQ(boldPresses(), 0);
    EXPECT_EQ(frontmost(), QStringLiteral("org.example.Notes"));
}

TEST_F(DirectAppDeliveryTest, TheWordsNotThePlanSayWhetherReturnIsPressed) {
    // Each row its own text: the ledger runs a request's delivery once.
    const struct {
        const char* text;
        const char* tail;
        const char* planned;
        bool submits;
    } cases[] = {
        {"hello world", "", "submit", false},
        {"good night", "", "insert_only", false},
        {"see you", " but don't press enter", "submit", false},
        {"ship it", " and press enter", "submit", true},
        {"all done", " and press enter", "insert_only", true},
    };
    for (const auto& c : cases) {
        const QString suffix = QStringLiteral(" in Text Editor") + QString::fromUtf8(c.tail);
        const QString words = QStringLiteral("type ") + QString::fromUtf8(c.text) + suffix;
        SCOPED_TRACE(words.toStdString() + ", planned " + c.planned);
        deliveries.clear();
        desktop = std::make_shared<SimulatedDesktop>(captures.path());
        desktop->install(textEditor());
        QJsonObject plan =
            appProposal(QStringLiteral("deliver"), QStringLiteral("high"), QStringLiteral("type "), suffix);
        plan.insert(QStringLiteral("submit_mode"), QString::fromUtf8(c.planned));
        answers = {{kAppIntent, plan}};
        startLive();
        speak(words);
        const std::optional<DirectPathOutcome> outcome = localOutcome();
        ASSERT_TRUE(outcome);
        EXPECT_TRUE(outcome->handled) << QJsonDocument(outcome->result).toJson().toStdString();
        ASSERT_EQ(deliveries.size(), 1);
        EXPECT_EQ(deliveries.first().value(QStringLiteral("text")), QString::fromUtf8(c.text));
        EXPECT_EQ(deliveries.first().value(QStringLiteral("submit")), c.submits)
            << QJsonDocument(deliveries.first()).toJson().toStdString();
        session.reset();
    }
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
    ASSERT_TRUE(paths().appDelivery.task());
    for (int i = 0; i < 7; ++i) advance(1s);
    EXPECT_FALSE(paths().appDelivery.task()->isDone());
    const std::optional<DirectPathOutcome> outcome = localOutcome();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->handled);
    EXPECT_TRUE(deliveries.isEmpty());
    EXPECT_FALSE(paths().appDelivery.acceptedEpoch().has_value());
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
    EXPECT_EQ(workflow.target.appId, QStringLiteral("org.example.TextEditor"));
    EXPECT_EQ(workflow.utterance, QStringLiteral("turn on line numbers in Text Editor"));
    EXPECT_FALSE(workflow.taskToken.has_value());
    EXPECT_EQ(paths().appDelivery.acceptedEpoch(), epoch);
    ASSERT_TRUE(paths().appDelivery.arbiter().claim);
    EXPECT_EQ(paths().appDelivery.arbiter().claim->signature,
              QStringLiteral("computer-use-workflow:org.example.TextEditor:%1").arg(epoch));
    EXPECT_TRUE(paths().appDelivery.arbiter().claim->callID.startsWith(QStringLiteral("local-screen-control-")));
    EXPECT_TRUE(hasToast(QStringLiteral("Using Computer Use"),
                         QStringLiteral("Quillmere is controlling Text Editor for this request.")));
    EXPECT_TRUE(deliveries.isEmpty());
}

}  // namespace
}  // namespace qm::test
