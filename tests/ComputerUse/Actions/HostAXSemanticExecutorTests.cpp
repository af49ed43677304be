// The in-process executor over a simulated desktop, in virtual time: every wait of the
// settler passes at once and moves the clock on.
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QDir>

#include "ComputerUse/Actions/DesktopHostAXBridge.h"
#include "ComputerUse/Actions/HostAXBlockingClock.h"
#include "ComputerUse/Actions/HostAXPostPressSettler.h"
#include "ComputerUse/Actions/HostAXSemanticExecutor.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Foundation/Runtime/ManualClock.h"
#include "PlatformFakes/SimulatedDesktop.h"

namespace qm::ComputerControl {
namespace {

using Kind = HostAXSemanticExecutionResult::Kind;
using Controls = std::vector<HostAXSemanticControlIdentity>;

HostAXSemanticControlIdentity key(const QString& title) { return {"AXButton", title, "", true}; }

Controls keys(const QStringList& titles) {
    Controls controls;
    for (const QString& title : titles) controls.push_back(key(title));
    return controls;
}

// A key that types its title on the display.
SimulatedElement calculatorKey(const QString& title, QRect frame) {
    return {.role = "AXButton",
            .title = title,
            .identifier = "key " + title,
            .frame = frame,
            .onPress = [title](SimulatedDesktop& desktop) {
                const auto display = desktop.elementWithIdentifier("display");
                desktop.retitle(*display, desktop.titleOf(*display) + title);
            }};
}

SimulatedWindow calculatorWindow(const QString& title = "Calculator") {
    SimulatedElement window{.role = "AXWindow", .title = title, .frame = QRect(100, 100, 400, 400)};
    window.children.push_back({.role = "AXStaticText", .identifier = "display", .frame = QRect(110, 110, 380, 40)});
    int x = 110;
    for (const char* label : {"7", "8", "9", "=", "+"}) {
        window.children.push_back(calculatorKey(QString::fromLatin1(label), QRect(x, 200, 60, 40)));
        x += 70;
    }
    window.children.push_back({.role = "AXButton", .title = "Still", .frame = QRect(110, 300, 60, 40)});
    return {title, window.frame, true, window};
}

struct ExecutorRig {
    std::shared_ptr<SimulatedDesktop> desktop = std::make_shared<SimulatedDesktop>(QDir::tempPath());
    std::shared_ptr<VirtualHostAXBlockingClock> clock = std::make_shared<VirtualHostAXBlockingClock>();
    qint64 pid = 0;
    qint64 notes = 0;

    explicit ExecutorRig(std::vector<SimulatedWindow> windows = {calculatorWindow()}) {
        desktop->install({.id = "org.example.Notes",
                          .name = "Notes",
                          .running = true,
                          .windows = {{"Notes",
                                       QRect(600, 100, 300, 300),
                                       true,
                                       {.role = "AXWindow", .title = "Notes", .frame = QRect(600, 100, 300, 300)}}}});
        desktop->install(
            {.id = "org.example.Calculator", .name = "Calculator", .running = true, .windows = std::move(windows)});
        pid = desktop->pidOf("org.example.Calculator");
        notes = desktop->pidOf("org.example.Notes");
    }

    HostAXSemanticExecutor executor(std::shared_ptr<HostAXBlockingClock> time = {}) const {
        return HostAXSemanticExecutor({desktop, desktop, desktop, desktop, time ? time : clock, desktop});
    }
    AccessibilityElementId id(const QString& identifier) const { return *desktop->elementWithIdentifier(identifier); }
    QString display() const { return desktop->titleOf(id("display")); }
    int presses() const {
        int total = 0;
        for (const char* title : {"7", "8", "9", "=", "+"})
            total += desktop->pressCount(id(QStringLiteral("key ") + QString::fromLatin1(title)));
        return total;
    }
    qint64 frontmost() const { return (*desktop->frontmostApplication())->pid; }
};

TEST(HostAXSemanticExecutor, PressesEachControlInOrderAndWaitsUntilTheWindowSettles) {
    ExecutorRig rig;
    const auto result = rig.executor().pressSequence(rig.pid, "Calculator", keys({"7", "8", "9"}), nullptr);
    EXPECT_EQ(result.kind, Kind::completed) << result.reason.toStdString();
    EXPECT_EQ(result.pressed, (QStringList{"7", "8", "9"}));
    EXPECT_EQ(rig.display(), "789");
    // Each press changed the display at once, which then held still for 45 ms.
    EXPECT_DOUBLE_EQ(result.durationMilliseconds, 135.0);
}

TEST(HostAXSemanticExecutor, AnErrorReplyToAPressLeavesTheSequenceUncertainWithItsPrefix) {
    ExecutorRig rig;
    rig.desktop->setPressReply(rig.id("key ="), DesktopError::noReply);
    const auto result = rig.executor().pressSequence(rig.pid, "Calculator", keys({"7", "8", "9", "="}), nullptr);
    EXPECT_EQ(result.kind, Kind::uncertain);
    EXPECT_EQ(result.pressed, (QStringList{"7", "8", "9"}));
    EXPECT_EQ(result.attempted, "=");
    EXPECT_EQ(result.reason, QStringLiteral("Accessibility returned an indeterminate activation reply (%1).")
                                 .arg(int(DesktopError::noReply)));

    // Even the first control: an error does not prove that nothing happened.
    const auto first = rig.executor().pressSequence(rig.pid, "Calculator", keys({"="}), nullptr);
    EXPECT_EQ(first.kind, Kind::uncertain);
    EXPECT_TRUE(first.pressed.isEmpty());
    EXPECT_EQ(first.attempted, "=");
}

TEST(HostAXSemanticExecutor, RefusesBeforeAnyPressWhenTheWindowOrAControlIsNotExactlyThere) {
    struct Case {
        const char* name;
        std::function<void(ExecutorRig&)> setUp;
        std::vector<SimulatedWindow> windows;
        Controls controls;
        QString title;
        QString reason;
        bool cancelled = false;
    };
    SimulatedWindow secondKeys = calculatorWindow("Keys");
    secondKeys.content.children.push_back(calculatorKey("7", QRect(110, 350, 60, 40)));
    const std::vector<SimulatedWindow> one{calculatorWindow()};
    const std::vector<Case> cases{
        {"untrusted", [](ExecutorRig& rig) { rig.desktop->setTrusted(false); }, one, keys({"7"}), "Calculator",
         "Accessibility permission is unavailable."},
        {"no controls", {}, one, {}, "Calculator", "The bound semantic sequence is incomplete."},
        {"nine controls",
         {},
         one,
         keys({"7", "8", "9", "7", "8", "9", "7", "8", "9"}),
         "Calculator",
         "The bound semantic sequence is incomplete."},
        {"a disabled bound control",
         {},
         one,
         {{"AXButton", "7", "", false}},
         "Calculator",
         "The bound semantic sequence is incomplete."},
        {"an untitled bound control",
         {},
         one,
         {{"AXButton", "", "", true}},
         "Calculator",
         "The bound semantic sequence is incomplete."},
        {"two windows of that title",
         {},
         {calculatorWindow(), calculatorWindow()},
         keys({"7"}),
         "Calculator",
         "The exact bound window is no longer unique."},
        {"a title of control characters",
         {},
         one,
         keys({"7"}),
         QString::fromUtf8("\u200b\u0007"),
         "The exact bound window is no longer unique."},
        {"a missing control after present ones",
         {},
         one,
         keys({"7", "5"}),
         "Calculator",
         "One or more bound controls are no longer unique."},
        {"a control twice in the window",
         {},
         {secondKeys},
         keys({"7"}),
         "Keys",
         "One or more bound controls are no longer unique."},
        {"cancelled", {}, one, keys({"7"}), "Calculator", "Request cancelled.", true},
    };
    for (const Case& c : cases) {
        ExecutorRig rig(c.windows);
        if (c.setUp) c.setUp(rig);
        auto token = std::make_shared<EffectCancellationToken>();
        if (c.cancelled) token->cancel();
        const auto result = rig.executor().pressSequence(rig.pid, c.title, c.controls, token);
        EXPECT_EQ(result.kind, Kind::rejectedBeforeEffect) << c.name;
        EXPECT_EQ(result.reason, c.reason) << c.name;
        EXPECT_EQ(rig.presses(), 0) << c.name;
        EXPECT_TRUE(result.pressed.isEmpty()) << c.name;
    }
    ExecutorRig rig;
    EXPECT_EQ(rig.executor().pressSequence(999999, "Calculator", keys({"7"}), nullptr).reason,
              "The bound application is no longer running.");
}

TEST(HostAXSemanticExecutor, AMinimisedTwinWindowDoesNotCount) {
    ExecutorRig rig({calculatorWindow(), calculatorWindow()});
    const auto windows = *rig.desktop->windows();
    ASSERT_TRUE(rig.desktop->setMinimized(windows[1].id, true).has_value());
    const auto result = rig.executor().pressSequence(rig.pid, "Calculator", keys({"7"}), nullptr);
    EXPECT_EQ(result.kind, Kind::completed) << result.reason.toStdString();
}

TEST(HostAXSemanticExecutor, APressThatChangesNothingCountsAsDoneAfterTheQuietWait) {
    ExecutorRig rig;
    const auto result = rig.executor().pressSequence(rig.pid, "Calculator", keys({"Still", "7"}), nullptr);
    EXPECT_EQ(result.kind, Kind::completed) << result.reason.toStdString();
    EXPECT_DOUBLE_EQ(result.durationMilliseconds, 180.0 + 45.0);
}

// A clock whose every sleep lets an animation move the display on.
class AnimatingClock final : public HostAXBlockingClock {
public:
    explicit AnimatingClock(std::function<void()> frame) : m_frame(std::move(frame)) {}
    Nanoseconds uptime() const override { return m_time.uptime(); }
    void sleep(Nanoseconds duration) override {
        m_time.sleep(duration);
        m_frame();
    }

private:
    VirtualHostAXBlockingClock m_time;
    std::function<void()> m_frame;
};

TEST(HostAXSemanticExecutor, AWindowThatDoesNotSettleStopsTheSequenceAfterTheRecordedPress) {
    ExecutorRig rig;
    const auto animation =
        std::make_shared<AnimatingClock>([&] { rig.desktop->retitle(rig.id("display"), rig.display() + "."); });
    const auto result = rig.executor(animation).pressSequence(rig.pid, "Calculator", keys({"7", "8"}), nullptr);
    EXPECT_EQ(result.kind, Kind::uncertain);
    EXPECT_EQ(result.pressed, QStringList{"7"});
    EXPECT_EQ(result.attempted, "7");
    EXPECT_EQ(result.reason,
              "The app did not settle after the recorded activation (timedOut); no later control was pressed.");
    EXPECT_EQ(rig.desktop->pressCount(rig.id("key 8")), 0);
}

TEST(HostAXSemanticExecutor, AWindowGoneOrACancelWhileSettlingEndsUncertain) {
    struct Case {
        const char* outcome;
        std::function<void(ExecutorRig&, EffectCancellationToken&)> duringPress;
    };
    const Case cases[] = {
        {"unavailable",
         [](ExecutorRig& rig, EffectCancellationToken&) {
             const QList<DesktopWindow> windows = *rig.desktop->windows();
             for (const DesktopWindow& window : windows)
                 if (window.ownerPid == rig.pid) (void)rig.desktop->setMinimized(window.id, true);
         }},
        {"cancelled", [](ExecutorRig&, EffectCancellationToken& token) { token.cancel(); }},
    };
    for (const Case& c : cases) {
        ExecutorRig rig;
        auto token = std::make_shared<EffectCancellationToken>();
        const auto result = [&] {
            // The scripted press reaches back into the rig: build the scene, then script it.
            SimulatedWindow scripted = calculatorWindow("Scripted");
            scripted.content.children.push_back({.role = "AXButton",
                                                 .title = "Go",
                                                 .frame = QRect(300, 300, 60, 40),
                                                 .onPress = [&](SimulatedDesktop&) { c.duringPress(rig, *token); }});
            rig.desktop->install(
                {.id = "org.example.Scripted", .name = "Scripted", .running = true, .windows = {scripted}});
            rig.pid = rig.desktop->pidOf("org.example.Scripted");
            return rig.executor().pressSequence(rig.pid, "Scripted", keys({"Go", "7"}), token);
        }();
        EXPECT_EQ(result.kind, Kind::uncertain) << c.outcome;
        EXPECT_EQ(result.pressed, QStringList{"Go"}) << c.outcome;
        EXPECT_EQ(result.reason, QStringLiteral("The app did not settle after the recorded activation (%1); no later "
                                                "control was pressed.")
                                     .arg(c.outcome));
    }
}

TEST(HostAXSemanticExecutor, GivesTheFrontBackOnlyWhenTheTargetTookIt) {
    ExecutorRig rig;
    // Pressing "Raise" brings the calculator forward, as some applications do.
    SimulatedWindow window = calculatorWindow("Front");
    window.content.children.push_back(
        {.role = "AXButton",
         .title = "Raise",
         .frame = QRect(300, 300, 60, 40),
         .onPress = [](SimulatedDesktop& desktop) { (void)desktop.activate(desktop.pidOf("org.example.Front")); }});
    rig.desktop->install({.id = "org.example.Front", .name = "Front", .running = true, .windows = {window}});
    const qint64 front = rig.desktop->pidOf("org.example.Front");
    ASSERT_TRUE(rig.desktop->activate(rig.notes).has_value());
    const auto result = rig.executor().pressSequence(front, "Front", keys({"Raise"}), nullptr);
    EXPECT_EQ(result.kind, Kind::completed) << result.reason.toStdString();
    EXPECT_EQ(rig.frontmost(), rig.notes);
}

TEST(HostAXSemanticExecutor, NamesAnUnlabelledElementByItsDescendantsLastChildFirst) {
    AccessibilityElement group{.id = 1, .role = "AXGroup"};
    group.children.push_back({.id = 2, .role = "AXStaticText", .title = "A"});
    group.children.push_back({.id = 3, .role = "AXStaticText", .value = QString("B")});
    EXPECT_EQ(HostAXSemanticExecutor::semanticLabels(group), (QStringList{"B", "A", QString::fromUtf8("B \u00b7 A")}));
    // Own names come first and alone: title, identifier, value, without repeats.
    const AccessibilityElement named{
        .id = 4, .role = "AXButton", .title = " Save\n", .identifier = "Save", .value = QString("v")};
    EXPECT_EQ(HostAXSemanticExecutor::semanticLabels(named), (QStringList{"Save", "v"}));
    // Depths below three are not looked at.
    AccessibilityElement deep{.id = 10, .role = "AXGroup"};
    AccessibilityElement* level = &deep;
    for (AccessibilityElementId id = 11; id <= 14; ++id) {
        level->children.push_back({.id = id, .role = "AXGroup", .title = id == 14 ? "Deep" : ""});
        level = &level->children.back();
    }
    EXPECT_TRUE(HostAXSemanticExecutor::semanticLabels(deep).isEmpty());

    const auto found = HostAXSemanticExecutor::candidates(group);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].element, 1u);
    EXPECT_EQ(found[1].element, 3u);
    EXPECT_EQ(found[2].element, 2u);
    EXPECT_EQ(HostAXSemanticExecutor::semanticState(group), QString::fromUtf8("AXGroup\x1f"
                                                                              "B\x1e"
                                                                              "A\x1e"
                                                                              "B \u00b7 A\x1f\x1f"
                                                                              "1\n"
                                                                              "AXStaticText\x1f"
                                                                              "B\x1f"
                                                                              "B\x1f"
                                                                              "1\n"
                                                                              "AXStaticText\x1f"
                                                                              "A\x1f\x1f"
                                                                              "1"));
}

TEST(HostAXSemanticExecutor, WalksAtMostSevenHundredElements) {
    AccessibilityElement window{.id = 1, .role = "AXWindow", .title = "W"};
    for (AccessibilityElementId id = 2; id < 1000; ++id) window.children.push_back({.id = id, .role = "AXButton"});
    EXPECT_EQ(HostAXSemanticExecutor::candidates(window).size(), 700u);
}

TEST(HostAXPostPressSettler, EndsAsTheWindowStateBehaves) {
    using HostAXPostPressSettler::Outcome;
    struct Case {
        const char* name;
        std::function<std::optional<QString>(int poll)> state;
        Outcome outcome;
        int endsAtMilliseconds;
    };
    const Case cases[] = {
        {"nothing changes", [](int) { return std::optional<QString>("before"); }, Outcome::unchanged, 180},
        {"one change that holds", [](int) { return std::optional<QString>("after"); }, Outcome::settled, 45},
        {"a change after 60 ms", [](int poll) { return std::optional<QString>(poll < 4 ? "before" : "after"); },
         Outcome::settled, 105},
        {"changes on every poll", [](int poll) { return std::optional(QString::number(poll)); }, Outcome::timedOut,
         405},
        {"the window is gone", [](int) { return std::optional<QString>(); }, Outcome::unavailable, 0},
    };
    for (const Case& c : cases) {
        VirtualHostAXBlockingClock clock;
        int poll = 0;
        const auto outcome = HostAXPostPressSettler::wait(
            "before", [&] { return c.state(poll++); }, clock, nullptr);
        EXPECT_EQ(outcome, c.outcome) << c.name;
        EXPECT_EQ(clock.uptime(), std::chrono::milliseconds(c.endsAtMilliseconds)) << c.name;
    }
    // A walk slower than the whole schedule: its one change is confirmed by one more read,
    // a window that goes on changing is not.
    for (const bool keepsChanging : {false, true}) {
        VirtualHostAXBlockingClock clock;
        int poll = 0;
        const auto outcome = HostAXPostPressSettler::wait(
            "before",
            [&] {
                if (poll == 0) clock.sleep(std::chrono::milliseconds(400));
                const int read = poll++;
                return std::optional(keepsChanging ? QString::number(read) : QStringLiteral("after"));
            },
            clock, nullptr);
        EXPECT_EQ(outcome, keepsChanging ? Outcome::timedOut : Outcome::settled) << keepsChanging;
        EXPECT_EQ(poll, 2) << keepsChanging;
    }
    VirtualHostAXBlockingClock clock;
    EffectCancellationToken token;
    token.cancel();
    EXPECT_EQ(HostAXPostPressSettler::wait(
                  "before", [] { return std::optional<QString>("before"); }, clock, &token),
              Outcome::cancelled);
}

// --- Pointer click ---

SimulatedWindow formWindow() {
    SimulatedElement window{.role = "AXWindow", .title = "Form", .frame = QRect(100, 100, 400, 400)};
    SimulatedElement open{.role = "AXButton", .title = "Open", .frame = QRect(110, 110, 100, 40)};
    open.children.push_back({.role = "AXStaticText", .title = "Open", .frame = QRect(120, 115, 80, 30)});
    SimulatedElement toggle{.role = "AXButton", .title = "Toggle", .frame = QRect(110, 200, 100, 40)};
    toggle.children.push_back({.role = "AXCheckBox", .title = "Option", .frame = QRect(150, 210, 30, 20)});
    window.children = {open, toggle, {.role = "AXButton", .title = "Tiny", .frame = QRect(300, 300, 3, 3)}};
    return {"Form", window.frame, true, window};
}

QStringList pointerEvents(const SimulatedDesktop& desktop) {
    QStringList events;
    for (const QString& event : desktop.postedEvents())
        if (event.startsWith("down:") || event.startsWith("up:") || event.startsWith("warp:") ||
            event.startsWith("click:"))
            events.append(event);
    return events;
}

TEST(HostAXSemanticExecutor, ClicksTheCentreOfTheControlAfterBringingItsAppForward) {
    ExecutorRig rig({formWindow()});
    ASSERT_TRUE(rig.desktop->activate(rig.notes).has_value());
    rig.desktop->setPointerPosition(QPoint(5, 6));
    const auto result = rig.executor().pointerClick(rig.pid, "Form", key("Open"), nullptr);
    EXPECT_EQ(result.kind, Kind::completed) << result.reason.toStdString();
    EXPECT_EQ(result.pressed, QStringList{"Open"});
    // The label over the button's centre is part of it: the click lands on the button.
    const QPoint centre = QRect(110, 110, 100, 40).center();
    const QString at = QStringLiteral("%1,%2").arg(centre.x()).arg(centre.y());
    // Held for 40 ms; the user's pointer goes back where it was 80 ms later.
    EXPECT_EQ(pointerEvents(*rig.desktop), (QStringList{"down:" + at + ":left", "up:" + at + ":left", "warp:5,6"}));
    EXPECT_DOUBLE_EQ(result.durationMilliseconds, 120.0);
    // The application that was in front comes back, a moment after the click.
    EXPECT_EQ(rig.frontmost(), rig.notes);
    EXPECT_EQ(rig.clock->uptime(), std::chrono::milliseconds(420));
}

TEST(HostAXSemanticExecutor, PostsNoClickThatCouldLandElsewhere) {
    struct Case {
        const char* name;
        HostAXSemanticControlIdentity control;
        QString reason;
        bool untrusted = false;
        bool cancelled = false;
    };
    const Case cases[] = {
        {"a checkbox over the centre", key("Toggle"),
         "Another element is at the bound control's position; the click was not posted."},
        {"smaller than 4 by 4", key("Tiny"), "The bound control is no longer unique and visible."},
        {"not in the window", key("Close"), "The bound control is no longer unique and visible."},
        {"untrusted", key("Open"), "Accessibility permission is unavailable.", true},
        {"cancelled", key("Open"), "Request cancelled.", false, true},
    };
    for (const Case& c : cases) {
        ExecutorRig rig({formWindow()});
        rig.desktop->setTrusted(!c.untrusted);
        auto token = std::make_shared<EffectCancellationToken>();
        if (c.cancelled) token->cancel();
        const auto result = rig.executor().pointerClick(rig.pid, "Form", c.control, token);
        EXPECT_EQ(result.kind, Kind::rejectedBeforeEffect) << c.name;
        EXPECT_EQ(result.reason, c.reason) << c.name;
        EXPECT_TRUE(pointerEvents(*rig.desktop).isEmpty()) << c.name;
    }
    ExecutorRig rig({formWindow()});
    EXPECT_EQ(rig.executor().pointerClick(999999, "Form", key("Open"), nullptr).reason,
              "The bound application is no longer running.");
}

// Another process's window stays over the whole screen, whatever is activated.
class CoveredWindows final : public WindowServer {
public:
    explicit CoveredWindows(std::shared_ptr<SimulatedDesktop> desktop) : m_desktop(std::move(desktop)) {}
    std::expected<QList<DesktopWindow>, DesktopError> windows() override {
        auto windows = m_desktop->windows();
        if (windows) windows->prepend({1, 77, "Sheet", "Sheet", QRect(0, 0, 1440, 900), 0, true});
        return windows;
    }
    std::expected<std::optional<DesktopWindow>, DesktopError> activeWindow() override {
        return m_desktop->activeWindow();
    }

private:
    std::shared_ptr<SimulatedDesktop> m_desktop;
};

// An application that never comes forward when asked.
class StubbornApplications final : public RunningApplications {
public:
    explicit StubbornApplications(std::shared_ptr<SimulatedDesktop> desktop) : m_desktop(std::move(desktop)) {}
    std::expected<QList<RunningApplication>, DesktopError> runningApplications() override {
        return m_desktop->runningApplications();
    }
    std::expected<std::optional<RunningApplication>, DesktopError> frontmostApplication() override {
        return m_desktop->frontmostApplication();
    }
    std::expected<void, DesktopError> activate(qint64) override { return {}; }
    std::expected<void, DesktopError> quit(qint64 pid) override { return m_desktop->quit(pid); }

private:
    std::shared_ptr<SimulatedDesktop> m_desktop;
};

TEST(HostAXSemanticExecutor, ClicksNothingUnderAnotherProcesssWindowOrInAnAppThatStaysBehind) {
    ExecutorRig rig({formWindow()});
    const HostAXSemanticExecutor covered(
        {rig.desktop, rig.desktop, std::make_shared<CoveredWindows>(rig.desktop), rig.desktop, rig.clock, rig.desktop});
    EXPECT_EQ(covered.pointerClick(rig.pid, "Form", key("Open"), nullptr).reason,
              "Another element is at the bound control's position; the click was not posted.");
    EXPECT_TRUE(pointerEvents(*rig.desktop).isEmpty());

    ASSERT_TRUE(rig.desktop->activate(rig.notes).has_value());
    const Nanoseconds before = rig.clock->uptime();
    const HostAXSemanticExecutor stubborn(
        {rig.desktop, std::make_shared<StubbornApplications>(rig.desktop), rig.desktop, rig.desktop, rig.clock});
    const auto result = stubborn.pointerClick(rig.pid, "Form", key("Open"), nullptr);
    EXPECT_EQ(result.kind, Kind::rejectedBeforeEffect);
    EXPECT_EQ(result.reason, "The bound application could not be brought forward.");
    EXPECT_EQ(rig.clock->uptime() - before, std::chrono::milliseconds(1500));
    EXPECT_TRUE(pointerEvents(*rig.desktop).isEmpty());
}

// --- Selection ---

TEST(HostAXSemanticExecutor, ReadsTheSelectionOfTheOneMatchingEditor) {
    SimulatedElement window{.role = "AXWindow", .title = "Compose", .frame = QRect(100, 100, 400, 400)};
    window.children.push_back({.role = "AXTextField",
                               .title = "Message",
                               .identifier = "message",
                               .value = QString::fromUtf8("h\u00e9llo"),
                               .frame = QRect(110, 110, 300, 30)});
    for (int twin = 0; twin < 2; ++twin)
        window.children.push_back({.role = "AXTextField",
                                   .title = "Subject",
                                   .value = QString("x"),
                                   .frame = QRect(110, 150 + 40 * twin, 300, 30)});
    ExecutorRig rig({{"Compose", window.frame, true, window}});
    const HostAXSemanticExecutor executor = rig.executor();
    const HostAXSemanticControlIdentity message{"AXTextField", "Message", QString::fromUtf8("h\u00e9llo"), true};
    // Only a caret: at the end of the value.
    EXPECT_EQ(executor.selectedTextRange(rig.pid, "Compose", message), (SelectedTextRange{5, 0}));
    rig.desktop->setSelectedRange(rig.id("message"), AccessibilityTextRange{1, 3});
    EXPECT_EQ(executor.selectedTextRange(rig.pid, "Compose", message), (SelectedTextRange{1, 3}));
    EXPECT_EQ(executor.selectedTextRange(rig.pid, "Compose", {"AXTextField", "Message", "hello", true}), std::nullopt);
    // An empty bound value matches only an empty one here.
    EXPECT_EQ(executor.selectedTextRange(rig.pid, "Compose", {"AXTextField", "Message", "", true}), std::nullopt);
    EXPECT_EQ(executor.selectedTextRange(rig.pid, "Compose", {"AXTextField", "Subject", "x", true}), std::nullopt);
    EXPECT_EQ(executor.selectedTextRange(rig.pid, "Elsewhere", message), std::nullopt);
}

// --- The bridge ---

ControlSnapshot snapshotOf(qint64 pid, const QString& title) {
    ControlSnapshot snapshot;
    snapshot.target = {"org.example.Calculator", "Calculator", pid};
    snapshot.windowTitle = title;
    return snapshot;
}

Control controlTitled(const QString& title) {
    Control control;
    control.axRole = "AXButton";
    control.title = title;
    return control;
}

TEST(DesktopHostAXBridge, RunsTheExecutorOffTheMainThreadInTheTestsVirtualTime) {
    ExecutorRig rig;
    ManualClock clock;
    const auto bridge = makeDesktopHostAXBridge(SimulatedDesktop::services(rig.desktop), clock);
    const auto effect = ComputerControlEffectContext{std::make_shared<EffectCancellationToken>(), {}};
    const auto pressed = QCoro::waitFor(bridge->hostAXPressSequence(snapshotOf(rig.pid, "Calculator"),
                                                                    {controlTitled("7"), controlTitled("8")}, effect));
    EXPECT_EQ(pressed.kind, Kind::completed) << pressed.reason.toStdString();
    EXPECT_EQ(pressed.pressed, (QStringList{"7", "8"}));
    EXPECT_DOUBLE_EQ(pressed.durationMilliseconds, 90.0);
    EXPECT_EQ(rig.display(), "78");
}

TEST(DesktopHostAXBridge, ACancelledEffectStartsNothing) {
    ExecutorRig rig;
    const auto bridge = makeDesktopHostAXBridge(SimulatedDesktop::services(rig.desktop), rig.clock);
    auto token = std::make_shared<EffectCancellationToken>();
    token->cancel();
    const ComputerControlEffectContext effect{token, {}};
    const auto pressed =
        QCoro::waitFor(bridge->hostAXPressSequence(snapshotOf(rig.pid, "Calculator"), {controlTitled("7")}, effect));
    const auto clicked =
        QCoro::waitFor(bridge->hostPointerClick(snapshotOf(rig.pid, "Calculator"), controlTitled("7"), effect));
    for (const auto& result : {pressed, clicked}) {
        EXPECT_EQ(result.kind, Kind::rejectedBeforeEffect);
        EXPECT_EQ(result.reason, "Request cancelled.");
        EXPECT_EQ(result.durationMilliseconds, 0.0);
    }
    EXPECT_EQ(rig.presses(), 0);
    EXPECT_TRUE(pointerEvents(*rig.desktop).isEmpty());
    std::stop_source stopped;
    stopped.request_stop();
    const auto alsoCancelled = QCoro::waitFor(bridge->hostAXPressSequence(
        snapshotOf(rig.pid, "Calculator"), {controlTitled("7")}, {nullptr, stopped.get_token()}));
    EXPECT_EQ(alsoCancelled.reason, "Request cancelled.");
    EXPECT_EQ(rig.presses(), 0);
}

}  // namespace
}  // namespace qm::ComputerControl
