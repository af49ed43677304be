#include <gtest/gtest.h>

#include <chrono>

#include <QSignalSpy>

#include "Canvas/Attention/AgentAttentionNotifier.h"
#include "PlatformFakes/RecordingDesktopNotifications.h"
#include "UI/Hud/AttentionFixture.h"

using namespace std::chrono_literals;

namespace qm {
namespace {

using AttentionViewModelTest = test::AttentionFixture;

TEST_F(AttentionViewModelTest, RepeatedQuestionCountsOnTheCardAndEachRepeatShowsItSixSecondsMore) {
    const QUuid codex = readyAgent(AgentKind::codex);
    ASSERT_FALSE(codex.isNull());
    EXPECT_FALSE(attention().hasCard());

    ask(codex, QStringLiteral("api"), QStringLiteral("Allow edit?"));
    ASSERT_TRUE(attention().hasCard());
    EXPECT_EQ(attention().cardRepeatBadge(), "");
    EXPECT_EQ(attention().cardKind(), "needsYou");
    EXPECT_EQ(attention().cardKindSymbol(), "exclamationmark.triangle.fill");
    EXPECT_EQ(attention().cardAgentSymbol(), "chevron.left.forwardslash.chevron.right");

    // Each repeat while the card is up counts on it and keeps it 6 s from then.
    for (const char* badge : {"\u00D72", "\u00D73"}) {
        ui.clock.advance(5900ms);
        ASSERT_TRUE(attention().hasCard()) << badge;
        ask(codex, QStringLiteral("api"), QStringLiteral("Allow edit?"));
        EXPECT_EQ(attention().cardRepeatBadge().toStdString(), badge);
    }
    ui.clock.advance(5900ms);
    EXPECT_TRUE(attention().hasCard());
    ui.clock.advance(100ms);
    EXPECT_FALSE(attention().hasCard());
    // The leaving card still reads as it did.
    EXPECT_EQ(attention().cardRepeatBadge().toStdString(), "\u00D73");
    EXPECT_EQ(center().events().size(), 1);
}

TEST_F(AttentionViewModelTest, BellCountsUnreadAndTakesTheMostSevereColour) {
    const QUuid codex = readyAgent(AgentKind::codex);
    const QUuid claude = readyAgent(AgentKind::claude);
    const QUuid gemini = readyAgent(AgentKind::gemini);
    ASSERT_FALSE(codex.isNull() || claude.isNull() || gemini.isNull());
    EXPECT_EQ(attention().bellSymbol(), "bell");
    EXPECT_EQ(attention().bellColorKey(), "empty");
    EXPECT_EQ(attention().bellBadge(), "");
    EXPECT_EQ(attention().bellHelp().toStdString(), "Agent updates \u2014 nothing waiting");
    EXPECT_EQ(attention().bellAccessibleValue(), "None waiting");

    finish(codex, QStringLiteral("api"));
    EXPECT_EQ(attention().bellColorKey(), "finished");
    EXPECT_EQ(attention().bellHelp(), "1 agent update waiting");
    ask(claude, QStringLiteral("site"), QStringLiteral("Allow edit?"));
    EXPECT_EQ(attention().bellColorKey(), "needsYou");
    fail(gemini, QStringLiteral("notes"));
    EXPECT_EQ(attention().bellSymbol(), "bell.fill");
    EXPECT_EQ(attention().bellColorKey(), "failed");
    EXPECT_EQ(attention().bellBadge(), "3");
    EXPECT_EQ(attention().bellHelp(), "3 agent updates waiting");
    EXPECT_EQ(attention().bellAccessibleValue(), "3 unread");

    // Read, the bell stays filled and quiet.
    for (const AgentAttentionEvent& event : center().events()) center().markRead(event.id);
    EXPECT_EQ(attention().bellSymbol(), "bell.fill");
    EXPECT_EQ(attention().bellColorKey(), "read");
    EXPECT_EQ(attention().bellBadge(), "");
    EXPECT_EQ(attention().bellAccessibleValue(), "None waiting");
}

TEST_F(AttentionViewModelTest, CardNamesTheAgentTheTaskAndAnotherWorkspace) {
    const QUuid codex = readyAgent(AgentKind::codex);
    ASSERT_FALSE(codex.isNull());
    const QList<QUuid> ids = workspaces({QStringLiteral("Alpha"), QStringLiteral("Beta")});

    fail(codex, QStringLiteral("api"));
    EXPECT_EQ(attention().cardWorkspaceLine(), "");
    EXPECT_EQ(attention().cardHelp(), "Go to api");
    EXPECT_EQ(attention().cardAccessibleDescription(),
              "Codex stopped with an error. api. Codex stopped before finishing.");

    ui.terminals->setWorkspaceID(codex, ids[1]);
    fail(codex, QStringLiteral("api"));
    EXPECT_EQ(attention().cardWorkspaceLine().toStdString(), "Beta \u00B7 other workspace");
    EXPECT_TRUE(attention().cardInOtherWorkspace());
    EXPECT_EQ(attention().cardHelp(), "Go to api in Beta");
    EXPECT_EQ(attention().cardAccessibleDescription().toStdString(),
              "Codex stopped with an error. api. in Beta. In Beta \u2014 Codex stopped before finishing.");
    EXPECT_EQ(attention().cardAccessibleDescription(), center().events().first().accessibilityDescription());

    ui.terminals->setWorkspaceID(codex, ids[0]);
    fail(codex, QStringLiteral("api"));
    EXPECT_EQ(attention().cardWorkspaceLine(), "Alpha");
    EXPECT_FALSE(attention().cardInOtherWorkspace());
    EXPECT_EQ(attention().cardHelp(), "Go to api in Alpha");

    // The card shows the newest event whose card is up; hiding it shows the next.
    const QString newest = attention().cardEventId();
    attention().dismissCard(newest);
    EXPECT_TRUE(attention().hasCard());
    EXPECT_NE(attention().cardEventId(), newest);
    EXPECT_EQ(attention().cardWorkspaceLine().toStdString(), "Beta \u00B7 other workspace");
    EXPECT_EQ(center().events().size(), 3) << "hiding a card keeps its event";
    EXPECT_EQ(center().unreadCount(), 3);
}

TEST_F(AttentionViewModelTest, TitlesFromOutsideReachTheCardOnOneLine) {
    const QUuid codex = readyAgent(AgentKind::codex);
    ASSERT_FALSE(codex.isNull());
    fail(codex, QString::fromUtf8("api\nrm -rf \u202Eevil"));
    EXPECT_FALSE(attention().cardTitle().contains(u'\n'));
    EXPECT_FALSE(attention().cardTitle().contains(QChar(0x202E)));
    EXPECT_FALSE(attention().cardHelp().contains(u'\n'));
    EXPECT_FALSE(attention().cardAccessibleDescription().contains(u'\n'));
}

TEST_F(AttentionViewModelTest, InboxGroupsRowsAndFollowsTheActiveWorkspace) {
    const QUuid alpha = readyAgent(AgentKind::codex);
    const QUuid beta = readyAgent(AgentKind::claude);
    const QUuid loose = readyAgent(AgentKind::gemini);
    ASSERT_FALSE(alpha.isNull() || beta.isNull() || loose.isNull());
    const QList<QUuid> ids = workspaces({QStringLiteral("Alpha"), QStringLiteral("Beta")});
    ui.terminals->setWorkspaceID(alpha, ids[0]);
    ui.terminals->setWorkspaceID(beta, ids[1]);

    finish(alpha, QStringLiteral("api"));
    ui.clock.advance(1s);
    finish(loose, QStringLiteral("notes"));
    ui.clock.advance(1s);
    finish(beta, QStringLiteral("site"));
    const QStringList firstOrder{QString::fromUtf8("# Alpha \u00B7 current (1)"),
                                 "api finished",
                                 "# Beta (1)",
                                 "site finished",
                                 "# Other (1)",
                                 "notes finished"};
    EXPECT_EQ(inboxRows().join(u'\n').toStdString(), firstOrder.join(u'\n').toStdString());

    // Rows keep their keys as they move: the view keeps their delegates.
    QSignalSpy reset(attention().inbox(), &QAbstractItemModel::modelReset);
    QSignalSpy moved(attention().inbox(), &QAbstractItemModel::rowsMoved);
    ASSERT_TRUE(ui.workspaces->activate(ids[1]));
    const QStringList secondOrder{QString::fromUtf8("# Beta \u00B7 current (1)"),
                                  "site finished",
                                  "# Other (1)",
                                  "notes finished",
                                  "# Alpha (1)",
                                  "api finished"};
    EXPECT_EQ(inboxRows().join(u'\n').toStdString(), secondOrder.join(u'\n').toStdString());
    EXPECT_EQ(reset.size(), 0);
    EXPECT_GT(moved.size(), 0);

    center().markRead(center().events().first().id);
    EXPECT_EQ(inboxRows().first().toStdString(), "# Beta \u00B7 current (0)");

    // The row's cross removes the event and leaves the inbox open.
    attention().setInboxPresented(true);
    attention().dismiss(center().events().first().id);
    EXPECT_TRUE(attention().isInboxPresented());
    EXPECT_FALSE(inboxRows().join(u'\n').contains("site finished"));
    // Opening a row closes it.
    attention().open(center().events().first().id);
    EXPECT_FALSE(attention().isInboxPresented());

    attention().setInboxPresented(true);
    attention().dismissAll();
    EXPECT_TRUE(inboxRows().isEmpty());
    EXPECT_TRUE(attention().isInboxPresented()) << "clearing all leaves the inbox open";
    EXPECT_FALSE(attention().hasEvents());
}

TEST_F(AttentionViewModelTest, RelativeTimesBeatOnlyWhileTheInboxIsOpen) {
    const QUuid codex = readyAgent(AgentKind::codex);
    ASSERT_FALSE(codex.isNull());
    finish(codex, QStringLiteral("api"));
    AttentionInboxListModel& inbox = *attention().inbox();
    const QModelIndex row = inbox.index(1);
    const auto time = [&] { return inbox.data(row, AttentionInboxListModel::relativeTimeRole).toString(); };
    EXPECT_EQ(time(), "now");

    // Closed, nothing beats: the times catch up when it opens.
    attention().dismissCard(center().events().first().id);
    const std::size_t idle = ui.clock.pendingTimers();
    ui.clock.advance(3s);
    EXPECT_EQ(time(), "now");
    attention().setInboxPresented(true);
    EXPECT_EQ(time(), "3 sec. ago");
    EXPECT_EQ(ui.clock.pendingTimers(), idle + 1);
    ui.clock.advance(2s);
    EXPECT_EQ(time(), "5 sec. ago");
    ui.clock.advance(60s);
    EXPECT_EQ(time(), "1 min. ago");

    attention().setInboxPresented(false);
    EXPECT_EQ(ui.clock.pendingTimers(), idle);
    ui.clock.advance(120s);
    EXPECT_EQ(time(), "1 min. ago");
}

TEST_F(AttentionViewModelTest, PromptFollowsTheNotifierAndItsActionsGoThere) {
    EXPECT_EQ(attention().notificationPrompt(), "request");
    QSignalSpy changed(&attention(), &AttentionViewModel::notificationPromptChanged);
    // Asked, the notifier answers at once here: a notification server is there.
    attention().requestAuthorization();
    EXPECT_EQ(attention().notificationPrompt(), "none");
    EXPECT_EQ(changed.size(), 1);
    // Without a server, notifications cannot be had, so nothing is offered.
    ui.notifications->setAvailable(false);
    ui.notifier->refreshAuthorization();
    EXPECT_EQ(attention().notificationPrompt(), "none");

    attention().openNotificationSettings();
    EXPECT_FALSE(ui.openedSettingsAddresses.isEmpty());
}

}  // namespace
}  // namespace qm
