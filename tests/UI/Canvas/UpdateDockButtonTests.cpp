#include <gtest/gtest.h>

#include <QQuickItem>

#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/AppShell/AppState.h"
#include "Core/Update/UpdatePublication.h"
#include "UI/Canvas/CanvasToolbarModel.h"
#include "UI/Support/QmlHarness.h"
#include "UI/Support/UpdateViewFixture.h"
#include "UI/Window/WorkspaceGalleryModel.h"

namespace qm {
namespace {

UpdateRelease offered(const QString& notes) {
    return UpdateRelease{QStringLiteral("2.3.1"), 231, QUrl(QStringLiteral("https://updates.example.test/q.zip")),
                         notes, QDateTime(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC)};
}

// The toolbar on a dark ground, with room below it for the popover; the harness runs
// Quillmere 1.4 and its publication is the test's.
class UpdateDockButtonTest : public test::UpdateViewFixture {
protected:
    void SetUp() override {
        ASSERT_NE(ui.loadInline("import QtQuick\nimport Quillmere.UI\nRectangle {\n    color: Theme.windowBackground\n"
                                "    CanvasToolbar { x: 20; y: 20 }\n}\n",
                                QSize(1100, 460)),
                  nullptr);
    }

    void offer(const QString& notes = QStringLiteral("Signed releases, swapped in atomically.")) {
        publish(offered(notes));
    }
    void openPopover() {
        ui.click(item("updateDockCapsule"));
        ASSERT_TRUE(item("updateDockButton")->property("presented").toBool());
    }
};

TEST_F(UpdateDockButtonTest, WithoutAReleaseNeitherTheButtonNorItsDividerShows) {
    EXPECT_FALSE(ui.toolbar->updateAvailable());
    EXPECT_FALSE(visible("updateDockButton"));
    EXPECT_FALSE(visible("updateDockDivider"));

    offer();
    EXPECT_TRUE(ui.toolbar->updateAvailable());
    EXPECT_TRUE(visible("updateDockButton"));
    EXPECT_TRUE(visible("updateDockDivider"));
    // It sits after the divider, before the more menu.
    EXPECT_LT(ui.sceneRect(item("updateDockDivider")).right(), ui.sceneRect(item("updateDockButton")).left() + 1);
    EXPECT_LT(ui.sceneRect(item("updateDockButton")).right(), ui.sceneRect(item("moreMenuButton")).left() + 1);
    ui.saveScreenshotIfAsked(QStringLiteral("toolbar-update-button"), QRect(0, 0, 1100, 90));

    // Cleared while its popover is open: both go, and so does the popover.
    openPopover();
    ui.updatePublication->setAvailable(std::nullopt);
    ui.settle();
    EXPECT_FALSE(visible("updateDockButton"));
    EXPECT_FALSE(visible("updateDockDivider"));
    EXPECT_FALSE(item("updateDockButton")->property("presented").toBool());
}

TEST_F(UpdateDockButtonTest, IdleTheCapsuleNamesTheVersionAndThePopoverOffersTheInstall) {
    offer();
    EXPECT_EQ(text("updateDockTitle"), QStringLiteral("Update 2.3.1"));
    QQuickItem* dock = item("updateDockButton");
    EXPECT_EQ(dock->property("help").toString(), QStringLiteral("Quillmere 2.3.1 is ready to install"));
    EXPECT_EQ(dock->property("accessibleName").toString(), QStringLiteral("Quillmere update available"));
    EXPECT_EQ(dock->property("version").toString(), QStringLiteral("2.3.1"));

    openPopover();
    EXPECT_EQ(item("updatePopoverContent")->width(), 350);
    EXPECT_EQ(text("updatePopover.title"), QStringLiteral("Quillmere 2.3.1"));
    // The running version, never the release's.
    EXPECT_EQ(text("updatePopover.youHave"), QStringLiteral("Update available · you have 1.4"));
    EXPECT_EQ(text("updatePopover.notes"), QStringLiteral("Signed releases, swapped in atomically."));
    EXPECT_EQ(item("updatePopover.notes")->property("textFormat").toInt(), int(Qt::PlainText));
    EXPECT_TRUE(visible("updatePopover.install"));
    EXPECT_TRUE(visible("updatePopover.openSettings"));
    EXPECT_EQ(text("updatePopover.install"), QStringLiteral("Download & install"));
    ui.saveScreenshotIfAsked(QStringLiteral("toolbar-update-popover"), QRect(500, 0, 600, 300));

    ui.click(item("updatePopover.install"));
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(checks, 0);
}

// The capsule's text and the popover's one action by phase.
TEST_F(UpdateDockButtonTest, TheCapsuleAndThePopoverFollowThePhase) {
    offer();
    openPopover();
    const struct {
        UpdatePhase phase;
        const char* title;
        const char* shot;
        bool actions, progress, failed, installing;
    } cases[] = {
        {UpdatePhase::checking(), "Update 2.3.1", nullptr, true, false, false, false},
        {UpdatePhase::downloading(0), "Downloading 0%", nullptr, false, true, false, false},
        {UpdatePhase::downloading(0.427), "Downloading 42%", nullptr, false, true, false, false},
        {UpdatePhase::downloading(0.999), "Downloading 99%", "toolbar-update-downloading", false, true, false, false},
        {UpdatePhase::installing(), "Installing", "toolbar-update-installing", false, false, false, true},
        {UpdatePhase::failed(QStringLiteral("The update archive exceeded Quillmere's safety limit.")), "Update 2.3.1",
         "toolbar-update-failed", false, false, true, false},
        {UpdatePhase::idle(), "Update 2.3.1", nullptr, true, false, false, false},
    };
    for (const auto& c : cases) {
        setPhase(c.phase);
        EXPECT_EQ(text("updateDockTitle"), QString::fromUtf8(c.title));
        const std::string at = c.title;
        EXPECT_EQ(visible("updatePopover.actions"), c.actions) << at;
        EXPECT_EQ(visible("updatePopover.progress"), c.progress) << at;
        EXPECT_EQ(visible("updatePopover.failed"), c.failed) << at;
        EXPECT_EQ(visible("updatePopover.installing"), c.installing) << at;
        EXPECT_TRUE(visible("updatePopover.title")) << at;
        if (c.shot) ui.saveScreenshotIfAsked(QString::fromLatin1(c.shot), QRect(500, 0, 600, 300));
    }
    EXPECT_EQ(installs, 0);
}

TEST_F(UpdateDockButtonTest, TheProgressLineHasItsEllipsisAndDropsTheFraction) {
    offer();
    openPopover();
    setPhase(UpdatePhase::downloading(0.999));
    EXPECT_EQ(text("updatePopover.progressText"), QStringLiteral("Downloading… 99%"));
    EXPECT_DOUBLE_EQ(item("updatePopover.progressBar")->property("value").toDouble(), 0.999);
    setPhase(UpdatePhase::downloading(1));
    EXPECT_EQ(text("updatePopover.progressText"), QStringLiteral("Downloading… 100%"));
}

TEST_F(UpdateDockButtonTest, AFailureShowsItsMessageAndTryAgainStartsTheInstall) {
    offer();
    setPhase(UpdatePhase::failed(QStringLiteral("The staged update no longer has Quillmere's valid signature.")));
    openPopover();
    EXPECT_EQ(text("updatePopover.failure"),
              QStringLiteral("The staged update no longer has Quillmere's valid signature."));
    QQuickItem* retry = item("updatePopover.retry");
    EXPECT_EQ(retry->property("text").toString(), QStringLiteral("Try again"));
    EXPECT_TRUE(retry->property("prominent").toBool());
    ui.click(retry);
    EXPECT_EQ(installs, 1);
}

TEST_F(UpdateDockButtonTest, OpenSettingsClosesThePopoverAndShowsTheSheet) {
    offer();
    openPopover();
    EXPECT_FALSE(ui.state->showSettings());
    ui.click(item("updatePopover.openSettings"));
    EXPECT_TRUE(ui.state->showSettings());
    EXPECT_FALSE(item("updateDockButton")->property("presented").toBool());
    EXPECT_EQ(installs, 0);
}

TEST_F(UpdateDockButtonTest, EmptyNotesLeaveNoNotesRowAndTheCapsuleToggles) {
    offer(QString());
    openPopover();
    EXPECT_FALSE(visible("updatePopover.notes"));
    // The action row follows the header directly.
    const qreal gap =
        ui.sceneRect(item("updatePopover.actions")).top() - ui.sceneRect(item("updatePopover.youHave")).bottom();
    EXPECT_LT(gap, 20);
    ui.click(item("updateDockCapsule"));
    EXPECT_FALSE(item("updateDockButton")->property("presented").toBool());
}

// The workspace gallery shows the same button over the same model.
TEST(UpdateDockButtonGalleryTest, TheGalleryShowsTheButtonWhileAReleaseIsThere) {
    QmlHarness ui;
    ui.workspaces->setShowingGallery(true);
    ASSERT_NE(ui.load(QStringLiteral("WorkspaceGalleryView.qml"), QSize(1400, 900)), nullptr);
    ui.settle();
    QQuickItem* dock = ui.find(QStringLiteral("updateDockButton"));
    ASSERT_NE(dock, nullptr);
    EXPECT_FALSE(ui.gallery->updateAvailable());
    EXPECT_FALSE(dock->isVisible());

    ui.updatePublication->setAvailable(offered(QString()));
    ui.settle();
    EXPECT_TRUE(ui.gallery->updateAvailable());
    EXPECT_TRUE(dock->isVisible());
    EXPECT_EQ(ui.find(QStringLiteral("updateDockTitle"))->property("text").toString(), QStringLiteral("Update 2.3.1"));
    ui.saveScreenshotIfAsked(QStringLiteral("gallery-update-button"), QRect(0, 0, 1400, 120));
}

}  // namespace
}  // namespace qm
