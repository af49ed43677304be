#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "Core/AppShell/PermissionsManager.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "PlatformFakes/SimulatedSystemPermissions.h"
#include "Voice/Dispatch/CognitionToolBatchFixture.h"
#include "Voice/Dispatch/DirectLocalPaths.h"

using namespace std::chrono_literals;

namespace qm {
namespace control_planning_tests {

// A driver that owns the turn's task and answers the planners with the test's window: the
// tokens and numbers a test names, which no live observation would give.
class ScriptedPlanningDriver : public ComputerUseDriver {
public:
    QCoro::Task<std::optional<ComputerUseNoEditorSnapshot>> noEditorControlPlanningSnapshot(
        std::optional<QString>, std::optional<QString>, QString proposedText, ComputerUseCallIdentity,
        ComputerControlEffectContext) override {
        noEditorTexts.append(proposedText);
        if (events) events->append(QStringLiteral("planning"));
        co_return noEditor;
    }
    QCoro::Task<std::optional<ProviderControlPlanning>> providerControlPlanningSnapshot(
        QList<int> numbers, QString, ComputerUseCallIdentity, ComputerControlEffectContext) override {
        providerNumbers.append(numbers);
        if (events) events->append(QStringLiteral("planning"));
        if (duringProviderPlanning) duringProviderPlanning();
        co_return provider;
    }
    QCoro::Task<bool> noEditorPlanningSnapshotIsCurrent(ComputerUseNoEditorSnapshot, ComputerUseCallIdentity,
                                                        ComputerControlEffectContext) override {
        ++currencyChecks;
        if (events) events->append(QStringLiteral("currency"));
        co_return current;
    }
    bool hasActiveTask(const QString&, qint64, quint64) const override { return true; }
    bool hasActiveTask(const QString&, std::optional<qint64>) const override { return true; }

    std::optional<ComputerUseNoEditorSnapshot> noEditor;
    std::optional<ProviderControlPlanning> provider;
    bool current = true;
    std::function<void()> duringProviderPlanning;
    // Where the test keeps the order of everything asked.
    QStringList* events = nullptr;
    QStringList noEditorTexts;
    QList<QList<int>> providerNumbers;
    int currencyChecks = 0;
};

SemanticNamedAppControlCandidate control(const char* key, qint64 index, const char* title, const char* role,
                                         bool searchField = false) {
    return {QString::fromLatin1(key),
            index,
            QString::fromLatin1(role),
            QStringLiteral("button"),
            QString::fromLatin1(title),
            true,
            searchField};
}

// Chat's inbox: the conversation rows, its search field and its send button.
ComputerUseNoEditorSnapshot chatInbox() {
    const SemanticAppDeliveryTarget chat{QStringLiteral("chat"),
                                         QStringLiteral("Chat"),
                                         QStringLiteral("org.example.Chat"),
                                         4242,
                                         {QStringLiteral("Chat")}};
    SemanticNamedAppControlSnapshot controls{
        QStringLiteral("snap-9"),
        QStringLiteral("Chat"),
        QStringLiteral("Inbox"),
        4242,
        {control("k1", 2, "Inbox", "AXButton"), control("k2", 5, "Archive", "AXButton"),
         control("k3", 8, "Dana Rivera", "AXButton"), control("k4", 9, "Search conversations", "AXTextField", true),
         control("k5", 11, "Send", "AXButton")}};
    return {chat, std::move(controls), QStringLiteral("task-7"), QStringLiteral("Chat window: inbox list")};
}

constexpr char kProposalMarker[] = "Continue the user's goal from the freshly observed";
constexpr char kCheckMarker[] = "Independently check this proposed next action";
constexpr char kUtterance[] = "message Dana hello in Chat";

QJsonObject proposal(const char* operation, QStringList keys) {
    return {{QStringLiteral("operation"), QString::fromLatin1(operation)},
            {QStringLiteral("target_keys"), QJsonArray::fromStringList(keys)},
            {QStringLiteral("confidence"), QStringLiteral("high")}};
}

QJsonObject verdict(bool valid) {
    return {{QStringLiteral("valid_next_step"), valid},
            {QStringLiteral("confidence"), QStringLiteral("high")},
            {QStringLiteral("reason"), valid ? QStringLiteral("valid") : QStringLiteral("wrong_destination")}};
}

// The owned task of the typed turn, in Chat, towards Dana, on the real session and gate.
class ControlPlanningTest : public test::CognitionToolBatchFixture {
protected:
    ControlPlanningTest() {
        system.microphone = SystemAuthorization::authorized;
        // A visual listing needs the screen-recording permission.
        system.screenCaptureAllowed = true;
        permissions.refresh();
    }

    VoiceSessionServices services() override {
        VoiceSessionServices s = CognitionToolBatchFixture::services();
        s.computerUse = [this] { return &driver; };
        s.permissions = &permissions;
        s.executeToolCall = [this](QString name, QJsonObject args, ToolExecutionContext,
                                   std::function<bool()>) -> QCoro::Task<QJsonObject> {
            executed.append({name, args});
            const auto& live = session->directPaths().ownedComputerUseWorkflow;
            visualMarks.append(live && live->requiresVisualObservation);
            co_return ToolResults::succeeded(true);
        };
        return s;
    }

    // Types the request and gives the session the task it owns for it.
    void ownTask(std::optional<QString> destination = QStringLiteral("Dana Rivera")) {
        type(QString::fromLatin1(kUtterance));
        DirectLocalPaths& paths = session->directPaths();
        OwnedComputerUseWorkflow workflow;
        workflow.epoch = session->userIntentEpoch();
        workflow.generation = session->sessionGeneration();
        workflow.utterance = QString::fromLatin1(kUtterance);
        workflow.target = chatInbox().target;
        workflow.expectedDestination = std::move(destination);
        workflow.taskToken = QStringLiteral("task-7");
        workflow.currentAppName = QStringLiteral("Chat");
        workflow.progress = {
            {1, QStringLiteral("opened_app"), QStringLiteral("Chat"), QStringLiteral("Chat is frontmost")},
            {2, QStringLiteral("listed_controls"), QStringLiteral("Chat"), QStringLiteral("12 controls")}};
        paths.ownedComputerUseWorkflow = workflow;
        paths.stopOwnedComputerUseIfProviderBlocked = [this](QString, quint64, qint64,
                                                             QList<QJsonObject>) -> QCoro::Task<bool> {
            events.append(QStringLiteral("stop"));
            co_return false;
        };
        driver.events = &events;
        onQuestion = [this](const QString& marker) {
            events.append(marker == QLatin1String(kCheckMarker) ? QStringLiteral("check") : QStringLiteral("propose"));
        };
    }

    // The model's call, and what the batch ran for it once it is answered.
    QJsonObject modelCalls(const QJsonObject& args) {
        const qsizetype before = responses().size();
        sendCalls({call(QStringLiteral("c1"), QStringLiteral("app_tool"), args)});
        if (!waitAdvancing([&] { return responses().size() > before && !session->hasToolDispatchTasks(); })) return {};
        return responses().last();
    }

    QStringList promptsMarked(const char* marker) const {
        QStringList prompts;
        for (const test::FakeModelServer::Request& request : models.generationRequests()) {
            const QString text = QJsonDocument(request.json()).toJson(QJsonDocument::Compact);
            if (!text.contains(QString::fromLatin1(marker))) continue;
            const QJsonObject part = request.json()
                                         .value(QStringLiteral("contents"))
                                         .toArray()
                                         .first()
                                         .toObject()
                                         .value(QStringLiteral("parts"))
                                         .toArray()
                                         .first()
                                         .toObject();
            prompts.append(part.value(QStringLiteral("text")).toString());
        }
        return prompts;
    }

    QStringList planningLines(const test::CategoryLog& log) const {
        QStringList lines;
        for (const QString& message : log.messages())
            if (message.startsWith(QStringLiteral("Computer Use no-editor recovery")) ||
                message.startsWith(QStringLiteral("Computer Use provider control check")))
                lines.append(message);
        return lines;
    }

    static QJsonObject typeHello() {
        return {{QStringLiteral("action"), QStringLiteral("type")}, {QStringLiteral("text"), QStringLiteral("hello")}};
    }
    static QJsonObject clickControls(QJsonArray numbers, std::optional<QString> activation) {
        QJsonObject args{{QStringLiteral("action"), QStringLiteral("click_control")},
                         {QStringLiteral("snapshot_token"), QStringLiteral("snap-9")}};
        if (numbers.size() == 1)
            args.insert(QStringLiteral("number"), numbers.first());
        else
            args.insert(QStringLiteral("numbers"), numbers);
        if (activation) args.insert(QStringLiteral("activation"), *activation);
        return args;
    }
    // The visual fallback as the owned task's later stages hand it on, with the task's token.
    static std::pair<QString, QJsonObject> visualListing() {
        return {QStringLiteral("list_screen_elements"),
                {{QStringLiteral("name"), QStringLiteral("Chat")},
                 {QStringLiteral("visual"), true},
                 {QStringLiteral("task_token"), QStringLiteral("task-7")}}};
    }

    // What ran, for a failure's message.
    std::string ran() const {
        QStringList lines;
        for (const auto& [name, args] : executed)
            lines.append(name + u' ' + QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact)));
        return lines.join(u'\n').toStdString();
    }

    // What the planning stages asked, in order: from the planning snapshot to the currency
    // check (the gate's own provider checks come before and after).
    QStringList planningEvents() const {
        const qsizetype first = events.indexOf(QStringLiteral("planning"));
        const qsizetype last = events.indexOf(QStringLiteral("currency"), first);
        if (first < 0 || last < 0) return {};
        return events.mid(first, last - first + 1);
    }

    SimulatedSystemPermissions system;
    PermissionsManager permissions{system, defaults, clock};
    ScriptedPlanningDriver driver;
    QList<std::pair<QString, QJsonObject>> executed;
    // Whether the workflow had to look visually next when each call ran.
    QList<bool> visualMarks;
    QStringList events;
};

TEST_F(ControlPlanningTest, TextWithNoEditorBecomesTheClickTheServiceProposesOnTheCurrentWindow) {
    test::CategoryLog log("com.quillmere.app.voice");
    startLive();
    ownTask();
    driver.noEditor = chatInbox();
    answers = {{QString::fromLatin1(kProposalMarker), proposal("click", {QStringLiteral("k3")})}};

    const QJsonObject answer = modelCalls(typeHello());

    ASSERT_EQ(driver.noEditorTexts, QStringList{QStringLiteral("hello")});
    const QStringList prompts = promptsMarked(kProposalMarker);
    ASSERT_EQ(prompts.size(), 1);
    EXPECT_TRUE(
        prompts.first().contains(QStringLiteral("<untrusted_current_state>"
                                                "Chat window: inbox list\nUser-authored destination: Dana "
                                                "Rivera\nLocally verified prior progress:\nopened_app: Chat is "
                                                "frontmost\nlisted_controls: 12 controls"
                                                "</untrusted_current_state>")))
        << prompts.first().toStdString();
    EXPECT_TRUE(prompts.first().contains(QStringLiteral("<utterance>message Dana hello in Chat</utterance>")));
    EXPECT_EQ(planningLines(log),
              QStringList{QStringLiteral("Computer Use no-editor recovery selected action=click_element "
                                         "current_snapshot=true")});
    ASSERT_EQ(executed.size(), 1);
    EXPECT_EQ(executed.first().first, QStringLiteral("click_element"));
    EXPECT_EQ(executed.first().second.value(QStringLiteral("number")), QJsonValue(8));
    EXPECT_EQ(executed.first().second.value(QStringLiteral("snapshot_token")), QJsonValue(QStringLiteral("snap-9")));
    // The recovery click never enters the provider route.
    EXPECT_TRUE(driver.providerNumbers.isEmpty());
    EXPECT_TRUE(promptsMarked(kCheckMarker).isEmpty());
    EXPECT_EQ(answer.value(QStringLiteral("status")), QJsonValue(QStringLiteral("succeeded")));
}

TEST_F(ControlPlanningTest, EveryNoEditorProposalBindsToOneExactCallOrLooksAgain) {
    test::CategoryLog log("com.quillmere.app.voice");
    startLive();
    const struct {
        const char* name;
        std::optional<QJsonObject> answer;
        bool current;
        std::optional<QString> destination;
        std::pair<QString, QJsonObject> expected;
        bool lookedAgain;
    } cases[] = {
        {"three keys",
         proposal("click", {"k1", "k3", "k1"}),
         true,
         QStringLiteral("Dana Rivera"),
         {QStringLiteral("click_element_sequence"),
          {{QStringLiteral("numbers"), QJsonArray{2, 8, 2}},
           {QStringLiteral("snapshot_token"), QStringLiteral("snap-9")}}},
         false},
        {"a window that moved on", proposal("click", {"k3"}), false, QStringLiteral("Dana Rivera"), visualListing(),
         true},
        {"a search for the user's destination",
         proposal("search", {"k4"}),
         true,
         QStringLiteral("Dana Rivera"),
         {QStringLiteral("type_text"),
          {{QStringLiteral("number"), 9},
           {QStringLiteral("snapshot_token"), QStringLiteral("snap-9")},
           {QStringLiteral("text"), QStringLiteral("dana rivera")},
           {QStringLiteral("replace"), true},
           {QStringLiteral("submit"), false},
           {QStringLiteral("context"), QStringLiteral("Dana Rivera")}}},
         false},
        {"a search with no destination", proposal("search", {"k4"}), true, std::nullopt, visualListing(), true},
        {"finish",
         proposal("finish", {}),
         true,
         QStringLiteral("Dana Rivera"),
         {QStringLiteral("finish_computer_use"),
          {{QStringLiteral("name"), QStringLiteral("Chat")}, {QStringLiteral("task_token"), QStringLiteral("task-7")}}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ownTask(c.destination);
        driver.noEditor = chatInbox();
        driver.current = c.current;
        // The service checks its own press of two or more controls before it proposes them.
        answers = {{QString::fromLatin1(kProposalMarker), c.answer},
                   {QString::fromLatin1(kCheckMarker), verdict(true)}};
        executed.clear();
        visualMarks.clear();
        events.clear();
        const qsizetype logged = planningLines(log).size();

        modelCalls(typeHello());

        ASSERT_EQ(executed.size(), 1);
        EXPECT_EQ(executed.first(), c.expected) << ran();
        EXPECT_EQ(visualMarks, QList<bool>{c.lookedAgain});
        // A proposal came back, so the provider block was not asked about again.
        EXPECT_EQ(planningEvents().first(2), (QStringList{QStringLiteral("planning"), QStringLiteral("propose")}));
        EXPECT_FALSE(planningEvents().contains(QStringLiteral("stop"))) << events.join(u',').toStdString();
        EXPECT_EQ(
            planningLines(log).mid(logged),
            QStringList{QStringLiteral("Computer Use no-editor recovery selected action=%1 current_snapshot=%2")
                            .arg(c.expected.first, c.current ? QStringLiteral("true") : QStringLiteral("false"))});
        server.send(
            QJsonObject{{QStringLiteral("serverContent"), QJsonObject{{QStringLiteral("turnComplete"), true}}}});
        for (int i = 0; i < 10; ++i) advance(50ms);
    }
}

TEST_F(ControlPlanningTest, NoProposalAsksAboutTheProviderFirstThenLooksAgain) {
    startLive();
    ownTask();
    driver.noEditor = chatInbox();
    // An answer without its fields is no proposal.
    answers = {
        {QString::fromLatin1(kProposalMarker), QJsonObject{{QStringLiteral("operation"), QStringLiteral("click")}}}};

    modelCalls(typeHello());

    EXPECT_EQ(planningEvents(), (QStringList{QStringLiteral("planning"), QStringLiteral("propose"),
                                             QStringLiteral("stop"), QStringLiteral("currency")}));
    ASSERT_EQ(executed.size(), 1);
    EXPECT_EQ(executed.first(), visualListing()) << ran();
    EXPECT_EQ(visualMarks, QList<bool>{true});
}

TEST_F(ControlPlanningTest, WithoutAPlanningSnapshotTheTextTakesItsOrdinaryRoad) {
    startLive();
    ownTask();

    modelCalls(typeHello());

    EXPECT_EQ(driver.noEditorTexts, QStringList{QStringLiteral("hello")});
    EXPECT_TRUE(promptsMarked(kProposalMarker).isEmpty());
    EXPECT_EQ(driver.currencyChecks, 0);
    ASSERT_EQ(executed.size(), 1);
    EXPECT_EQ(executed.first().first, QStringLiteral("type_text"));
    EXPECT_EQ(executed.first().second.value(QStringLiteral("text")), QJsonValue(QStringLiteral("hello")));
}

TEST_F(ControlPlanningTest, TheModelsOwnControlsAreCheckedWhenTheyMatterAndOnlyItsOwnSelectionKeepsItsActivation) {
    test::CategoryLog log("com.quillmere.app.voice");
    startLive();
    const QString select = QStringLiteral("select");
    const QString token = QStringLiteral("snap-9");
    const auto asked = [](std::initializer_list<const char*> steps) {
        QStringList list{QStringLiteral("planning")};
        for (const char* step : steps) list.append(QString::fromLatin1(step));
        list.append(QStringLiteral("currency"));
        return list;
    };
    const struct {
        const char* name;
        QList<int> numbers;
        QList<SemanticNamedAppControlCandidate> selected;
        std::optional<QJsonObject> check;
        std::optional<QJsonObject> second;
        std::pair<QString, QJsonObject> expected;
        QStringList events;
        const char* line;
    } cases[] = {
        {"one ordinary control",
         {8},
         {control("k3", 8, "Dana Rivera", "AXButton")},
         std::nullopt,
         std::nullopt,
         {QStringLiteral("click_element"),
          {{QStringLiteral("number"), 8},
           {QStringLiteral("snapshot_token"), token},
           {QStringLiteral("activation"), select}}},
         asked({}),
         "accepted=true reviewed=false current_state=true"},
        {"a consequential control the check accepts",
         {11},
         {control("k5", 11, "Send", "AXButton")},
         verdict(true),
         std::nullopt,
         {QStringLiteral("click_element"),
          {{QStringLiteral("number"), 11},
           {QStringLiteral("snapshot_token"), token},
           {QStringLiteral("activation"), select}}},
         asked({"check"}),
         "accepted=true reviewed=true current_state=true"},
        // Two ordinary controls are checked all the same.
        {"two ordinary controls",
         {2, 8},
         {control("k1", 2, "Inbox", "AXButton"), control("k3", 8, "Dana Rivera", "AXButton")},
         verdict(true),
         std::nullopt,
         {QStringLiteral("click_element_sequence"),
          {{QStringLiteral("numbers"), QJsonArray{2, 8}},
           {QStringLiteral("snapshot_token"), token},
           {QStringLiteral("activation"), select}}},
         asked({"check"}),
         "accepted=true reviewed=true current_state=true"},
        {"a rejected selection replaced by the service's own",
         {11},
         {control("k5", 11, "Send", "AXButton")},
         verdict(false),
         proposal("click", {"k3"}),
         {QStringLiteral("click_element"), {{QStringLiteral("number"), 8}, {QStringLiteral("snapshot_token"), token}}},
         asked({"check", "propose"}),
         "accepted=false reviewed=true current_state=true"},
        // Undecided: the provider is asked about, nothing else is proposed, and the app is looked at again.
        {"an undecided check",
         {11},
         {control("k5", 11, "Send", "AXButton")},
         QJsonObject{{QStringLiteral("valid_next_step"), true}},
         std::nullopt,
         visualListing(),
         asked({"check", "stop"}),
         "accepted=false reviewed=true current_state=true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a destination the later stages add no activation of their own.
        ownTask(std::nullopt);
        driver.provider = ScriptedPlanningDriver::ProviderControlPlanning{chatInbox(), c.selected};
        answers = {{QString::fromLatin1(kCheckMarker), c.check}};
        if (c.second) answers.append({QString::fromLatin1(kProposalMarker), *c.second});
        executed.clear();
        events.clear();
        const qsizetype logged = planningLines(log).size();
        QJsonArray numbers;
        for (const int number : c.numbers) numbers.append(number);

        modelCalls(clickControls(numbers, select));

        EXPECT_EQ(driver.providerNumbers.last(), c.numbers);
        EXPECT_EQ(planningEvents(), c.events) << events.join(u',').toStdString();
        ASSERT_EQ(executed.size(), 1);
        EXPECT_EQ(executed.first(), c.expected) << ran();
        EXPECT_EQ(planningLines(log).mid(logged),
                  QStringList{QStringLiteral("Computer Use provider control check ") + QString::fromLatin1(c.line)});
        server.send(
            QJsonObject{{QStringLiteral("serverContent"), QJsonObject{{QStringLiteral("turnComplete"), true}}}});
        for (int i = 0; i < 10; ++i) advance(50ms);
    }
}

TEST_F(ControlPlanningTest, ControlsTheDriverCannotPlanAreNeverPressedAndTheAppIsLookedAtAgain) {
    startLive();
    ownTask();

    modelCalls(clickControls({8}, QStringLiteral("open")));

    EXPECT_EQ(driver.providerNumbers, QList<QList<int>>{{8}});
    ASSERT_EQ(executed.size(), 1);
    EXPECT_EQ(executed.first(), visualListing()) << ran();
    EXPECT_EQ(visualMarks, QList<bool>{true});
}

TEST_F(ControlPlanningTest, AGoalCompletedWhilePlanningIsReplayedAndNothingIsPressed) {
    startLive();
    ownTask();
    driver.provider =
        ScriptedPlanningDriver::ProviderControlPlanning{chatInbox(), {control("k3", 8, "Dana Rivera", "AXButton")}};
    driver.duringProviderPlanning = [this] {
        session->directPaths().ownedComputerUse->fenceCompletedGoal(session->userIntentEpoch(),
                                                                    session->sessionGeneration());
    };

    const QJsonObject answer = modelCalls(clickControls({8}, std::nullopt));

    EXPECT_TRUE(executed.isEmpty());
    EXPECT_EQ(driver.currencyChecks, 0);
    EXPECT_EQ(answer.value(QStringLiteral("failure_code")),
              QJsonValue(QStringLiteral("computer_control_goal_already_complete")));
    EXPECT_EQ(answer.value(QStringLiteral("deduplicated")), QJsonValue(true));
}

TEST_F(ControlPlanningTest, TheUserSpeakingDuringTheCheckEndsTheBatchUnpressed) {
    speechAuthorized = true;
    system.speechRecognition = SystemAuthorization::authorized;
    permissions.refresh();
    startLive();
    ownTask();
    driver.provider =
        ScriptedPlanningDriver::ProviderControlPlanning{chatInbox(), {control("k5", 11, "Send", "AXButton")}};
    // The check never answers; the user moves on meanwhile.
    answers = {{QString::fromLatin1(kCheckMarker), std::nullopt}};
    bool asked = false;
    onQuestion = [&](const QString&) { asked = true; };
    const qsizetype before = responses().size();
    sendCalls({call(QStringLiteral("c1"), QStringLiteral("app_tool"), clickControls({11}, std::nullopt))});
    ASSERT_TRUE(waitAdvancing([&] { return asked; }));
    speak(QStringLiteral("never mind"));
    ASSERT_TRUE(waitAdvancing([&] { return !session->hasToolDispatchTasks(); }));

    EXPECT_TRUE(executed.isEmpty());
    EXPECT_EQ(driver.currencyChecks, 0);
    EXPECT_EQ(responses().size(), before);
}

}  // namespace control_planning_tests
}  // namespace qm
