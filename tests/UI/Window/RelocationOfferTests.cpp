#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include "Support/TestSupport.h"
#include "UI/Support/QmlHarness.h"
#include "UI/Window/RelocationOfferModel.h"
#include "UI/Window/RelocationOfferWindow.h"

namespace qm {
namespace {

using Outcome = RelocationOfferModel::Outcome;
using Placed = std::expected<QString, UpdateError>;

const QString kPlaced = QStringLiteral("/home/ada/.local/opt/quillmere");

// Holds the copy until the test lets it end, so the offer can be seen while it runs.
QCoro::Task<Placed> placeWhenReleased(QPointer<QTimer> gate, Placed result) {
    if (gate) co_await qCoro(gate.data(), &QTimer::timeout);
    co_return result;
}

// An offer whose copy ends as `placed` once `gate` goes, and whose helper starts as
// `scheduled`; it notes what it was asked.
class RelocationOfferTest : public ::testing::Test {
protected:
    void TearDown() override { delete gate.data(); }
    void makeOffer(Placed placed, std::expected<void, UpdateError> scheduled = {}) {
        delete gate.data();
        gate = new QTimer;
        gate->setSingleShot(true);
        RelocationOfferModel::Actions actions;
        actions.install = [this, placed] {
            ++installs;
            return placeWhenReleased(gate, placed);
        };
        actions.scheduleRelaunch = [this, scheduled](const QString& destination) {
            relaunched = destination;
            return scheduled;
        };
        model = std::make_unique<RelocationOfferModel>(QStringLiteral("~/.local/opt"),
                                                       QStringLiteral("/opt or ~/.local/opt"), std::move(actions));
        QObject::connect(model.get(), &RelocationOfferModel::finished, [this](Outcome outcome) {
            ++finishes;
            this->outcome = outcome;
        });
    }
    void release() {
        gate->start(0);
        ASSERT_TRUE(test::waitUntil([&] { return !model->moving(); }));
    }

    QPointer<QTimer> gate;
    std::unique_ptr<RelocationOfferModel> model;
    int installs = 0;
    int finishes = 0;
    std::optional<Outcome> outcome;
    std::optional<QString> relaunched;
};

TEST_F(RelocationOfferTest, NamesTheFolderItMovesTo) {
    makeOffer(kPlaced);
    EXPECT_EQ(model->title(), QStringLiteral("Move Quillmere to ~/.local/opt?"));
    EXPECT_EQ(model->moveButtonText(), QStringLiteral("Move to ~/.local/opt"));
    EXPECT_EQ(model->informativeText(),
              QStringLiteral("Quillmere installs updates only when it runs from /opt or ~/.local/opt."));
}

TEST_F(RelocationOfferTest, NotNowGoesOnFromHereAndMovesNothing) {
    makeOffer(kPlaced);
    model->notNow();
    model->notNow();
    model->move();
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(outcome, Outcome::launchHere);
    EXPECT_EQ(installs, 0);
}

TEST_F(RelocationOfferTest, AMoveThatPlacedTheCopyReopensItThereAndQuits) {
    makeOffer(kPlaced);
    model->move();
    model->move();
    EXPECT_TRUE(model->moving());
    // Neither answer ends the offer while the copy runs.
    EXPECT_FALSE(model->dismiss());
    model->notNow();
    EXPECT_EQ(finishes, 0);
    release();
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(relaunched, kPlaced);
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(outcome, Outcome::relaunchThere);
}

TEST_F(RelocationOfferTest, AFailedMoveWarnsAndThenGoesOnFromHere) {
    struct Case {
        const char* name;
        Placed placed;
        std::expected<void, UpdateError> scheduled;
        QString message;
        bool relaunchAsked;
    };
    const QString refused = QStringLiteral("The selected folder is not writable.");
    const QString helper = QStringLiteral("Quillmere could not start the helper that reopens it.");
    const Case cases[] = {
        {"the copy failed", std::unexpected(UpdateError{refused}), {}, refused, false},
        {"the helper did not start", kPlaced, std::unexpected(UpdateError{helper}), helper, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        finishes = 0;
        relaunched.reset();
        makeOffer(c.placed, c.scheduled);
        model->move();
        release();
        EXPECT_TRUE(model->failed());
        EXPECT_EQ(model->failureMessage(), c.message);
        EXPECT_EQ(relaunched.has_value(), c.relaunchAsked);
        EXPECT_EQ(finishes, 0);
        // Not an answer to the warning.
        model->notNow();
        EXPECT_EQ(finishes, 0);
        model->continueFromHere();
        EXPECT_EQ(finishes, 1);
        EXPECT_EQ(outcome, Outcome::launchHere);
    }
}

TEST_F(RelocationOfferTest, TheWindowAsksThenWarnsAndAnswersWithTheClickedButton) {
    makeOffer(std::unexpected(UpdateError{QStringLiteral("The existing Quillmere is managed by another account.")}));
    RelocationOfferWindow window(*model);
    ASSERT_TRUE(window.show());
    QQuickWindow* shown = window.window();
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown));
    const auto item = [&](const char* name) { return itemNamed(shown->contentItem(), QString::fromLatin1(name)); };
    const auto text = [&](const char* name) {
        QQuickItem* found = item(name);
        return found ? found->property("text").toString() : QStringLiteral("<none>");
    };
    const auto click = [&](const char* name) {
        QQuickItem* button = item(name);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible());
        QTest::mouseClick(shown, Qt::LeftButton, {},
                          button->mapRectToScene(QRectF(0, 0, button->width(), button->height())).center().toPoint());
    };
    const auto screenshot = [&](const QString& name) {
        const QString folder = qEnvironmentVariable("QM_UI_SCREENSHOT_DIR");
        if (!folder.isEmpty()) shown->grabWindow().save(QDir(folder).filePath(name + QStringLiteral(".png")));
    };

    EXPECT_EQ(text("relocation.title"), QStringLiteral("Move Quillmere to ~/.local/opt?"));
    EXPECT_EQ(text("relocation.move"), QStringLiteral("Move to ~/.local/opt"));
    EXPECT_EQ(text("relocation.notNow"), QStringLiteral("Not Now"));
    EXPECT_FALSE(item("relocation.continue")->isVisible());
    screenshot(QStringLiteral("relocation-offer"));

    click("relocation.move");
    ASSERT_TRUE(test::waitUntil([&] { return model->moving(); }));
    EXPECT_TRUE(item("relocation.progress")->isVisible());
    EXPECT_FALSE(item("relocation.move")->isEnabled());
    screenshot(QStringLiteral("relocation-moving"));
    release();

    EXPECT_EQ(text("relocation.title"), QStringLiteral("Quillmere couldn't move itself"));
    EXPECT_EQ(text("relocation.message"), QStringLiteral("The existing Quillmere is managed by another account."));
    EXPECT_FALSE(item("relocation.move")->isVisible());
    EXPECT_EQ(text("relocation.continue"), QStringLiteral("Continue from Here"));
    screenshot(QStringLiteral("relocation-failed"));
    EXPECT_EQ(finishes, 0);
    click("relocation.continue");
    ASSERT_TRUE(test::waitUntil([&] { return finishes == 1; }));
    EXPECT_EQ(outcome, Outcome::launchHere);
}

TEST_F(RelocationOfferTest, ClosingTheWindowIsNotNow) {
    makeOffer(kPlaced);
    RelocationOfferWindow window(*model);
    ASSERT_TRUE(window.show());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.window()));
    window.window()->close();
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(outcome, Outcome::launchHere);
    EXPECT_EQ(installs, 0);
}

TEST_F(RelocationOfferTest, TheWindowStaysWhileTheCopyRuns) {
    makeOffer(kPlaced);
    RelocationOfferWindow window(*model);
    ASSERT_TRUE(window.show());
    QQuickWindow* shown = window.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown));
    model->move();
    shown->close();
    QTest::keyClick(shown, Qt::Key_Escape);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(finishes, 0);
    release();
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(outcome, Outcome::relaunchThere);
}

}  // namespace
}  // namespace qm
