#include <gtest/gtest.h>

#include <QColor>
#include <QQuickItem>
#include <QQuickWindow>

#include "Core/AppShell/AppState.h"
#include "Core/Attention/ErrorCenter.h"
#include "UI/Hud/VoiceHudViewModel.h"
#include "UI/Support/QmlHarness.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

class ToastStackTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(ui.load(QStringLiteral("RootView.qml")), nullptr); }

    QStringList shownTitles() {
        QList<QQuickItem*> cards = ui.findAll(QStringLiteral("toastCard"));
        std::sort(cards.begin(), cards.end(), [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
        QStringList titles;
        for (QQuickItem* card : cards) titles.append(card->property("title").toString());
        return titles;
    }

    QmlHarness ui;
};

TEST_F(ToastStackTest, FiveToastsShowTheNewestFourInAColumnOf340WideCards) {
    for (int i = 1; i <= 5; ++i) {
        ui.errors->post(Toast::make(ToastStyle::info, QStringLiteral("Toast %1").arg(i),
                                    i == 5 ? QStringLiteral("word ").repeated(40) : QString()),
                        6s);
    }
    ui.settle();

    EXPECT_EQ(shownTitles(), QStringList({"Toast 2", "Toast 3", "Toast 4", "Toast 5"}));
    const QList<QQuickItem*> cards = ui.findAll(QStringLiteral("toastCard"));
    double lowest = 0;
    for (QQuickItem* card : cards) {
        const QRectF rect = ui.sceneRect(card);
        EXPECT_DOUBLE_EQ(rect.width(), 340);
        // The column ends 18 points from the trailing edge and rises from 22 above the foot,
        // below the band where the top cards' header buttons are.
        EXPECT_DOUBLE_EQ(rect.right(), 1600 - 18);
        EXPECT_GE(rect.top(), 200);
        lowest = std::max(lowest, rect.bottom());
    }
    EXPECT_DOUBLE_EQ(lowest, 1000 - 22);
    // The long message wraps: its card is taller than a title-only one.
    const auto tallest = *std::max_element(cards.begin(), cards.end(),
                                           [](QQuickItem* a, QQuickItem* b) { return a->height() < b->height(); });
    EXPECT_EQ(tallest->property("title").toString(), QStringLiteral("Toast 5"));
    EXPECT_GT(tallest->height(), cards.first()->height() + 20);
}

// Terminal text under a toast must not show through it, and a toast keeps clear of the
// voice HUD and its typed panel, beside them in a wide window and above them in a narrow one.
TEST_F(ToastStackTest, ToastsAreOpaqueAndKeepClearOfTheVoiceHud) {
    ui.state->setPhase(AppPhase::ready);
    ui.hud->setShowsTextTranscript(true);
    ui.errors->post(Toast::make(ToastStyle::warning, QStringLiteral("Disk nearly full"), QString()), 60s);
    for (const int width : {1600, 980}) {
        SCOPED_TRACE(width);
        ui.window()->resize(width, 700);
        ui.root()->setSize(QSizeF(width, 700));
        ui.settle();
        QQuickItem* card = ui.find(QStringLiteral("toastCard"));
        ASSERT_NE(card, nullptr);
        QQuickItem* fill = itemNamed(card, QStringLiteral("glassFill"));
        ASSERT_NE(fill, nullptr);
        EXPECT_EQ(fill->property("color").value<QColor>().alphaF(), 1.0);
        const QRectF toast = ui.sceneRect(card);
        const QRectF hud = ui.sceneRect(ui.find(QStringLiteral("voiceHUD")));
        QQuickItem* panel = ui.find(QStringLiteral("typedTranscriptPanel"));
        ASSERT_TRUE(panel && panel->isVisible());
        EXPECT_FALSE(toast.intersects(hud));
        EXPECT_DOUBLE_EQ(toast.right(), width - 18);
        EXPECT_LE(toast.bottom(), 700 - 22);
    }
}

TEST_F(ToastStackTest, ActionRunsOnceThenTheToastLeavesAndCloseDismisses) {
    int runs = 0;
    Toast withAction = Toast::make(ToastStyle::warning, QStringLiteral("Update ready"), QString());
    withAction.actionLabel = QStringLiteral("Install");
    withAction.action = [&runs] { ++runs; };
    Toast labelOnly = Toast::make(ToastStyle::error, QStringLiteral("Label only"), QString());
    labelOnly.actionLabel = QStringLiteral("Retry");
    ui.errors->post(withAction, 6s);
    ui.errors->post(labelOnly, 6s);
    ui.settle();

    QList<QQuickItem*> actions;
    for (QQuickItem* button : ui.findAll(QStringLiteral("toastAction"))) {
        if (button->isVisible() && button->parentItem()->isVisible()) actions.append(button);
    }
    ASSERT_EQ(actions.size(), 1) << "only a toast with both a label and an action shows a button";
    ui.click(actions.first());
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(shownTitles(), QStringList({"Label only"}));

    ui.click(ui.find(QStringLiteral("toastClose")));
    EXPECT_TRUE(ui.errors->toasts().isEmpty());
    EXPECT_EQ(runs, 1);
}

TEST_F(ToastStackTest, ToastsShowInEveryPhaseAndTheTimerRemovesThem) {
    ASSERT_EQ(ui.state->phase(), AppPhase::onboarding);
    ui.errors->post(Toast::make(ToastStyle::success, QStringLiteral("Saved"), QString()), 6s);
    ui.settle();
    EXPECT_EQ(shownTitles(), QStringList({"Saved"}));
    ui.clock.advance(6s);
    ui.settle();
    EXPECT_TRUE(shownTitles().isEmpty());
}

}  // namespace
}  // namespace qm
