#include <gtest/gtest.h>

#include <chrono>

#include <QColor>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "Canvas/Workspaces/WorkspaceStore.h"
#include "UI/Hud/AttentionFixture.h"

using namespace std::chrono_literals;

namespace qm {
namespace {

const QSize kAttentionViewsWindow(900, 700);

// The rail where the root view puts it, top right, and the bell in a bar at the top.
const QByteArray kAttentionViewsScene = R"(
import QtQuick
import Quillmere.UI
Rectangle {
    color: Theme.windowBackground
    AttentionBellButton { x: 520; y: 20 }
    AttentionRail { anchors.top: parent.top; anchors.right: parent.right; anchors.topMargin: 64; anchors.rightMargin: 18 }
}
)";

class AttentionViewsTest : public test::AttentionFixture {
protected:
    void SetUp() override { ASSERT_NE(ui.loadInline(kAttentionViewsScene, kAttentionViewsWindow), nullptr); }

    QString text(const char* name) {
        const QQuickItem* item = ui.find(QString::fromLatin1(name));
        return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }
    bool shown(const QQuickItem* item) { return item && item->isVisible() && item->opacity() > 0; }
    QQuickItem* popup() { return ui.find(QStringLiteral("attentionInbox")); }
    // The section headers' titles, top to bottom.
    QStringList headers() {
        QStringList titles;
        for (QQuickItem* header : ui.findAll(QStringLiteral("attentionGroupHeader"))) {
            if (!header->isVisible()) continue;
            titles.append(itemNamed(header, QStringLiteral("attentionGroupTitle"))->property("text").toString());
        }
        return titles;
    }
    QQuickItem* row(const QString& title) {
        for (QQuickItem* candidate : ui.findAll(QStringLiteral("attentionRow")))
            if (candidate->isVisible() && candidate->property("title").toString() == title) return candidate;
        return nullptr;
    }
};

TEST_F(AttentionViewsTest, TheCardShowsTheNewestEventAndCountsItsRepeats) {
    const QUuid codex = readyAgent(AgentKind::codex);
    ASSERT_FALSE(codex.isNull());
    const QList<QUuid> ids = workspaces({QStringLiteral("Alpha"), QStringLiteral("Beta")});
    ui.terminals->setWorkspaceID(codex, ids[1]);
    QQuickItem* rail = ui.find(QStringLiteral("attentionRail"));
    QQuickItem* card = ui.find(QStringLiteral("attentionCard"));
    ASSERT_NE(rail, nullptr);
    ASSERT_NE(card, nullptr);
    ui.settle();
    EXPECT_EQ(rail->implicitHeight(), 0) << "an empty rail takes no space";

    ask(codex, QStringLiteral("api"), QStringLiteral("Allow edit of main.cpp?"));
    ui.settle();
    ASSERT_TRUE(test::waitUntil([&] { return card->opacity() == 1; }));
    EXPECT_EQ(card->width(), 268);
    EXPECT_GT(rail->implicitHeight(), 0);
    EXPECT_EQ(text("attentionCardTitle").toStdString(), "api needs you");
    EXPECT_EQ(text("attentionCardDetail").toStdString(), "In Beta \u2014 Allow edit of main.cpp?");
    EXPECT_EQ(text("attentionCardWorkspace").toStdString(), "Beta \u00B7 other workspace");
    EXPECT_FALSE(ui.find(QStringLiteral("attentionRepeatBadge"))->isVisible());
    EXPECT_EQ(card->property("kindColor").value<QColor>(), QColor::fromRgbF(1.0f, 0.78f, 0.25f));
    // At the top right of the window.
    const QRectF at = ui.sceneRect(card);
    EXPECT_EQ(at.right(), kAttentionViewsWindow.width() - 18);
    EXPECT_EQ(at.top(), 64);

    for (const char* badge : {"\u00D72", "\u00D73"}) {
        ui.clock.advance(4s);
        ask(codex, QStringLiteral("api"), QStringLiteral("Allow edit of main.cpp?"));
        ui.settle();
        EXPECT_TRUE(ui.find(QStringLiteral("attentionRepeatBadge"))->isVisible()) << badge;
        EXPECT_EQ(text("attentionRepeatBadge").toStdString(), badge);
    }
    ui.saveScreenshotIfAsked(QStringLiteral("attention-rail-card"),
                             ui.sceneRect(card).adjusted(-24, -24, 24, 24).toAlignedRect());
    ui.clock.advance(6s);
    ui.settle();
    EXPECT_FALSE(rail->property("shown").toBool());
    EXPECT_TRUE(test::waitUntil([&] { return !card->isVisible(); })) << "the card fades out";
    EXPECT_EQ(rail->implicitHeight(), 0);
}

TEST_F(AttentionViewsTest, ClickingTheCardOpensTheEventAndTheCrossOnlyHidesIt) {
    const QUuid codex = readyAgent(AgentKind::codex);
    const QUuid claude = readyAgent(AgentKind::claude);
    ASSERT_FALSE(codex.isNull() || claude.isNull());
    QList<QString> opened;
    QObject::connect(&center(), &AgentAttentionCenter::eventOpened,
                     [&](const AgentAttentionEvent& event) { opened.append(event.id); });
    finish(codex, QStringLiteral("api"));
    fail(claude, QStringLiteral("site"));
    ui.settle();
    // The card takes clicks once it has faded in.
    ASSERT_TRUE(test::waitUntil([&] { return ui.find(QStringLiteral("attentionCard"))->opacity() == 1; }));
    EXPECT_EQ(text("attentionCardTitle").toStdString(), "site stopped with an error");

    // The cross hides the newest card; the one before it takes the slot, still unread.
    const QString newest = center().events().first().id;
    ui.click(ui.find(QStringLiteral("attentionCardDismiss")));
    ui.settle();
    EXPECT_EQ(text("attentionCardTitle").toStdString(), "api finished");
    EXPECT_EQ(center().unreadCount(), 2);
    EXPECT_TRUE(opened.isEmpty());

    ui.click(ui.find(QStringLiteral("attentionCardArea")));
    ui.settle();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_NE(opened.first(), newest);
    EXPECT_EQ(center().unreadCount(), 1);
    EXPECT_FALSE(ui.find(QStringLiteral("attentionRail"))->property("shown").toBool());
}

TEST_F(AttentionViewsTest, TheCardsMenuGoesHidesOrClearsAll) {
    const QUuid codex = readyAgent(AgentKind::codex);
    const QUuid claude = readyAgent(AgentKind::claude);
    ASSERT_FALSE(codex.isNull() || claude.isNull());
    finish(codex, QStringLiteral("api"));
    ui.clock.advance(1s);
    finish(claude, QStringLiteral("site"));
    ui.settle();
    QQuickItem* card = ui.find(QStringLiteral("attentionCard"));
    ASSERT_TRUE(test::waitUntil([&] { return card->opacity() == 1; }));
    const auto openMenu = [&] {
        QTest::mouseClick(ui.window(), Qt::RightButton, {}, ui.sceneRect(card).center().toPoint());
        ui.settle();
        return test::waitUntil([&] { return shown(ui.find(QStringLiteral("attentionDismissAll"))); });
    };
    ASSERT_TRUE(openMenu());
    ui.click(ui.find(QStringLiteral("attentionDismiss")));
    ui.settle();
    EXPECT_EQ(center().events().size(), 2) << "Dismiss only hides the card";
    EXPECT_EQ(center().railEvents().size(), 1);
    EXPECT_EQ(center().unreadCount(), 2);

    ASSERT_TRUE(openMenu());
    ui.click(ui.find(QStringLiteral("attentionDismissAll")));
    ui.settle();
    EXPECT_TRUE(center().events().isEmpty());
    EXPECT_FALSE(ui.find(QStringLiteral("attentionRail"))->property("shown").toBool());
}

TEST_F(AttentionViewsTest, TheBellOpensTheInboxWhichGroupsClearsAndClosesOutside) {
    const QUuid codex = readyAgent(AgentKind::codex);
    const QUuid claude = readyAgent(AgentKind::claude);
    const QUuid gemini = readyAgent(AgentKind::gemini);
    ASSERT_FALSE(codex.isNull() || claude.isNull() || gemini.isNull());
    const QList<QUuid> ids = workspaces({QStringLiteral("Alpha"), QStringLiteral("Beta")});
    ui.terminals->setWorkspaceID(codex, ids[0]);
    ui.terminals->setWorkspaceID(claude, ids[1]);

    EXPECT_EQ(ui.find(QStringLiteral("attentionBellSymbol"))->property("name").toString(), "bell");
    EXPECT_FALSE(ui.find(QStringLiteral("attentionBellBadge"))->isVisible());
    finish(codex, QStringLiteral("api"));
    ui.clock.advance(2s);
    fail(claude, QStringLiteral("site"));
    ui.clock.advance(3s);
    ask(gemini, QStringLiteral("notes"), QStringLiteral("Run the tests?"));
    ui.settle();
    EXPECT_EQ(ui.find(QStringLiteral("attentionBellSymbol"))->property("name").toString(), "bell.fill");
    EXPECT_TRUE(ui.find(QStringLiteral("attentionBellBadge"))->isVisible());
    EXPECT_EQ(text("attentionBellCount"), "3");
    EXPECT_EQ(ui.find(QStringLiteral("attentionBellBadge"))->property("color").value<QColor>(),
              QColor::fromRgbF(1.0f, 0.45f, 0.38f));

    ui.click(ui.find(QStringLiteral("attentionBell")));
    ui.settle();
    ASSERT_TRUE(shown(popup()));
    EXPECT_TRUE(center().isInboxPresented());
    EXPECT_EQ(popup()->width(), 380);
    EXPECT_EQ(headers().join(u'\n').toStdString(), "Alpha \u00B7 current\nOther\nBeta");
    ASSERT_NE(row(QStringLiteral("api finished")), nullptr);
    EXPECT_EQ(itemNamed(row(QStringLiteral("notes needs you")), QStringLiteral("attentionRowTime"))
                  ->property("text")
                  .toString(),
              "now");
    EXPECT_EQ(center().unreadCount(), 3) << "showing the inbox reads nothing";
    ui.saveScreenshotIfAsked(QStringLiteral("attention-inbox"),
                             ui.sceneRect(popup()).adjusted(-12, -40, 12, 12).toAlignedRect());

    // The row's cross removes its event; the inbox stays open.
    ui.click(itemNamed(row(QStringLiteral("site stopped with an error")), QStringLiteral("attentionRowDismiss")));
    ui.settle();
    EXPECT_TRUE(shown(popup()));
    EXPECT_EQ(row(QStringLiteral("site stopped with an error")), nullptr);
    EXPECT_EQ(headers().join(u'\n').toStdString(), "Alpha \u00B7 current\nOther");
    EXPECT_EQ(text("attentionBellCount"), "2");

    // Clear all: the empty state, and the inbox still open.
    ui.click(ui.find(QStringLiteral("attentionClearAll")));
    ui.settle();
    EXPECT_TRUE(shown(popup()));
    EXPECT_TRUE(center().isInboxPresented());
    EXPECT_TRUE(shown(ui.find(QStringLiteral("attentionEmptyState"))));
    EXPECT_EQ(text("attentionEmptyTitle").toStdString(), "No agent updates");
    EXPECT_FALSE(ui.find(QStringLiteral("attentionClearAll"))->isVisible());
    EXPECT_TRUE(shown(ui.find(QStringLiteral("attentionNotificationRequest"))));
    EXPECT_EQ(ui.find(QStringLiteral("attentionBellSymbol"))->property("name").toString(), "bell");
    ui.saveScreenshotIfAsked(QStringLiteral("attention-inbox-empty"),
                             ui.sceneRect(popup()).adjusted(-12, -40, 12, 12).toAlignedRect());

    // A click outside closes it and clears the flag.
    ui.clickAt(QPointF(40, 600));
    ui.settle();
    EXPECT_FALSE(center().isInboxPresented());
    EXPECT_TRUE(test::waitUntil([&] { return !shown(popup()); }));
    // The bell toggles it both ways.
    ui.click(ui.find(QStringLiteral("attentionBell")));
    ui.settle();
    EXPECT_TRUE(center().isInboxPresented());
    ui.click(ui.find(QStringLiteral("attentionBell")));
    ui.settle();
    EXPECT_FALSE(center().isInboxPresented());
}

TEST_F(AttentionViewsTest, OpeningARowClosesTheInbox) {
    const QUuid codex = readyAgent(AgentKind::codex);
    ASSERT_FALSE(codex.isNull());
    finish(codex, QStringLiteral("api"));
    center().setInboxPresented(true);
    ui.settle();
    ASSERT_TRUE(shown(popup()));
    ASSERT_NE(row(QStringLiteral("api finished")), nullptr);
    ui.click(itemNamed(row(QStringLiteral("api finished")), QStringLiteral("attentionRowArea")));
    ui.settle();
    EXPECT_FALSE(center().isInboxPresented());
    EXPECT_EQ(center().unreadCount(), 0);
    EXPECT_TRUE(center().railEvents().isEmpty());
}

}  // namespace
}  // namespace qm
