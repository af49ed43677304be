// Listing and pressing another application's controls, and the named-app control
// snapshot, over a simulated desktop.
#include <QJsonArray>

#include "Core/Tools/ToolCallKeys.h"
#include "Orchestrator/Toolkit/ApplicationTools.h"
#include "Orchestrator/Toolkit/DesktopToolkit.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Orchestrator/Tools/ToolRouter.h"
#include "ScreenToolsFixture.h"

namespace qm::test {
namespace {

using namespace std::chrono_literals;
using namespace GateKeys;

constexpr char kJotter[] = "org.example.Jotter";
constexpr char kOther[] = "org.example.Other";

SimulatedElement button(const QString& title, bool enabled = true) {
    return {.role = "AXButton", .title = title, .enabled = enabled};
}

// A running application whose window holds `controls`; its windows go in front.
SimulatedApplication application(const QString& id, const QString& name, std::vector<SimulatedElement> controls,
                                 std::optional<SimulatedElement> menuBar = std::nullopt) {
    SimulatedElement window{.role = "AXWindow", .title = "Notes.txt", .frame = QRect(100, 100, 600, 400)};
    window.children = std::move(controls);
    return {.id = id,
            .name = name,
            .executable = "/usr/bin/" + name.toLower(),
            .running = true,
            .windows = {{.title = "Notes.txt", .frame = QRect(100, 100, 600, 400), .content = window}},
            .menuBar = std::move(menuBar)};
}

// Jotter's editor: Save shows "Saved" in the status line, Delete is disabled.
std::vector<SimulatedElement> editorControls() {
    SimulatedElement save = button("Save");
    save.onPress = [](SimulatedDesktop& desktop) {
        if (const auto status = desktop.elementWithIdentifier("status")) desktop.retitle(*status, "Saved");
    };
    return {save, button("Delete", false), {.role = "AXStaticText", .title = "", .identifier = "status"}};
}

std::vector<SimulatedElement> numberedButtons(int count, const QString& stem = "Button") {
    std::vector<SimulatedElement> buttons;
    for (int n = 1; n <= count; ++n) buttons.push_back(button(stem + " " + QString::number(n)));
    return buttons;
}

QStringList lines(const QJsonObject& listing) {
    QStringList result;
    for (const QJsonValue& line : listing.value("elements").toArray()) result.append(line.toString());
    return result;
}

// The running list of the desktop, with the activations counted and, while `heldFront`
// is set, that application reported in front whatever is asked.
class WatchedRunningApplications : public RunningApplications {
public:
    explicit WatchedRunningApplications(std::shared_ptr<SimulatedDesktop> desktop) : m_desktop(std::move(desktop)) {}

    std::expected<QList<RunningApplication>, DesktopError> runningApplications() override {
        return m_desktop->runningApplications();
    }
    std::expected<std::optional<RunningApplication>, DesktopError> frontmostApplication() override {
        frontQueries += 1;
        if (holdFrontAfterQueries && frontQueries > *holdFrontAfterQueries) heldFront = otherFront;
        if (heldFront) {
            const auto running = m_desktop->runningApplications();
            for (const RunningApplication& application : running.value_or(QList<RunningApplication>{}))
                if (application.pid == *heldFront) return std::optional(application);
        }
        return m_desktop->frontmostApplication();
    }
    std::expected<void, DesktopError> activate(qint64 pid) override {
        activations += 1;
        if (refusal) return std::unexpected(*refusal);
        return m_desktop->activate(pid);
    }
    std::expected<void, DesktopError> quit(qint64 pid) override { return m_desktop->quit(pid); }

    int activations = 0;
    // What every activation answers instead of activating (Wayland's refusal to raise).
    std::optional<DesktopError> refusal;
    std::optional<qint64> heldFront;
    // From this many questions on, `otherFront` is reported in front.
    std::optional<int> holdFrontAfterQueries;
    qint64 otherFront = 0;
    int frontQueries = 0;

private:
    std::shared_ptr<SimulatedDesktop> m_desktop;
};

// A driver that keeps the frame sender of a visual listing.
class FrameKeepingDriver : public ComputerUseDriver {
public:
    QCoro::Task<QJsonObject> observeControls(ControlObservationRequest, ComputerUseCallIdentity,
                                             VisionFrameHandler handler) override {
        frames = std::move(handler);
        co_return QJsonObject{{"status", "succeeded"}, {"verified", true}};
    }

    VisionFrameHandler frames;
};

// A driver that finds the named application only once it runs.
class RunningAppDriver : public ComputerUseDriver {
public:
    explicit RunningAppDriver(std::shared_ptr<SimulatedDesktop> desktop) : m_desktop(std::move(desktop)) {}

    QCoro::Task<QJsonObject> observeControls(ControlObservationRequest request, ComputerUseCallIdentity,
                                             VisionFrameHandler) override {
        names.append(request.appName.value_or(QString()));
        if (m_desktop->pidOf(kJotter) == 0)
            co_return QJsonObject{{"status", "failed"}, {"failure_code", "computer_control_app_not_running"}};
        co_return QJsonObject{{"status", "succeeded"}, {"verified", true}, {"app", "Jotter"}};
    }

    QStringList names;

private:
    std::shared_ptr<SimulatedDesktop> m_desktop;
};

class ScreenElementToolsTest : public ScreenToolsTest {
protected:
    void SetUp() override {
        ScreenToolsTest::SetUp();
        desktop->install(application(kOther, "Other", {button("Other button")}));
    }

    void installJotter(std::vector<SimulatedElement> controls = editorControls(),
                       std::optional<SimulatedElement> menuBar = std::nullopt) {
        desktop->install(application(kJotter, "Jotter", std::move(controls), std::move(menuBar)));
    }
    qint64 jotterPid() const { return desktop->pidOf(kJotter); }

    QJsonObject list(QJsonObject args = {}) {
        return wait(orchestrator().route(ToolName::listScreenElements, std::move(args), finalTurn("list the controls"),
                                         std::make_shared<EffectCancellationToken>()));
    }
    QJsonObject click(QJsonObject args) {
        return wait(tools().controls().clickElement(std::move(args), std::make_shared<EffectCancellationToken>()));
    }
    // The bound keys of one control of the current listing, with the model's own two keys.
    QJsonObject boundClick(int number, const QString& token) {
        QJsonObject args = accessibility->clickBinding(number, token).value_or(QJsonObject{});
        args.insert("number", number);
        args.insert("snapshot_token", token);
        return args;
    }
    int pressesOf(const QString& title) {
        for (AccessibilityElementId id = 1; id < 400; ++id)
            if (desktop->titleOf(id) == title) return desktop->pressCount(id);
        return -1;
    }

    // Screen tools of their own over `running`, for the snapshot's activation.
    std::unique_ptr<ScreenTools> toolsOver(std::shared_ptr<RunningApplications> running,
                                           ComputerUseDriver* observer = nullptr) {
        ScreenTools::Services services;
        services.clock = &clock;
        services.errors = &errors;
        services.accessibilityTrusted = [this] { return trusted; };
        services.computerControlEnabled = [this] { return computerControl; };
        services.running = std::move(running);
        services.accessibility = accessibility;
        services.driver = observer ? observer : &driver;
        services.screen.screenRecordingGranted = [this] { return screenRecording; };
        services.screen.sendVisionFrame = [this](QByteArray jpeg, EffectCancellationTokenPtr token) {
            frameToken = std::move(token);
            visionFrames.append(jpeg);
            return true;
        };
        services.applications = &orchestrator().router().toolkit().applications();
        return std::make_unique<ScreenTools>(std::move(services));
    }
    SemanticAppDeliveryTarget jotterTarget() const {
        return {"A1", "Jotter", kJotter, qint32(desktop->pidOf(kJotter)), {"Jotter"}};
    }
    // Runs the snapshot to its end, moving the manual clock on whenever it sleeps.
    SemanticNamedAppControlSnapshotResult snapshot(ScreenTools& screenTools, SemanticAppDeliveryTarget target,
                                                   std::optional<QString> prioritizing = std::nullopt,
                                                   std::stop_token stop = {}) {
        std::optional<SemanticNamedAppControlSnapshotResult> result;
        auto task = screenTools.controls()
                        .snapshotNamedAppControls(std::move(target), std::move(prioritizing), stop)
                        .then([&](SemanticNamedAppControlSnapshotResult r) { result = std::move(r); });
        EXPECT_TRUE(waitUntil([&] {
            if (clock.pendingTimers() > 0) {
                clock.advance(75ms);
                sleeps += 1;
            }
            return result.has_value();
        }));
        return result.value_or(SemanticNamedAppControlSnapshotFailure{"never ended"});
    }
    // Runs the raise before a press to its end, moving the manual clock on whenever it sleeps.
    std::optional<QString> raise(ScreenTools& screenTools, SemanticAppDeliveryTarget target,
                                 std::stop_token stop = {}) {
        std::optional<std::optional<QString>> result;
        auto task = screenTools.controls().raiseNamedApp(std::move(target), stop).then([&](std::optional<QString> r) {
            result = std::move(r);
        });
        EXPECT_TRUE(waitUntil([&] {
            if (clock.pendingTimers() > 0) {
                clock.advance(75ms);
                sleeps += 1;
            }
            return result.has_value();
        }));
        return result.value_or(QStringLiteral("never ended"));
    }

    int sleeps = 0;
    EffectCancellationTokenPtr frameToken;
};

// --- Listing -------------------------------------------------------------------------------

TEST_F(ScreenElementToolsTest, AnUnnamedListingNumbersTheFrontWindowInProcess) {
    installJotter();
    for (const QJsonObject& args : {QJsonObject{}, QJsonObject{{"name", " \n "}}}) {
        const QJsonObject listing = list(args);
        EXPECT_EQ(listing.keys(), (QStringList{"app", "elements", "outside_data", "outside_data_note", "outside_fields",
                                               "snapshot_token", "window"}));
        // Another application's title and controls are its text, marked as data like every read.
        EXPECT_EQ(listing.value("outside_fields").toArray(), (QJsonArray{"app", "window", "elements"}));
        EXPECT_EQ(listing.value("app").toString(), "Jotter");
        EXPECT_EQ(listing.value("window").toString(), "Notes.txt");
        EXPECT_EQ(lines(listing), (QStringList{"1. [button] Save", "2. [button] Delete (disabled)"}));
        EXPECT_TRUE(accessibility->clickBinding(1, listing.value("snapshot_token").toString()).has_value());
    }
    EXPECT_TRUE(driver.observations.isEmpty());
}

// A listing for a question is a read: it never tells the model to act on alone.
TEST_F(ScreenElementToolsTest, AListingForAQuestionAsksForNoAction) {
    installJotter();
    const auto listFor = [&](const char* words) {
        return wait(orchestrator().route(ToolName::listScreenElements, {}, finalTurn(QString::fromUtf8(words)),
                                         std::make_shared<EffectCancellationToken>()));
    };
    const QJsonObject asked = listFor("what does the jotter window show?");
    EXPECT_FALSE(asked.contains("continue_computer_use"));
    EXPECT_TRUE(asked.value("assistant_guidance").toString().contains("asked for no control action"));
    // The twin: a listing on the way to an action the user asked for carries no such words.
    const QJsonObject task = listFor("press save in jotter");
    EXPECT_FALSE(task.contains("assistant_guidance"));
    EXPECT_EQ(lines(task), (QStringList{"1. [button] Save", "2. [button] Delete (disabled)"}));
}

TEST_F(ScreenElementToolsTest, ComputerControlOffRefusesNamedAndVisualListingsOnly) {
    installJotter();
    computerControl = false;
    for (const QJsonObject& args : {QJsonObject{{"name", "Jotter"}}, QJsonObject{{"visual", true}}}) {
        const QJsonObject refused = list(args);
        EXPECT_EQ(refused, ToolResults::computerControlDisabled());
        EXPECT_EQ(refused.value("failure_code").toString(), "computer_control_disabled");
    }
    EXPECT_TRUE(driver.observations.isEmpty());
    EXPECT_EQ(lines(list()), (QStringList{"1. [button] Save", "2. [button] Delete (disabled)"}));
}

TEST_F(ScreenElementToolsTest, ANamedListingAsksTheDriverWithTheNameAsGiven) {
    installJotter();
    const QJsonObject result = list({{"name", " Jotter"},
                                     {"window", "Notes.txt"},
                                     {"control_query", "save"},
                                     {"control_offset", 100},
                                     {"task_token", "task-1"}});
    // The stand-in observes nothing and says so without an "error".
    EXPECT_EQ(result.value("failure_code").toString(), "driver_unavailable");
    EXPECT_FALSE(result.contains("error"));
    ASSERT_EQ(driver.observations.size(), 1);
    const ControlObservationRequest& request = driver.observations.first().request;
    EXPECT_EQ(request.appName, " Jotter");
    EXPECT_EQ(request.window, "Notes.txt");
    EXPECT_EQ(request.taskToken, "task-1");
    EXPECT_EQ(request.controlQuery, "save");
    EXPECT_EQ(request.controlOffset, 100);
    EXPECT_FALSE(request.includeVisual);
    EXPECT_FALSE(driver.observations.first().hadFrameHandler);
}

TEST_F(ScreenElementToolsTest, ANamedListingOfAnAppNotRunningOpensItAndLooksAgain) {
    SimulatedApplication jotter = application(kJotter, "Jotter", editorControls());
    jotter.running = false;
    desktop->install(std::move(jotter));
    RunningAppDriver finder(desktop);
    auto own = toolsOver(desktop, &finder);
    std::optional<QJsonObject> result;
    auto task = own->controls()
                    .listScreenElements({{"name", "Jotter"}}, finalTurn("list the controls of Jotter"),
                                        std::make_shared<EffectCancellationToken>())
                    .then([&](QJsonObject r) { result = std::move(r); });
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(100ms);
        return result.has_value();
    }));
    EXPECT_EQ(result->value("status").toString(), "succeeded");
    EXPECT_EQ(result->value("opened_app").toString(), "Jotter");
    EXPECT_EQ(finder.names, (QStringList{"Jotter", "Jotter"}));
    EXPECT_GT(desktop->pidOf(kJotter), 0);
}

TEST_F(ScreenElementToolsTest, AFailedInProcessListingFallsBackToTheDriverOnlyWithComputerControl) {
    // Only a window without controls is in front.
    desktop->install(application("org.example.Blank", "Blank", {{.role = "AXStaticText", .title = "Hello"}}));
    const QString failure =
        "I can see the window but it exposes no clickable controls — this app may need the "
        "vision fallback.";
    computerControl = false;
    EXPECT_EQ(list(), (QJsonObject{{"error", failure}}));
    EXPECT_TRUE(driver.observations.isEmpty());

    computerControl = true;
    EXPECT_EQ(list().value("failure_code").toString(), "driver_unavailable");
    ASSERT_EQ(driver.observations.size(), 1);
    EXPECT_FALSE(driver.observations.first().request.appName.has_value());
    EXPECT_FALSE(driver.observations.first().request.includeVisual);
}

TEST_F(ScreenElementToolsTest, ADriverDemandForALookTurnsAPlainListingVisual) {
    installJotter();
    driver.visualRequired = true;
    driver.visualFrame = QByteArray("jpeg");
    const QJsonObject look{{"status", "succeeded"}, {"verified", true}, {"visual_snapshot_token", "v1"}};
    driver.observation = look;

    screenRecording = false;
    const QJsonObject refused = list();
    EXPECT_EQ(refused.value("failure_code").toString(), "screen_recording_permission_missing");
    EXPECT_EQ(refused.value("status").toString(), "needs_user");
    EXPECT_FALSE(refused.value("error").toString().contains("System Settings"));
    EXPECT_TRUE(driver.observations.isEmpty());
    ASSERT_FALSE(errors.toasts().isEmpty());

    screenRecording = true;
    const QJsonObject observed = list();
    EXPECT_EQ(observed, look);
    ASSERT_EQ(driver.observations.size(), 1);
    EXPECT_TRUE(driver.observations.first().request.includeVisual);
    EXPECT_FALSE(driver.observations.first().request.appName.has_value());
    EXPECT_TRUE(driver.observations.first().hadFrameHandler);
    EXPECT_TRUE(driver.frameAccepted);
    EXPECT_EQ(visionFrames, QList<QByteArray>{"jpeg"});
}

TEST_F(ScreenElementToolsTest, TheFrameSenderQueuesNothingOnceTheToolsAreGone) {
    installJotter();
    FrameKeepingDriver keeper;
    auto own = toolsOver(desktop, &keeper);
    const auto call = std::make_shared<EffectCancellationToken>();
    wait(own->controls().listScreenElements({{"visual", true}}, finalTurn("look at Jotter"), call));
    ASSERT_TRUE(keeper.frames);
    EXPECT_TRUE(keeper.frames("first"));
    EXPECT_EQ(frameToken, call);
    own.reset();
    EXPECT_FALSE(keeper.frames("second"));
    EXPECT_EQ(visionFrames, QList<QByteArray>{"first"});
}

TEST_F(ScreenElementToolsTest, ANewListingEndsTheOldTokenEvenWhenItIsRefused) {
    installJotter();
    const QString token = list().value("snapshot_token").toString();
    ASSERT_TRUE(accessibility->clickBinding(1, token).has_value());
    trusted = false;
    const QJsonObject refused = wait(tools().controls().listScreenElements(
        {}, finalTurn("list the controls"), std::make_shared<EffectCancellationToken>()));
    EXPECT_EQ(refused, ToolResults::accessibilityPermissionMissing());
    EXPECT_FALSE(accessibility->clickBinding(1, token).has_value());
    EXPECT_FALSE(errors.toasts().isEmpty());
}

// The local path's own reading of a named app may stand down after it: the model's listing
// must still bind then, and only the model's next listing ends it.
TEST_F(ScreenElementToolsTest, ANamedAppsOwnReadingLeavesTheModelsListingInPlace) {
    installJotter();
    const QString shown = list().value("snapshot_token").toString();
    auto own = toolsOver(std::make_shared<WatchedRunningApplications>(desktop));
    const auto result = snapshot(*own, jotterTarget());
    const auto* taken = std::get_if<SemanticNamedAppControlSnapshot>(&result);
    ASSERT_TRUE(taken);
    EXPECT_TRUE(accessibility->clickBinding(1, shown).has_value());
    EXPECT_TRUE(accessibility->clickBinding(1, taken->snapshotToken).has_value());
    const QString again = list().value("snapshot_token").toString();
    EXPECT_FALSE(accessibility->clickBinding(1, shown).has_value());
    EXPECT_TRUE(accessibility->clickBinding(1, again).has_value());
    EXPECT_TRUE(accessibility->clickBinding(1, taken->snapshotToken).has_value());
}

// --- Pressing ------------------------------------------------------------------------------

TEST_F(ScreenElementToolsTest, AClickNotBoundExactlyIsRefusedBeforeAnythingIsPressed) {
    installJotter();
    const QString token = list().value("snapshot_token").toString();
    const QString notBound =
        "The screen control was not bound to an exact one-use listing. List the screen elements again before "
        "clicking.";
    struct Case {
        const char* name;
        std::function<void(QJsonObject&)> change;
        QString error;
    };
    const std::vector<Case> cases = {
        {"another token", [](QJsonObject& a) { a.insert("snapshot_token", "ANOTHER"); }, notBound},
        {"negative pid", [](QJsonObject& a) { a.insert(kPid, -1); }, notBound},
        {"pid past 32 bits", [](QJsonObject& a) { a.insert(kPid, 2147483648.0); }, notBound},
        {"pid not whole", [](QJsonObject& a) { a.insert(kPid, 12.5); }, notBound},
        {"title missing", [](QJsonObject& a) { a.remove(kElementTitle); }, notBound},
        {"enabled as text", [](QJsonObject& a) { a.insert(kElementEnabled, "true"); }, notBound},
        {"no number", [](QJsonObject& a) { a.remove("number"); }, "Which element number should I click?"},
        {"number as text", [](QJsonObject& a) { a.insert("number", "1"); }, "Which element number should I click?"},
    };
    for (const Case& c : cases) {
        QJsonObject args = boundClick(1, token);
        c.change(args);
        EXPECT_EQ(click(args), (QJsonObject{{"error", c.error}})) << c.name;
    }
    EXPECT_EQ(pressesOf("Save"), 0);
    // Nothing consumed the listing either.
    EXPECT_TRUE(accessibility->clickBinding(1, token).has_value());
}

TEST_F(ScreenElementToolsTest, ABoundControlIsPressedOnceAndItsTokenServesOnce) {
    installJotter();
    const QString token = list().value("snapshot_token").toString();
    const QJsonObject args = boundClick(1, token);
    const auto press = [&] {
        return wait(orchestrator().route(ToolName::clickElement, args, finalTurn("click Save"),
                                         std::make_shared<EffectCancellationToken>()));
    };
    const QJsonObject pressed = press();
    EXPECT_EQ(pressed.value("status").toString(), "succeeded");
    EXPECT_TRUE(pressed.value("verified").toBool());
    EXPECT_EQ(pressed.value("clicked").toString(), "Save");
    EXPECT_EQ(desktop->titleOf(*desktop->elementWithIdentifier("status")), "Saved");
    EXPECT_EQ(pressesOf("Save"), 1);
    EXPECT_TRUE(press().contains("error"));
    EXPECT_EQ(pressesOf("Save"), 1);
}

TEST_F(ScreenElementToolsTest, AControlBoundToTheDriverIsPressedByTheDriver) {
    installJotter();
    driver.actionResult = QJsonObject{{"status", "succeeded"}, {"verified", true}, {"execution_path", "x"}};
    const QJsonObject args{{"number", 4}, {"snapshot_token", "driver-1"}, {kComputerControl, true}};
    EXPECT_EQ(click(args), *driver.actionResult);
    EXPECT_EQ(driver.clicks, QList<QJsonObject>{args});
    EXPECT_EQ(pressesOf("Save"), 0);
}

TEST_F(ScreenElementToolsTest, ABoundSequenceGoesToTheDriverOnlyWhileAccessibilityIsOn) {
    installJotter();
    const QJsonObject args{{"numbers", QJsonArray{1, 2}}, {"snapshot_token", "driver-1"}, {kComputerControl, true}};
    const auto press = [&] {
        return wait(orchestrator().route(ToolName::clickElementSequence, args, finalTurn("press 1 and 2"),
                                         std::make_shared<EffectCancellationToken>()));
    };
    trusted = false;
    EXPECT_EQ(press(), ToolResults::accessibilityPermissionMissing());
    EXPECT_TRUE(driver.sequences.isEmpty());
    trusted = true;
    driver.actionResult = QJsonObject{{"status", "succeeded"}, {"controls_pressed", 2}};
    EXPECT_EQ(press(), *driver.actionResult);
    EXPECT_EQ(driver.sequences, QList<QJsonObject>{args});
}

// Keys of our own listing pressed as one, through the gate: the voice model's call of them is
// refused however the words go, and the plan bound to the user's words presses each key once.
TEST_F(ScreenElementToolsTest, ASequenceOfOurOwnListingIsPressedOnlyOnThePlanOfTheUsersWords) {
    std::vector<SimulatedElement> controls;
    for (const char* style : {"Bold", "Italic"}) {
        SimulatedElement styled = button(style);
        styled.onPress = [style](SimulatedDesktop& shown) {
            if (const auto status = shown.elementWithIdentifier("status")) shown.retitle(*status, style);
        };
        controls.push_back(std::move(styled));
    }
    controls.push_back({.role = "AXStaticText", .title = "Plain", .identifier = "status"});
    installJotter(std::move(controls));
    const auto press = [&](ToolExecutionContext context) {
        const QString token = list().value("snapshot_token").toString();
        return wait(orchestrator().execute(ToolName::clickElementSequence,
                                           {{"numbers", QJsonArray{1, 2}}, {"snapshot_token", token}},
                                           std::move(context)));
    };
    const QJsonObject refused = press(finalTurn("press bold and italic"));
    EXPECT_NE(refused.value("status").toString(), "succeeded") << QJsonDocument(refused).toJson().toStdString();
    EXPECT_EQ(pressesOf("Bold") + pressesOf("Italic"), 0);

    ToolExecutionContext plan = finalTurn("press bold and italic", 2);
    plan.semanticAuthority = ToolSemanticAuthority::trustedFinalCognitionScreenControlPlan;
    plan.callID = QStringLiteral("keypad-1-step-1");
    const QJsonObject pressed = press(plan);
    EXPECT_EQ(pressed.value("status").toString(), "succeeded") << QJsonDocument(pressed).toJson().toStdString();
    EXPECT_EQ(pressed.value("controls_pressed").toInt(), 2);
    EXPECT_EQ(std::pair(pressesOf("Bold"), pressesOf("Italic")), std::pair(1, 1));
}

// --- Named-application snapshot ------------------------------------------------------------

TEST_F(ScreenElementToolsTest, ASnapshotOfTheAppInFrontNeitherActivatesNorWaits) {
    installJotter();
    auto running = std::make_shared<WatchedRunningApplications>(desktop);
    auto own = toolsOver(running);
    const auto result = snapshot(*own, jotterTarget());
    const auto* taken = std::get_if<SemanticNamedAppControlSnapshot>(&result);
    ASSERT_TRUE(taken);
    EXPECT_EQ(running->activations, 0);
    EXPECT_EQ(sleeps, 0);
    EXPECT_EQ(taken->appName, "Jotter");
    EXPECT_EQ(taken->windowTitle, "Notes.txt");
    EXPECT_EQ(taken->processIdentifier, qint32(jotterPid()));
    ASSERT_EQ(taken->candidates.size(), 2);
    EXPECT_EQ(taken->candidates[0], (SemanticNamedAppControlCandidate{"C1", 1, "AXButton", "button", "Save", true}));
    EXPECT_EQ(taken->candidates[1], (SemanticNamedAppControlCandidate{"C2", 2, "AXButton", "button", "Delete", false}));
    // The token is the listing's, good for one press.
    EXPECT_TRUE(accessibility->clickBinding(1, taken->snapshotToken).has_value());
}

// Reading a named app's controls raises nothing: it is listed where it stands, behind
// another, and only the raise before a press brings it forward.
TEST_F(ScreenElementToolsTest, ASnapshotListsTheAppWhereItStandsAndTheRaiseBringsItForward) {
    installJotter();
    (void)desktop->activate(desktop->pidOf(kOther));
    auto running = std::make_shared<WatchedRunningApplications>(desktop);
    auto own = toolsOver(running);
    const auto result = snapshot(*own, jotterTarget());
    ASSERT_TRUE(std::holds_alternative<SemanticNamedAppControlSnapshot>(result));
    EXPECT_EQ(running->activations, 0);
    EXPECT_EQ(std::get<SemanticNamedAppControlSnapshot>(result).appName, "Jotter");
    EXPECT_EQ(desktop->frontmostApplication().value()->id, kOther);

    EXPECT_EQ(raise(*own, jotterTarget()), std::nullopt);
    EXPECT_EQ(running->activations, 2);
    EXPECT_EQ(desktop->frontmostApplication().value()->id, kJotter);
    // Already in front, it is not raised again.
    EXPECT_EQ(raise(*own, jotterTarget()), std::nullopt);
    EXPECT_EQ(running->activations, 2);
}

TEST_F(ScreenElementToolsTest, ASnapshotRefusesAProcessThatIsNoLongerTheNamedApp) {
    installJotter();
    auto running = std::make_shared<WatchedRunningApplications>(desktop);
    auto own = toolsOver(running);
    const QString gone = "The named app is no longer the same running application. Nothing was pressed.";
    SemanticAppDeliveryTarget reused = jotterTarget();
    reused.processIdentifier = qint32(desktop->pidOf(kOther));
    SemanticAppDeliveryTarget ended = jotterTarget();
    ended.processIdentifier = 99999;
    for (const SemanticAppDeliveryTarget& target : {reused, ended})
        EXPECT_EQ(snapshot(*own, target),
                  SemanticNamedAppControlSnapshotResult(SemanticNamedAppControlSnapshotFailure{gone}));
    EXPECT_EQ(running->activations, 0);
}

TEST_F(ScreenElementToolsTest, AnAppThatNeverComesForwardFailsOnceItsSecondAndAHalfHasPassed) {
    installJotter();
    auto running = std::make_shared<WatchedRunningApplications>(desktop);
    running->heldFront = desktop->pidOf(kOther);
    auto own = toolsOver(running);
    const Nanoseconds began = clock.uptime();
    EXPECT_EQ(raise(*own, jotterTarget()),
              QStringLiteral("The named app did not become the verified frontmost app. Nothing was pressed."));
    // Looked for at each step of the clock until the wait's end, however long each step.
    EXPECT_EQ(clock.uptime() - began, std::chrono::milliseconds(1500));
    EXPECT_EQ(sleeps, 20);
    EXPECT_EQ(running->activations, 2);
}

// Where the desktop lets no one raise another's window (Wayland), the named app stays where
// it stands and the press goes on; the same app on a desktop that raises and then never
// comes forward is refused above.
TEST_F(ScreenElementToolsTest, ANamedAppTheDesktopWillNotRaiseStandsWhereItIs) {
    installJotter();
    auto running = std::make_shared<WatchedRunningApplications>(desktop);
    running->heldFront = desktop->pidOf(kOther);
    running->refusal = DesktopError::waylandSession;
    auto own = toolsOver(running);
    EXPECT_EQ(raise(*own, jotterTarget()), std::nullopt);
    EXPECT_EQ(sleeps, 0);
    EXPECT_EQ(running->activations, 1);

    // Any other refusal to raise is no licence to press from behind.
    running->refusal = DesktopError::noSuchWindow;
    EXPECT_NE(raise(*own, jotterTarget()), std::nullopt);
}

TEST_F(ScreenElementToolsTest, AStoppedTaskReadsAndActivatesNothing) {
    installJotter();
    (void)desktop->activate(desktop->pidOf(kOther));
    auto running = std::make_shared<WatchedRunningApplications>(desktop);
    auto own = toolsOver(running);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(snapshot(*own, jotterTarget(), std::nullopt, stop.get_token()),
              SemanticNamedAppControlSnapshotResult(SemanticNamedAppControlSnapshotFailure{
                  "The request was cancelled before the app's controls were read."}));
    EXPECT_EQ(raise(*own, jotterTarget(), stop.get_token()),
              QStringLiteral("The request was cancelled before the app was activated."));
    EXPECT_EQ(running->activations, 0);
}

// The listing is bound to the named app, not to whichever is in front: another app coming
// forward while it is read changes nothing in it, and nothing is pressed.
TEST_F(ScreenElementToolsTest, AFrontChangeDuringTheListingListsTheNamedAppAndPressesNothing) {
    installJotter();
    auto running = std::make_shared<WatchedRunningApplications>(desktop);
    running->holdFrontAfterQueries = 1;
    running->otherFront = desktop->pidOf(kOther);
    auto own = toolsOver(running);
    const auto result = snapshot(*own, jotterTarget());
    ASSERT_TRUE(std::holds_alternative<SemanticNamedAppControlSnapshot>(result));
    const auto& taken = std::get<SemanticNamedAppControlSnapshot>(result);
    EXPECT_EQ(taken.appName, "Jotter");
    EXPECT_EQ(taken.processIdentifier, qint32(jotterPid()));
    EXPECT_EQ(pressesOf("Save"), 0);
}

TEST_F(ScreenElementToolsTest, ASnapshotOffersAtMostSixtyFourPressableControls) {
    std::vector<SimulatedElement> controls{{.role = "AXTextField", .title = "Message", .value = QString()}};
    for (SimulatedElement& b : numberedButtons(100)) controls.push_back(std::move(b));
    installJotter(std::move(controls));
    auto own = toolsOver(desktop);
    const auto result = snapshot(*own, jotterTarget());
    ASSERT_TRUE(std::holds_alternative<SemanticNamedAppControlSnapshot>(result));
    const auto& candidates = std::get<SemanticNamedAppControlSnapshot>(result).candidates;
    ASSERT_EQ(candidates.size(), 64);
    for (qsizetype n = 0; n < candidates.size(); ++n) {
        EXPECT_EQ(candidates[n].key, "C" + QString::number(n + 1));
        // The text field is listed but never offered.
        EXPECT_EQ(candidates[n].index, n + 2);
        EXPECT_EQ(candidates[n].title, "Button " + QString::number(n + 1));
        EXPECT_FALSE(candidates[n].isSearchField);
    }
}

TEST_F(ScreenElementToolsTest, PriorityWordsPutMatchingControlsFirstAndNameMenuItems) {
    std::vector<SimulatedElement> controls{button("Close"), button("Open"), button("Save As"), button("Go")};
    for (SimulatedElement& b : numberedButtons(96, "Tool")) controls.push_back(std::move(b));
    SimulatedElement menu{.role = "AXMenu", .title = "File"};
    menu.children = {{.role = "AXMenuItem", .title = "Export File", .pressable = true},
                     {.role = "AXMenuItem", .title = "Open Recent", .pressable = true}};
    SimulatedElement file{.role = "AXMenuBarItem", .title = "File"};
    file.children = {menu};
    SimulatedElement bar{.role = "AXMenuBar"};
    bar.children = {file};
    installJotter(std::move(controls), bar);
    auto own = toolsOver(desktop);

    // "open" and "go" are no menu words: the one filler, the other too short; "open" still ranks.
    const auto result = snapshot(*own, jotterTarget(), "Open the Export dialog, go save");
    ASSERT_TRUE(std::holds_alternative<SemanticNamedAppControlSnapshot>(result));
    const auto& candidates = std::get<SemanticNamedAppControlSnapshot>(result).candidates;
    ASSERT_EQ(candidates.size(), 64);
    QStringList first;
    for (qsizetype n = 0; n < 6; ++n) first.append(candidates[n].title);
    EXPECT_EQ(first, (QStringList{"Open", "Save As", "Export File", "Close", "Go", "Tool 1"}));
    EXPECT_EQ(candidates[2].index, 101);
    EXPECT_EQ(candidates[2].axRole, "AXMenuItem");
    for (const SemanticNamedAppControlCandidate& candidate : candidates) EXPECT_NE(candidate.title, "Open Recent");
}

TEST_F(ScreenElementToolsTest, ASnapshotWithoutPressableControlsEndsItsListing) {
    installJotter({{.role = "AXTextField", .title = "Message", .value = QString()},
                   {.role = "AXSlider", .title = "Volume", .value = QString("3")}});
    auto own = toolsOver(desktop);
    EXPECT_EQ(snapshot(*own, jotterTarget()),
              SemanticNamedAppControlSnapshotResult(SemanticNamedAppControlSnapshotFailure{
                  "The named app exposed no visible Accessibility controls. Nothing was pressed."}));
}

TEST_F(ScreenElementToolsTest, ASnapshotWithoutAccessibilityRaisesTheNotice) {
    installJotter();
    trusted = false;
    auto own = toolsOver(desktop);
    EXPECT_EQ(snapshot(*own, jotterTarget()),
              SemanticNamedAppControlSnapshotResult(
                  SemanticNamedAppControlSnapshotFailure{"Accessibility permission is off. Nothing was pressed."}));
    EXPECT_FALSE(errors.toasts().isEmpty());
}

}  // namespace
}  // namespace qm::test
