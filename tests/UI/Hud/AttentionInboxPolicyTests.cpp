#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>

#include "UI/Hud/AttentionInboxPolicy.h"
#include "UI/Hud/AttentionRelativeTime.h"

namespace qm {
namespace {

const QDateTime kInboxPolicyStart(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

AgentAttentionEvent inboxEvent(const char* id, std::optional<QUuid> workspace, std::optional<QString> name,
                               int secondsAfterStart, bool read = false) {
    AgentAttentionEvent event;
    event.id = QString::fromLatin1(id);
    event.workspaceID = workspace;
    event.workspaceName = name;
    event.createdAt = kInboxPolicyStart.addSecs(secondsAfterStart);
    event.isRead = read;
    return event;
}

// "<header>: <ids>" per group, in order.
QStringList inboxShape(const QList<AttentionInboxPolicy::Group>& groups) {
    QStringList lines;
    for (const auto& group : groups) {
        QStringList ids;
        for (const auto& event : group.events) ids.append(event.id);
        lines.append(AttentionInboxPolicy::headerTitle(group) + QStringLiteral(" (") +
                     QString::number(AttentionInboxPolicy::unreadCount(group)) + QStringLiteral("): ") +
                     ids.join(u' '));
    }
    return lines;
}

TEST(AttentionInboxPolicyTest, GroupsByWorkspaceActiveFirstThenNewest) {
    const QUuid alpha = QUuid::createUuid();
    const QUuid beta = QUuid::createUuid();
    const QString alphaName = QStringLiteral("Alpha");
    const QString betaName = QStringLiteral("Beta");
    const struct {
        const char* name;
        QList<AgentAttentionEvent> events;  // the center's order, newest first
        std::optional<QUuid> active;
        QStringList expected;
    } cases[] = {
        {"the active group leads though another is newer",
         {inboxEvent("b2", beta, betaName, 50), inboxEvent("a1", alpha, alphaName, 10, true),
          inboxEvent("o1", std::nullopt, std::nullopt, 30)},
         alpha,
         {QString::fromUtf8("Alpha \u00B7 current (0): a1"), "Beta (1): b2", "Other (1): o1"}},
        {"no active workspace: newest group first, none current",
         {inboxEvent("b2", beta, betaName, 50), inboxEvent("a1", alpha, alphaName, 10),
          inboxEvent("o1", std::nullopt, std::nullopt, 30)},
         std::nullopt,
         {"Beta (1): b2", "Other (1): o1", "Alpha (1): a1"}},
        {"a refreshed event moves to the top of its group",
         {inboxEvent("a2", alpha, alphaName, 20), inboxEvent("a1", alpha, alphaName, 40)},
         alpha,
         {QString::fromUtf8("Alpha \u00B7 current (2): a1 a2")}},
        {"equal times keep the center's order",
         {inboxEvent("a2", alpha, alphaName, 20), inboxEvent("a1", alpha, alphaName, 20)},
         std::nullopt,
         {"Alpha (2): a2 a1"}},
        {"only the newest event names the group",
         {inboxEvent("a2", alpha, std::nullopt, 20), inboxEvent("a1", alpha, alphaName, 10)},
         alpha,
         {QString::fromUtf8("Other \u00B7 current (2): a2 a1")}},
        {"no events, no groups", {}, alpha, {}},
    };
    for (const auto& c : cases) {
        const auto groups = AttentionInboxPolicy::groups(c.events, c.active);
        EXPECT_EQ(inboxShape(groups).join(u'\n').toStdString(), c.expected.join(u'\n').toStdString()) << c.name;
    }
    // The key is the workspace's upper-case UUID text, or "unknown".
    const auto keyed =
        AttentionInboxPolicy::groups({inboxEvent("a", alpha, alphaName, 1), inboxEvent("o", {}, {}, 0)}, std::nullopt);
    ASSERT_EQ(keyed.size(), 2);
    EXPECT_EQ(keyed[0].id, alpha.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(keyed[1].id, "unknown");
}

TEST(AttentionInboxPolicyTest, CardAndBellTexts) {
    AgentAttentionEvent event;
    event.terminalTitle = QStringLiteral("api");
    EXPECT_EQ(AttentionInboxPolicy::cardHelp(event), "Go to api");
    EXPECT_EQ(AttentionInboxPolicy::workspaceLine(event), "");
    event.workspaceName = QStringLiteral("Beta");
    EXPECT_EQ(AttentionInboxPolicy::cardHelp(event), "Go to api in Beta");
    EXPECT_EQ(AttentionInboxPolicy::workspaceLine(event), QString::fromUtf8("Beta \u00B7 other workspace"));
    event.isInActiveWorkspace = true;
    EXPECT_EQ(AttentionInboxPolicy::cardHelp(event), "Go to api in Beta");
    EXPECT_EQ(AttentionInboxPolicy::workspaceLine(event), "Beta");

    EXPECT_EQ(AttentionInboxPolicy::repeatBadge(1), "");
    EXPECT_EQ(AttentionInboxPolicy::repeatBadge(2), QString::fromUtf8("\u00D72"));

    const struct {
        int unread;
        const char* help;
        const char* value;
    } bells[] = {
        {0, "Agent updates \u2014 nothing waiting", "None waiting"},
        {1, "1 agent update waiting", "1 unread"},
        {3, "3 agent updates waiting", "3 unread"},
    };
    for (const auto& b : bells) {
        EXPECT_EQ(AttentionInboxPolicy::bellHelp(b.unread).toStdString(), b.help);
        EXPECT_EQ(AttentionInboxPolicy::bellValue(b.unread).toStdString(), b.value);
    }
}

TEST(AttentionInboxPolicyTest, RelativeTimeCountsDownToTheLargestWholeUnit) {
    const AttentionRelativeTime english{QLocale(QLocale::English, QLocale::UnitedStates)};
    const struct {
        qint64 seconds;
        const char* expected;
    } cases[] = {
        {-5, "now"},         {0, "now"},
        {1, "1 sec. ago"},   {59, "59 sec. ago"},
        {60, "1 min. ago"},  {3599, "59 min. ago"},
        {7200, "2 hr. ago"}, {86400 * 3 + 5, "3 days ago"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(english.since(kInboxPolicyStart, kInboxPolicyStart.addSecs(c.seconds)).toStdString(), c.expected)
            << c.seconds;
    }
    EXPECT_EQ(english.since(QDateTime(), kInboxPolicyStart), "");
}

}  // namespace
}  // namespace qm
