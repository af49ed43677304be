#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <QCoro/QCoroTask>

#include "App/Canvas/AgentAttentionJumpCoordinator.h"
#include "Canvas/Attention/AgentAttentionNotifier.h"
#include "Canvas/Attention/AttentionInboxFixture.h"
#include "Core/AppShell/AppState.h"
#include "Core/Attention/ErrorCenter.h"
#include "Platform/FakeNotificationServer.h"
#include "Platform/Linux/DBusDesktopNotifications.h"
#include "PlatformFakes/InMemoryUserDefaults.h"

namespace qm::agentattentionjumpcoordinatortests {
namespace {

using namespace std::chrono_literals;
using namespace AgentAttentionJumpCoordinator;

const QUuid kWorkspace = QUuid::fromString(QStringLiteral("0A1B2C3D-4E5F-4061-8273-8495A6B7C8D9"));

QString shortId(const QUuid& id) { return attentionUuidString(id).left(4); }

// The canvas, window and terminals as the jump sees them.
struct FakeDesk {
    QList<CanvasNode> nodes;
    QSet<QUuid> sessions;
    int switchingChecksLeft = 0;  // answers true this many times
    WorkspaceSwitchResult switchResult = QStringList{};
    int focusEngagedAfterAsks = 1;  // 0: never
    bool acceptsKeyboard = true;
    int keyboardTakesAttempts = 1;  // 0: never
    QStringList calls;
    int focusAsks = 0;
    int keyboardAttempts = 0;

    QUuid addCard(AgentKind agent, const QString& title, bool live = true) {
        const QUuid id = QUuid::createUuid();
        nodes.append(CanvasNode{id, TerminalNodeContent{id, agent}, title});
        if (live) sessions.insert(id);
        return id;
    }

    QCoro::Task<WorkspaceSwitchResult> switchTo(QUuid id) {
        calls.append("switch " + shortId(id));
        co_return switchResult;
    }

    void fill(Collaborators& c) {
        c.hasSession = [this](const QUuid& id) { return sessions.contains(id); };
        c.canvasNodes = [this] { return nodes; };
        c.isSwitchingWorkspace = [this] { return switchingChecksLeft-- > 0; };
        c.switchWorkspace = [this](QUuid id) { return switchTo(id); };
        c.bringToFront = [this](const QUuid& id) { calls.append("front " + shortId(id)); };
        c.focus = [this](const QUuid& id) { calls.append("focus " + shortId(id)); };
        c.flashInjection = [this](const QUuid& id) { calls.append("flash " + shortId(id)); };
        c.focusEngaged = [this](const QUuid&) {
            return focusEngagedAfterAsks != 0 && ++focusAsks >= focusEngagedAfterAsks;
        };
        c.bringApplicationForward = [this] { calls.append("forward"); };
        c.mainWindowAcceptsKeyboard = [this] { return acceptsKeyboard; };
        c.makeTerminalFirstResponder = [this](const QUuid& id) {
            calls.append("keyboard " + shortId(id));
            return keyboardTakesAttempts != 0 && ++keyboardAttempts >= keyboardTakesAttempts;
        };
    }
};

class AgentAttentionJumpTest : public ::testing::Test {
public:
    void SetUp() override {
        state.setPhase(AppPhase::ready);
        state.setShowSettings(true);
        inbox.workspaces.setShowingGallery(true);
        card = desk.addCard(AgentKind::claude, QStringLiteral("Refactor parser"));
    }

    Collaborators collaborators() {
        Collaborators c;
        c.clock = &inbox.clock;
        c.attention = &inbox.center;
        c.state = &state;
        c.workspaces = &inbox.workspaces;
        c.errors = &errors;
        desk.fill(c);
        return c;
    }

    AgentAttentionEvent event(std::optional<QUuid> workspace = std::nullopt) const {
        AgentAttentionEvent e;
        e.id = QStringLiteral("task-JUMP");
        e.terminalID = card;
        e.terminalTitle = QStringLiteral("Refactor parser");
        e.agent = AgentKind::claude;
        e.workspaceID = workspace;
        e.workspaceName = QStringLiteral("Website");
        return e;
    }

    // Runs the jump on the manual clock; `elapsed` is how long it took.
    Outcome run(const AgentAttentionEvent& e) {
        const Nanoseconds start = inbox.clock.uptime();
        auto task = jump(e, collaborators());
        for (int i = 0; i < 10000 && !task.isReady(); ++i) inbox.clock.advance(5ms);
        elapsed = inbox.clock.uptime() - start;
        EXPECT_TRUE(task.isReady());
        return QCoro::waitFor(std::move(task));
    }

    QStringList toasts() const {
        QStringList shown;
        for (const Toast& t : errors.toasts()) shown.append(t.title + " | " + t.message);
        return shown;
    }

    test::AttentionInboxFixture inbox;
    AppState state;
    ErrorCenter errors{inbox.clock};
    FakeDesk desk;
    QUuid card;
    Nanoseconds elapsed{0};
};

TEST_F(AgentAttentionJumpTest, EntersTheWorkspaceAndFocusesTheCard) {
    desk.switchResult = QStringList{"Codex in api didn't reopen.", "Gemini CLI in web didn't reopen.", "A third."};
    desk.focusEngagedAfterAsks = 3;
    const QString c = shortId(card);

    EXPECT_EQ(run(event(kWorkspace)), Outcome::focused());
    EXPECT_EQ(desk.calls, (QStringList{"forward", "switch " + shortId(kWorkspace), "front " + c, "focus " + c,
                                       "flash " + c, "keyboard " + c}));
    EXPECT_EQ(toasts(), (QStringList{"A saved agent wasn't reopened | Codex in api didn't reopen.",
                                     "A saved agent wasn't reopened | Gemini CLI in web didn't reopen."}));
    EXPECT_FALSE(state.showSettings());
    EXPECT_FALSE(inbox.workspaces.isShowingGallery());
    EXPECT_EQ(elapsed, 150ms);  // two 75 ms pauses before the canvas confirmed focus
}

TEST_F(AgentAttentionJumpTest, StopsWhereTheWayIsBlocked) {
    struct Case {
        const char* name;
        std::function<void(AgentAttentionJumpTest&)> arrange;
        std::optional<QUuid> workspace;
        Outcome outcome;
        QStringList toasts;
        bool switched;
        bool forward;
    };
    const Case cases[] = {
        {"never ready",
         [](auto& t) { t.state.setPhase(AppPhase::onboarding); },
         kWorkspace,
         Outcome::unavailable(Reason::notReady),
         {},
         false,
         false},
        {"active workspace is not switched",
         [](auto& t) { t.inbox.workspaces.replaceForTesting({}, kWorkspace); },
         kWorkspace,
         Outcome::focused(),
         {},
         false,
         true},
        {"no workspace", [](auto&) {}, std::nullopt, Outcome::focused(), {}, false, true},
        {"canvas still switching",
         [](auto& t) { t.desk.switchingChecksLeft = 1000; },
         kWorkspace,
         Outcome::unavailable(Reason::workspaceBusy),
         {"Quillmere is still opening a workspace | Try that agent again in a moment."},
         false,
         true},
        {"canvas done switching after a second",
         [](auto& t) { t.desk.switchingChecksLeft = 9; },
         kWorkspace,
         Outcome::focused(),
         {},
         true,
         true},
        {"workspace deleted",
         [](auto& t) {
             t.desk.switchResult = std::unexpected(WorkspaceSwitchFailure{true, "No workspace."});
         },
         kWorkspace,
         Outcome::unavailable(Reason::workspaceGone),
         {"That workspace was deleted | Website"},
         true,
         true},
        {"switch failed",
         [](auto& t) {
             t.desk.switchResult = std::unexpected(WorkspaceSwitchFailure{false, "The disk is full."});
         },
         kWorkspace,
         Outcome::unavailable(Reason::workspaceBusy),
         {"Couldn't open that workspace | The disk is full."},
         true,
         true},
        {"card closed",
         [](auto& t) { t.desk.sessions.clear(); },
         std::nullopt,
         Outcome::switchedOnly(Reason::sessionGone),
         {"That agent isn't on the canvas anymore | Refactor parser was closed or didn't reopen."},
         false,
         true},
        {"focus never confirmed",
         [](auto& t) { t.desk.focusEngagedAfterAsks = 0; },
         std::nullopt,
         Outcome::focusedUnverified(),
         {},
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentAttentionJumpTest& t = *this;
        t.state.setPhase(AppPhase::ready);
        t.inbox.workspaces.replaceForTesting({}, std::nullopt);
        t.desk = FakeDesk{};
        t.card = t.desk.addCard(AgentKind::claude, QStringLiteral("Refactor parser"));
        for (const Toast& toast : errors.toasts()) errors.dismiss(toast.id);
        c.arrange(t);

        EXPECT_EQ(run(event(c.workspace)), c.outcome);
        EXPECT_EQ(toasts(), c.toasts);
        EXPECT_EQ(desk.calls.contains("switch " + shortId(kWorkspace)), c.switched);
        EXPECT_EQ(desk.calls.contains("forward"), c.forward);
    }
}

TEST_F(AgentAttentionJumpTest, WaitsTheStatedTimes) {
    state.setPhase(AppPhase::onboarding);
    EXPECT_EQ(run(event()), Outcome::unavailable(Reason::notReady));
    EXPECT_GE(elapsed, 20s);
    EXPECT_LT(elapsed, 20s + 250ms);

    state.setPhase(AppPhase::ready);
    desk.switchingChecksLeft = 1000;
    run(event(kWorkspace));
    EXPECT_EQ(elapsed, 24 * 125ms);

    desk.switchingChecksLeft = 0;
    desk.focusEngagedAfterAsks = 0;
    desk.keyboardTakesAttempts = 0;
    run(event());
    EXPECT_EQ(elapsed, 16 * 75ms + 2 * 100ms);  // focus given up, then the keyboard's three attempts
}

TEST_F(AgentAttentionJumpTest, KeyboardFocusIsTriedThreeTimesUnlessASheetHoldsIt) {
    struct Case {
        const char* name;
        bool acceptsKeyboard;
        int takesAttempts;
        int attempts;
    };
    const Case cases[] = {
        {"first try", true, 1, 1},
        {"second try", true, 2, 2},
        {"never: third is the last", true, 0, 3},
        {"sheet attached", false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desk.calls.clear();
        desk.acceptsKeyboard = c.acceptsKeyboard;
        desk.keyboardTakesAttempts = c.takesAttempts;
        desk.keyboardAttempts = 0;
        EXPECT_EQ(run(event()), Outcome::focused());
        EXPECT_EQ(desk.calls.filter("keyboard").size(), c.attempts);
    }
}

TEST_F(AgentAttentionJumpTest, FindsTheAgentUnderItsNewSessionAndNeverGuesses) {
    const QUuid recorded = inbox.readyAgent();
    ASSERT_FALSE(recorded.isNull());
    const QString id = inbox.finishRun(recorded);
    ASSERT_NE(inbox.event(id), nullptr);
    inbox.center.setInboxPresented(true);

    // The recorded session is gone; one live Gemini card of the same title stands for it.
    desk = FakeDesk{};
    desk.addCard(AgentKind::gemini, QStringLiteral("Other task"));
    desk.addCard(AgentKind::claude, QStringLiteral("Refactor parser"));
    desk.addCard(AgentKind::gemini, QStringLiteral("Refactor parser"), false);
    const QUuid reopened = desk.addCard(AgentKind::gemini, QStringLiteral("Refactor parser"));
    AgentAttentionEvent e = *inbox.event(id);

    EXPECT_EQ(run(e), Outcome::focused());
    EXPECT_TRUE(desk.calls.contains("focus " + shortId(reopened)));
    EXPECT_EQ(inbox.event(id)->terminalID, reopened);
    EXPECT_TRUE(inbox.event(id)->isRead);
    EXPECT_FALSE(inbox.center.isInboxPresented());

    // Two look-alikes: no guess, and the event leaves the inbox.
    desk.addCard(AgentKind::gemini, QStringLiteral("Refactor parser"));
    e.terminalID = recorded;
    EXPECT_EQ(run(e), Outcome::switchedOnly(Reason::sessionGone));
    EXPECT_EQ(inbox.event(id), nullptr);
}

TEST_F(AgentAttentionJumpTest, BlockedJumpsLeaveTheEventAsTheUserExpects) {
    const QUuid terminal = inbox.readyAgent();
    ASSERT_FALSE(terminal.isNull());
    const QString busy = inbox.finishRun(terminal);
    const QString gone = inbox.finishRun(terminal);

    desk.switchingChecksLeft = 1000;
    AgentAttentionEvent e = *inbox.event(busy);
    e.workspaceID = kWorkspace;
    run(e);
    EXPECT_FALSE(inbox.event(busy)->isRead);  // still counts toward the badge

    desk.switchingChecksLeft = 0;
    desk.switchResult = std::unexpected(WorkspaceSwitchFailure{true, {}});
    e = *inbox.event(gone);
    e.workspaceID = kWorkspace;
    run(e);
    EXPECT_EQ(inbox.event(gone), nullptr);
}

// A notification goes out over a real bus; the server's "Go to Agent" brings the jump.
TEST_F(AgentAttentionJumpTest, GoToAgentOnADesktopNotificationJumpsToTheCard) {
    test::PrivateSessionBus bus;
    if (!bus.isRunning()) GTEST_FAIL() << "needs dbus-daemon (scripts/bootstrap installs package dbus)";
    QDBusConnection serverBus = bus.connect(QStringLiteral("server"));
    QDBusConnection appBus = bus.connect(QStringLiteral("app"));
    test::FakeNotificationServer server(serverBus);
    ASSERT_TRUE(server.start());
    auto desktop = std::make_shared<DBusDesktopNotifications>(appBus);
    AgentAttentionNotifier notifier(desktop, std::make_shared<InMemoryUserDefaults>(), inbox.clock);
    notifier.setQueries(
        {.attentionCenter = [this] { return &inbox.center; }, .presentationState = {}, .focusedCard = {}});
    QList<Outcome> outcomes;
    QObject::connect(&notifier, &AgentAttentionNotifier::jumpRequested, [&](const AgentAttentionEvent& e) {
        auto task = jump(e, collaborators());
        EXPECT_TRUE(task.isReady());  // nothing here makes it pause
        outcomes.append(QCoro::waitFor(std::move(task)));
    });
    notifier.attach();
    ASSERT_EQ(notifier.authorization(), AgentAttentionNotifier::Authorization::authorized);
    inbox.settings.setAgentNotificationBannersEnabled(true);

    notifier.post(event(), inbox.settings);
    ASSERT_TRUE(test::waitUntil([&] { return server.notifies.size() == 1; }));
    const uint id = server.nextID - 1;
    EXPECT_TRUE(server.notifies.first().actions.contains("quillmere.action.go"));

    // Another client broadcasting as the server, and an id we never posted: ignored.
    QDBusConnection impostorBus = bus.connect(QStringLiteral("impostor"));
    test::FakeNotificationServer impostor(impostorBus);
    impostor.invokeAction(id, QStringLiteral("quillmere.action.go"));
    server.invokeAction(id + 7, QStringLiteral("quillmere.action.go"));
    // A fence: the bus handles each connection's messages in order, so once both
    // senders and then the application have had a reply, both signals sit before
    // that reply in the application's queue.
    for (QDBusConnection* connection : {&impostorBus, &serverBus, &appBus})
        ASSERT_TRUE(connection->interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus")).value());
    QCoreApplication::processEvents();
    EXPECT_TRUE(outcomes.isEmpty());
    EXPECT_TRUE(desk.calls.isEmpty());

    server.invokeAction(id, QStringLiteral("quillmere.action.go"));
    ASSERT_TRUE(test::waitUntil([&] { return !outcomes.isEmpty(); }));
    EXPECT_EQ(outcomes, QList<Outcome>{Outcome::focused()});
    EXPECT_TRUE(desk.calls.contains("focus " + shortId(card)));
}

}  // namespace
}  // namespace qm::agentattentionjumpcoordinatortests
