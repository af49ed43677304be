#include <gtest/gtest.h>

#include <limits>

#include <QLocale>
#include <QQuickItem>
#include <QSignalSpy>

#include "Core/AppShell/AppState.h"
#include "Core/Update/UpdatePublication.h"
#include "UI/Settings/UpdateStatusModel.h"
#include "UI/Support/QmlHarness.h"
#include "UI/Support/UpdateViewFixture.h"

namespace qm {
namespace {

UpdateRelease release(const QString& version, const QString& notes) {
    return UpdateRelease{version, 231, QUrl(QStringLiteral("https://updates.example.test/quillmere-2.3.1.zip")), notes,
                         QDateTime(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC)};
}

// The model over a real publication: what each phase reads as, the percentage never
// rounded up, and the failure only while failed.
TEST(UpdateStatusModelTest, EachPhaseReadsAsItsNameItsPercentageAndItsCapsuleText) {
    UpdatePublication publication;
    UpdateStatusModel model(publication, QStringLiteral("1.4"), 230, {});
    publication.setAvailable(release(QStringLiteral("2.3.1"), QStringLiteral("Faster start.")));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        UpdatePhase phase;
        const char* name;
        double progress;
        int percent;
        const char* failure;
        const char* dock;
    } cases[] = {
        {UpdatePhase::idle(), "idle", 0, 0, "", "Update 2.3.1"},
        {UpdatePhase::checking(), "checking", 0, 0, "", "Update 2.3.1"},
        {UpdatePhase::downloading(0), "downloading", 0, 0, "", "Downloading 0%"},
        {UpdatePhase::downloading(0.427), "downloading", 0.427, 42, "", "Downloading 42%"},
        {UpdatePhase::downloading(0.999), "downloading", 0.999, 99, "", "Downloading 99%"},
        {UpdatePhase::downloading(1), "downloading", 1, 100, "", "Downloading 100%"},
        // 0.29 × 100 is 28.999… in binary; the percentage is still the whole 29.
        {UpdatePhase::downloading(0.29), "downloading", 0.29, 29, "", "Downloading 29%"},
        {UpdatePhase::downloading(0.57), "downloading", 0.57, 57, "", "Downloading 57%"},
        // Outside 0…1, or not a number: the nearest end.
        {UpdatePhase::downloading(1.5), "downloading", 1, 100, "", "Downloading 100%"},
        {UpdatePhase::downloading(-0.2), "downloading", 0, 0, "", "Downloading 0%"},
        {UpdatePhase::downloading(nan), "downloading", 0, 0, "", "Downloading 0%"},
        {UpdatePhase::installing(), "installing", 0, 0, "", "Installing"},
        {UpdatePhase::failed(QStringLiteral("The update archive exceeded Quillmere's safety limit.")), "failed", 0, 0,
         "The update archive exceeded Quillmere's safety limit.", "Update 2.3.1"},
    };
    for (const auto& c : cases) {
        // From a phase that differs from every case, so each one is a change.
        publication.setPhase(UpdatePhase::downloading(0.5));
        QSignalSpy changed(&model, &UpdateStatusModel::changed);
        publication.setPhase(c.phase);
        EXPECT_EQ(changed.count(), 1) << c.dock;
        EXPECT_EQ(model.phase(), QString::fromUtf8(c.name)) << c.dock;
        EXPECT_DOUBLE_EQ(model.progress(), c.progress) << c.dock;
        EXPECT_EQ(model.percent(), c.percent) << c.dock;
        EXPECT_EQ(model.failureMessage(), QString::fromUtf8(c.failure)) << c.dock;
        EXPECT_EQ(model.dockTitle(), QString::fromUtf8(c.dock));
        EXPECT_TRUE(model.available());
    }
}

TEST(UpdateStatusModelTest, TheReleaseAndTheLastCheckFollowThePublication) {
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    UpdatePublication publication;
    UpdateStatusModel model(publication, QStringLiteral("dev"), 0, {});
    EXPECT_EQ(model.currentVersion(), QStringLiteral("dev"));
    EXPECT_EQ(model.currentBuild(), 0);
    EXPECT_FALSE(model.available());
    EXPECT_TRUE(model.releaseVersion().isEmpty());
    EXPECT_TRUE(model.releaseNotes().isEmpty());
    // Never checked: no line at all.
    EXPECT_TRUE(model.lastCheckedText().isEmpty());

    QSignalSpy changed(&model, &UpdateStatusModel::changed);
    publication.setAvailable(release(QStringLiteral("1.5"), QStringLiteral("<b>Bold</b> claims")));
    EXPECT_TRUE(model.available());
    EXPECT_EQ(model.releaseVersion(), QStringLiteral("1.5"));
    EXPECT_EQ(model.releaseNotes(), QStringLiteral("<b>Bold</b> claims"));

    // The time of day alone, in the user's zone and short style.
    const QDateTime checked(QDate(2026, 12, 30), QTime(14, 5, 42), Qt::LocalTime);
    publication.setLastChecked(checked.toUTC());
    EXPECT_EQ(model.lastCheckedText(), QStringLiteral("Last checked 14:05 — Quillmere also checks automatically."));
    EXPECT_EQ(changed.count(), 2);

    publication.setAvailable(std::nullopt);
    EXPECT_FALSE(model.available());
    EXPECT_EQ(model.dockTitle(), QStringLiteral("Update "));
    QLocale::setDefault(saved);
}

TEST(UpdateStatusModelTest, EachCommandCallsItsOwnActionAndAMissingOneDoesNothing) {
    UpdatePublication publication;
    QStringList calls;
    UpdateStatusModel model(publication, QStringLiteral("1.4"), 230,
                            {.check = [&] { calls.append(QStringLiteral("check")); },
                             .install = [&] { calls.append(QStringLiteral("install")); },
                             .openSettings = [&] { calls.append(QStringLiteral("settings")); }});
    model.install();
    model.check();
    model.openSettings();
    EXPECT_EQ(calls, (QStringList{"install", "check", "settings"}));

    UpdateStatusModel bare(publication, QStringLiteral("1.4"), 230, {});
    bare.check();
    bare.install();
    bare.openSettings();
}

// A publication that goes away leaves the model reading as nothing to offer.
TEST(UpdateStatusModelTest, APublicationThatIsGoneOffersNothing) {
    auto publication = std::make_unique<UpdatePublication>();
    UpdateStatusModel model(*publication, QStringLiteral("1.4"), 230, {});
    publication->setAvailable(release(QStringLiteral("1.5"), {}));
    publication->setPhase(UpdatePhase::failed(QStringLiteral("x")));
    publication.reset();
    EXPECT_FALSE(model.available());
    EXPECT_EQ(model.phase(), QStringLiteral("idle"));
    EXPECT_TRUE(model.failureMessage().isEmpty());
}

// The section as the sheet shows it, over the harness's publication (Quillmere 1.4, build 230).
class UpdatesSectionViewTest : public test::UpdateViewFixture {
protected:
    void SetUp() override {
        ASSERT_NE(
            ui.loadInline("import QtQuick\nimport Quillmere.UI\nRectangle {\n    color: Theme.settingsBackground\n"
                          "    SettingsUpdatesSection { x: 24; y: 24; width: 472; model: Env.settings.updates }\n}\n",
                          QSize(520, 360)),
            nullptr);
    }

    void offer(const QString& notes = QStringLiteral("Wake listening starts faster.\nFixes the stuck pill.")) {
        publish(release(QStringLiteral("2.3.1"), notes));
    }
};

TEST_F(UpdatesSectionViewTest, NeverCheckedItShowsTheRunningVersionAndAnEnabledCheckNow) {
    // Never checked: not known to be up to date.
    EXPECT_EQ(text("settings.updates.versionLine"), QStringLiteral("Quillmere 1.4 (build 230)"));
    QQuickItem* check = item("settings.updates.check");
    EXPECT_EQ(check->property("text").toString(), QStringLiteral("Check now"));
    EXPECT_TRUE(check->isEnabled());
    EXPECT_EQ(check->property("accessibleName").toString(), QStringLiteral("Check for Quillmere updates"));
    EXPECT_EQ(check->property("help").toString(),
              QStringLiteral("Check whether a newer Quillmere version is available"));
    EXPECT_FALSE(visible("settings.updates.lastChecked"));
    EXPECT_FALSE(visible("settings.updates.checkFailure"));
    EXPECT_FALSE(visible("settings.updates.card"));
    EXPECT_FALSE(visible("settings.updates.attentionDot"));
    ui.saveScreenshotIfAsked(QStringLiteral("settings-updates-never-checked"), QRect(0, 0, 520, 120));

    ui.click(check);
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(installs, 0);
}

TEST_F(UpdatesSectionViewTest, WhileCheckingTheButtonReadsCheckingAndCannotBePressed) {
    setPhase(UpdatePhase::checking());
    QQuickItem* check = item("settings.updates.check");
    EXPECT_EQ(check->property("text").toString(), QStringLiteral("Checking…"));
    EXPECT_FALSE(check->isEnabled());
    ui.click(check);
    EXPECT_EQ(checks, 0);

    setPhase(UpdatePhase::idle());
    EXPECT_EQ(check->property("text").toString(), QStringLiteral("Check now"));
    EXPECT_TRUE(check->isEnabled());
}

// A check that never heard the feed says why, and neither "up to date" nor a time of checking.
TEST_F(UpdatesSectionViewTest, AFailedCheckShowsItsMessageUnderTheRowAndKeepsCheckNow) {
    ui.updatePublication->setLastChecked(QDateTime::currentDateTimeUtc(), false);
    setPhase(UpdatePhase::failed(QStringLiteral("Not checked: this build has no update address.")));
    EXPECT_TRUE(visible("settings.updates.checkFailure"));
    EXPECT_EQ(text("settings.updates.checkFailure"), QStringLiteral("Not checked: this build has no update address."));
    EXPECT_EQ(text("settings.updates.versionLine"), QStringLiteral("Quillmere 1.4 (build 230)"));
    EXPECT_FALSE(visible("settings.updates.installFailure"));
    EXPECT_TRUE(item("settings.updates.check")->isEnabled());
    EXPECT_FALSE(visible("settings.updates.lastChecked"));
    // The failure line sits below the version row.
    EXPECT_LT(ui.sceneRect(item("settings.updates.upToDate")).bottom(),
              ui.sceneRect(item("settings.updates.checkFailure")).top());
    ui.saveScreenshotIfAsked(QStringLiteral("settings-updates-check-failed"), QRect(0, 0, 520, 150));

    // The next check heard the feed: up to date, and when.
    ui.updatePublication->setLastChecked(QDateTime::currentDateTimeUtc());
    setPhase(UpdatePhase::idle());
    EXPECT_EQ(text("settings.updates.versionLine"), QStringLiteral("Quillmere 1.4 (build 230) — up to date"));
    EXPECT_TRUE(visible("settings.updates.lastChecked"));
    EXPECT_TRUE(text("settings.updates.lastChecked").startsWith(QStringLiteral("Last checked ")));
}

// With a release known, the card replaces the row; its one element follows the phase.
TEST_F(UpdatesSectionViewTest, TheCardShowsTheReleaseAndOneElementForEachPhase) {
    offer();
    EXPECT_TRUE(visible("settings.updates.attentionDot"));
    EXPECT_TRUE(visible("settings.updates.card"));
    EXPECT_FALSE(visible("settings.updates.upToDate"));
    EXPECT_FALSE(visible("settings.updates.lastChecked"));
    EXPECT_EQ(text("settings.updates.releaseTitle"), QStringLiteral("Quillmere 2.3.1 is available"));
    // The running version, never the release's.
    EXPECT_EQ(text("settings.updates.youHave"), QStringLiteral("(you have 1.4)"));
    EXPECT_EQ(text("settings.updates.notes"), QStringLiteral("Wake listening starts faster.\nFixes the stuck pill."));
    EXPECT_EQ(item("settings.updates.notes")->property("textFormat").toInt(), int(Qt::PlainText));

    const struct {
        UpdatePhase phase;
        const char* shot;
        bool install, progress, failure, retry, installing;
    } cases[] = {
        {UpdatePhase::idle(), "settings-updates-available", true, false, false, false, false},
        {UpdatePhase::checking(), nullptr, true, false, false, false, false},
        {UpdatePhase::downloading(0.999), "settings-updates-downloading", false, true, false, false, false},
        {UpdatePhase::installing(), "settings-updates-installing", false, false, false, false, true},
        {UpdatePhase::failed(QStringLiteral("The staged update no longer has Quillmere's valid signature.")),
         "settings-updates-install-failed", false, false, true, true, false},
    };
    for (const auto& c : cases) {
        setPhase(c.phase);
        const std::string at = ui.updateStatus->phase().toStdString();
        EXPECT_EQ(visible("settings.updates.install"), c.install) << at;
        EXPECT_EQ(visible("settings.updates.progress"), c.progress) << at;
        EXPECT_EQ(visible("settings.updates.installFailure"), c.failure) << at;
        EXPECT_EQ(visible("settings.updates.retryInstall"), c.retry) << at;
        EXPECT_EQ(visible("settings.updates.installing"), c.installing) << at;
        EXPECT_FALSE(visible("settings.updates.checkFailure")) << at;
        if (c.shot) ui.saveScreenshotIfAsked(QString::fromLatin1(c.shot), QRect(0, 0, 520, 260));
    }
}

TEST_F(UpdatesSectionViewTest, TheProgressLineDropsTheFractionAndTheBarFollows) {
    offer();
    for (const auto& [fraction, line] : {std::pair{0.999, "Downloading… 99%"}, std::pair{1.0, "Downloading… 100%"},
                                         std::pair{0.0, "Downloading… 0%"}}) {
        setPhase(UpdatePhase::downloading(fraction));
        EXPECT_EQ(text("settings.updates.progressText"), QString::fromUtf8(line));
        EXPECT_DOUBLE_EQ(item("settings.updates.progressBar")->property("value").toDouble(), fraction);
    }
}

TEST_F(UpdatesSectionViewTest, DownloadAndInstallAndTryAgainBothStartTheInstall) {
    offer();
    QQuickItem* install = item("settings.updates.install");
    EXPECT_EQ(install->property("text").toString(), QStringLiteral("Download & install"));
    EXPECT_TRUE(install->property("prominent").toBool());
    EXPECT_EQ(install->property("accessibleName").toString(), QStringLiteral("Download and install Quillmere update"));
    EXPECT_EQ(install->property("help").toString(),
              QStringLiteral("Download, verify and install the available Quillmere update"));
    ui.click(install);
    EXPECT_EQ(installs, 1);

    setPhase(UpdatePhase::failed(QStringLiteral("The update archive contains an unsafe path.")));
    EXPECT_EQ(text("settings.updates.installFailure"), QStringLiteral("The update archive contains an unsafe path."));
    QQuickItem* retry = item("settings.updates.retryInstall");
    EXPECT_EQ(retry->property("text").toString(), QStringLiteral("Try again"));
    EXPECT_TRUE(retry->property("prominent").toBool());
    EXPECT_EQ(retry->property("accessibleName").toString(),
              QStringLiteral("Retry downloading and installing Quillmere update"));
    EXPECT_EQ(retry->property("help").toString(), QStringLiteral("Retry the failed Quillmere update installation"));
    ui.click(retry);
    EXPECT_EQ(installs, 2);
    EXPECT_EQ(checks, 0);
}

TEST_F(UpdatesSectionViewTest, EmptyNotesLeaveNoNotesRow) {
    offer(QString());
    EXPECT_TRUE(visible("settings.updates.card"));
    EXPECT_FALSE(visible("settings.updates.notes"));
    // The element follows the title row directly.
    EXPECT_LT(ui.sceneRect(item("settings.updates.releaseTitle")).bottom(),
              ui.sceneRect(item("settings.updates.install")).top());
    EXPECT_LT(ui.sceneRect(item("settings.updates.install")).top() -
                  ui.sceneRect(item("settings.updates.releaseTitle")).bottom(),
              20);
}

// The whole sheet: the section sits second, under the analytics switch, with the sheet's model.
TEST(UpdatesSectionSheetTest, TheSheetShowsTheSectionOverTheApplicationsModel) {
    QmlHarness ui;
    ui.state->setShowSettings(true);
    ASSERT_NE(ui.load(QStringLiteral("SettingsView.qml"), QSize(900, 700)), nullptr);
    ui.settle();
    ui.updatePublication->setAvailable(release(QStringLiteral("1.5"), QStringLiteral("Signed releases.")));
    ui.settle();
    QQuickItem* title = ui.find(QStringLiteral("settings.updates.releaseTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->isVisible());
    EXPECT_EQ(title->property("text").toString(), QStringLiteral("Quillmere 1.5 is available"));
    ui.saveScreenshotIfAsked(QStringLiteral("settings-sheet-updates"), QRect(190, 50, 520, 600));
}

}  // namespace
}  // namespace qm
