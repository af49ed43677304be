#include <memory>

#include <gtest/gtest.h>

#include "Canvas/Attention/AgentAttentionNotifier.h"
#include "Canvas/Attention/AttentionInboxFixture.h"
#include "PlatformFakes/InMemoryUserDefaults.h"
#include "PlatformFakes/RecordingDesktopNotifications.h"

namespace qm::agentattentionnotifiertests {
namespace {

using Authorization = AgentAttentionNotifier::Authorization;
using Kind = AgentAttentionKind;

const QUuid kTerminal = QUuid::fromString(QStringLiteral("8F3C2A10-1111-4222-8333-944455556666"));
const QUuid kWorkspace = QUuid::fromString(QStringLiteral("0A1B2C3D-4E5F-4061-8273-8495A6B7C8D9"));
const QString kRequestedKey = QString::fromLatin1(AgentAttentionNotifier::didRequestAuthorizationKey);

AgentAttentionEvent makeEvent(Kind kind, bool inWorkspace = true) {
    AgentAttentionEvent e;
    e.id = QStringLiteral("task-EVENT");
    e.kind = kind;
    e.terminalID = kTerminal;
    e.terminalTitle = QStringLiteral("Refactor parser");
    e.agent = AgentKind::claude;
    if (inWorkspace) {
        e.workspaceID = kWorkspace;
        e.workspaceName = QStringLiteral("Website");
    }
    e.title = QStringLiteral("Refactor parser finished");
    return e;
}

class AgentAttentionNotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.setNotifyOnAgentFinished(true);
        settings.setAgentNotificationBannersEnabled(true);
        QObject::connect(&notifier, &AgentAttentionNotifier::jumpRequested,
                         [this](const AgentAttentionEvent& e) { jumps.append(e); });
    }

    std::shared_ptr<RecordingDesktopNotifications> desktop = std::make_shared<RecordingDesktopNotifications>();
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    InMemoryUserDefaults settingsDefaults;
    SettingsStore settings{settingsDefaults};
    ManualClock clock;
    AgentAttentionNotifier notifier{desktop, defaults, clock};
    QList<AgentAttentionEvent> jumps;
};

TEST_F(AgentAttentionNotifierTest, PostsTheEventWithItsActionsAndWhatLeadsBackToIt) {
    notifier.attach();
    settings.setAgentNotificationSoundsEnabled(true);
    notifier.post(makeEvent(Kind::failed), settings);
    settings.setAgentNotificationSoundsEnabled(false);
    AgentAttentionEvent loose = makeEvent(Kind::needsYou, false);
    loose.id = QStringLiteral("attention-8F3C2A10-1111-4222-8333-944455556666-1");
    loose.agent = AgentKind::cursor;
    notifier.post(loose, settings);

    ASSERT_EQ(desktop->shown.size(), 2);
    const DesktopNotification& n = desktop->shown.at(0);
    EXPECT_EQ(n.identifier, QStringLiteral("task-EVENT"));
    EXPECT_EQ(n.title, QStringLiteral("Refactor parser finished"));
    EXPECT_EQ(n.subtitle, QStringLiteral("Website"));
    EXPECT_EQ(n.body, QStringLiteral("Claude Code stopped before finishing."));
    EXPECT_TRUE(n.playsSound);
    EXPECT_EQ(n.categoryIdentifier, QStringLiteral("quillmere.agent.attention"));
    EXPECT_EQ(n.threadIdentifier, QStringLiteral("quillmere.workspace.0A1B2C3D-4E5F-4061-8273-8495A6B7C8D9"));
    EXPECT_EQ(n.actions, (QList<DesktopNotificationAction>{{"quillmere.action.go", "Go to Agent"},
                                                           {"quillmere.action.dismiss", "Dismiss"}}));
    EXPECT_EQ(n.userInfo, (QMap<QString, QString>{{"quillmere.kind", "agent-attention"},
                                                  {"quillmere.eventID", "task-EVENT"},
                                                  {"quillmere.terminalID", "8F3C2A10-1111-4222-8333-944455556666"},
                                                  {"quillmere.terminalTitle", "Refactor parser"},
                                                  {"quillmere.agent", "claude"},
                                                  {"quillmere.workspaceID", "0A1B2C3D-4E5F-4061-8273-8495A6B7C8D9"}}));

    const DesktopNotification& m = desktop->shown.at(1);
    EXPECT_EQ(m.body, QStringLiteral("Cursor (Composer) is waiting on an answer."));
    EXPECT_FALSE(m.playsSound);
    EXPECT_EQ(m.subtitle, std::nullopt);
    EXPECT_EQ(m.threadIdentifier, std::nullopt);
    EXPECT_FALSE(m.userInfo.contains("quillmere.workspaceID"));
}

TEST_F(AgentAttentionNotifierTest, PostsOnlyWhenTheBannerRulesAllow) {
    struct Case {
        const char* name;
        bool attached;
        bool banners;
        bool notifyOnFinished;
        Kind kind;
        AgentAttentionNotifier::PresentationState presentation;
        std::optional<QUuid> focused;
        bool posts;
    };
    const AgentAttentionNotifier::PresentationState looking{true, true, false};
    const Case cases[] = {
        {"plain finished run", true, true, true, Kind::finished, {}, std::nullopt, true},
        {"not yet attached", false, true, true, Kind::failed, {}, std::nullopt, false},
        {"banners off", true, false, true, Kind::needsYou, {}, std::nullopt, false},
        {"finished runs not wanted", true, true, false, Kind::finished, {}, std::nullopt, false},
        {"failed runs still told", true, true, false, Kind::failed, {}, std::nullopt, true},
        {"questions still told", true, true, false, Kind::needsYou, {}, std::nullopt, true},
        {"user looks at the card", true, true, true, Kind::needsYou, looking, kTerminal, false},
        {"another card in focus", true, true, true, Kind::needsYou, looking, QUuid::createUuid(), true},
        {"window minimized", true, true, true, Kind::needsYou, {true, false, false}, kTerminal, true},
        {"window covered", true, true, true, Kind::needsYou, {true, true, true}, kTerminal, true},
        {"application in the background", true, true, true, Kind::needsYou, {false, true, false}, kTerminal, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto recording = std::make_shared<RecordingDesktopNotifications>();
        AgentAttentionNotifier subject(recording, defaults, clock);
        if (c.attached) subject.attach();
        subject.setQueries({.attentionCenter = {},
                            .presentationState = [&c] { return c.presentation; },
                            .focusedCard = [&c] { return c.focused; }});
        settings.setAgentNotificationBannersEnabled(c.banners);
        settings.setNotifyOnAgentFinished(c.notifyOnFinished);
        subject.post(makeEvent(c.kind), settings);
        EXPECT_EQ(recording->added.size(), c.posts ? 1 : 0);
    }
}

TEST_F(AgentAttentionNotifierTest, AuthorizationFollowsTheNotificationServer) {
    int changes = 0;
    QObject::connect(&notifier, &AgentAttentionNotifier::authorizationChanged, [&] { ++changes; });
    EXPECT_EQ(notifier.authorization(), Authorization::notDetermined);
    desktop->setAvailable(false);  // not attached yet: nothing is read
    EXPECT_EQ(notifier.authorization(), Authorization::notDetermined);

    notifier.attach();
    EXPECT_EQ(notifier.authorization(), Authorization::unsupported);
    // Without a server nothing is asked, posted or removed, and nothing is remembered as asked.
    notifier.requestAuthorizationIfNeeded();
    notifier.requestAuthorization();
    notifier.post(makeEvent(Kind::failed), settings);
    notifier.clearDelivered({QStringLiteral("task-EVENT")});
    EXPECT_FALSE(defaults->contains(kRequestedKey));
    EXPECT_TRUE(desktop->added.isEmpty());
    EXPECT_TRUE(desktop->removals.isEmpty());

    desktop->setAvailable(true);
    EXPECT_EQ(notifier.authorization(), Authorization::authorized);
    EXPECT_EQ(changes, 2);
    notifier.requestAuthorizationIfNeeded();
    EXPECT_TRUE(defaults->boolValue(kRequestedKey));
}

TEST_F(AgentAttentionNotifierTest, ClearsDeliveredNotificationsOfWithdrawnEvents) {
    notifier.attach();
    notifier.post(makeEvent(Kind::failed), settings);
    notifier.clearDelivered({});
    EXPECT_TRUE(desktop->removals.isEmpty());
    notifier.clearDelivered({QStringLiteral("task-EVENT"), QStringLiteral("task-OTHER")});
    EXPECT_EQ(desktop->removals, (QList<QStringList>{{"task-EVENT", "task-OTHER"}}));
    EXPECT_TRUE(desktop->shown.isEmpty());
}

TEST_F(AgentAttentionNotifierTest, RebuildsAnEventTheInboxNoLongerHolds) {
    const QMap<QString, QString> full{{"quillmere.kind", "agent-attention"},
                                      {"quillmere.eventID", "task-OLD"},
                                      {"quillmere.terminalID", "8F3C2A10-1111-4222-8333-944455556666"},
                                      {"quillmere.terminalTitle", "Refactor parser"},
                                      {"quillmere.agent", "codex"},
                                      {"quillmere.workspaceID", "0A1B2C3D-4E5F-4061-8273-8495A6B7C8D9"}};
    const auto with = [&full](const QString& key, std::optional<QString> value) {
        QMap<QString, QString> info = full;
        if (value)
            info.insert(key, *value);
        else
            info.remove(key);
        return info;
    };
    struct Case {
        const char* name;
        QMap<QString, QString> userInfo;
        bool rebuilt;
        QString title;
        std::optional<QUuid> workspace;
    };
    const Case cases[] = {
        {"everything there", full, true, "Refactor parser", kWorkspace},
        {"no title: the agent's name", with("quillmere.terminalTitle", std::nullopt), true, "Codex", kWorkspace},
        {"no workspace is no failure", with("quillmere.workspaceID", std::nullopt), true, "Refactor parser",
         std::nullopt},
        {"unreadable workspace", with("quillmere.workspaceID", "website"), true, "Refactor parser", std::nullopt},
        {"no terminal", with("quillmere.terminalID", std::nullopt), false, {}, std::nullopt},
        {"braced terminal",
         with("quillmere.terminalID", "{8F3C2A10-1111-4222-8333-944455556666}"),
         false,
         {},
         std::nullopt},
        {"unknown agent", with("quillmere.agent", "Codex"), false, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto event = AgentAttentionNotifier::synthesizedEvent("task-OLD", c.userInfo, clock.now());
        ASSERT_EQ(event.has_value(), c.rebuilt);
        if (!event) continue;
        EXPECT_EQ(event->id, QStringLiteral("task-OLD"));
        EXPECT_EQ(event->kind, Kind::finished);
        EXPECT_EQ(event->taskID, std::nullopt);
        EXPECT_EQ(event->terminalID, kTerminal);
        EXPECT_EQ(event->agent, AgentKind::codex);
        EXPECT_EQ(event->terminalTitle, c.title);
        EXPECT_EQ(event->title, c.title);
        EXPECT_EQ(event->workspaceID, c.workspace);
        EXPECT_EQ(event->workspaceName, std::nullopt);
        EXPECT_EQ(event->origin, TerminalTaskRegistry::TaskOrigin::observed);
        EXPECT_EQ(event->createdAt, clock.now());
        EXPECT_FALSE(event->isRead);
        EXPECT_EQ(event->repeatCount, 1);
    }

    // Answers: "Go to Agent" and a click jump; "Dismiss" and other kinds of notification do not.
    const auto respond = [&](const QString& action, const QMap<QString, QString>& info) {
        notifier.handle(DesktopNotificationResponse{QStringLiteral("task-OLD"), action, info});
    };
    respond("quillmere.action.go", full);
    respond("default", with("quillmere.eventID", std::nullopt));
    respond("quillmere.action.dismiss", full);
    respond("quillmere.action.go", with("quillmere.kind", "provider-limit"));
    respond("quillmere.action.go", with("quillmere.agent", "unknown"));
    ASSERT_EQ(jumps.size(), 2);
    EXPECT_EQ(jumps.at(0).terminalID, kTerminal);
    EXPECT_EQ(jumps.at(1).id, QStringLiteral("task-OLD"));
}

TEST(AgentAttentionNotifierInboxTest, AnswersActOnTheEventInTheInbox) {
    test::AttentionInboxFixture inbox;
    const QUuid terminal = inbox.readyAgent();
    ASSERT_FALSE(terminal.isNull());
    QStringList calls;
    QObject::connect(&inbox.center, &AgentAttentionCenter::eventOpened,
                     [&](const AgentAttentionEvent& e) { calls.append("open " + e.id); });

    auto desktop = std::make_shared<RecordingDesktopNotifications>();
    AgentAttentionNotifier notifier(desktop, std::make_shared<InMemoryUserDefaults>(), inbox.clock);
    notifier.setQueries({.attentionCenter = [&] { return &inbox.center; }, .presentationState = {}, .focusedCard = {}});
    QObject::connect(&notifier, &AgentAttentionNotifier::jumpRequested,
                     [&](const AgentAttentionEvent& e) { calls.append("jump " + e.id); });
    notifier.attach();
    QObject::connect(&inbox.center, &AgentAttentionCenter::eventsWithdrawn, &notifier, [&](const QList<QString>& ids) {
        calls.append("withdraw " + ids.join(','));
        notifier.clearDelivered(ids);
    });
    QObject::connect(&inbox.center, &AgentAttentionCenter::eventRaised, &notifier,
                     [&](const AgentAttentionEvent& e) { notifier.post(e, inbox.settings); });
    inbox.settings.setAgentNotificationBannersEnabled(true);

    const QString dismissed = inbox.finishRun(terminal);
    const QString opened = inbox.finishRun(terminal);
    ASSERT_EQ(desktop->shown.size(), 2);

    ASSERT_TRUE(desktop->respond(dismissed, "quillmere.action.dismiss"));
    ASSERT_NE(inbox.event(dismissed), nullptr);
    EXPECT_TRUE(inbox.event(dismissed)->isRead);
    EXPECT_EQ(calls, QStringList{"withdraw " + dismissed});
    EXPECT_EQ(desktop->shown.size(), 1);

    calls.clear();
    ASSERT_TRUE(desktop->respond(opened, "quillmere.action.go"));
    EXPECT_TRUE(inbox.event(opened)->isRead);
    EXPECT_EQ(calls, (QStringList{"withdraw " + opened, "open " + opened}));
}

}  // namespace
}  // namespace qm::agentattentionnotifiertests
