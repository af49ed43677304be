#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "App/Canvas/CanvasCaptures.h"
#include "Core/AppShell/AppState.h"
#include "Core/AppShell/PermissionsManager.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Foundation/Runtime/ManualClock.h"
#include "PlatformFakes/InMemoryUserDefaults.h"
#include "PlatformFakes/SimulatedDesktop.h"
#include "PlatformFakes/SimulatedSystemPermissions.h"
#include "Support/TestSupport.h"

namespace qm::canvascapturestests {
namespace {

class CanvasCapturesTest : public ::testing::Test {
protected:
    CanvasCapturesTest() { system->screenCaptureAllowed = true; }

    std::unique_ptr<CanvasCaptures> captures(ErrorCenter& errors) {
        CanvasCaptures::Collaborators c;
        c.permissions = &permissions;
        c.systemPermissions = system;
        c.capture = SimulatedDesktop::services(desktop).capture;
        c.errors = &errors;
        c.settings = &settings;
        c.state = &state;
        c.addToCanvas = [this](const QString& filePath, const QString& title) {
            added.append({filePath, title});
            return canvasAccepts;
        };
        return std::make_unique<CanvasCaptures>(std::move(c));
    }

    QTemporaryDir home;
    ManualClock clock;
    InMemoryUserDefaults defaults;
    SettingsStore settings{defaults};
    AppState state;
    std::shared_ptr<SimulatedSystemPermissions> system = std::make_shared<SimulatedSystemPermissions>();
    PermissionsManager permissions{*system, defaults, clock};
    std::shared_ptr<SimulatedDesktop> desktop =
        std::make_shared<SimulatedDesktop>(home.filePath(QStringLiteral("captures")));
    QList<std::pair<QString, QString>> added;
    bool canvasAccepts = true;
};

TEST_F(CanvasCapturesTest, AScreenshotTakenElsewhereIsImportedOnlyWhenOnAndTheCanvasShows) {
    const struct {
        const char* name;
        bool importing;
        AppPhase phase;
        bool canvasAccepts;
        bool offered;
        bool told;
    } cases[] = {
        {"importing, canvas showing", true, AppPhase::ready, true, true, true},
        {"importing, canvas refuses the file", true, AppPhase::ready, false, true, false},
        {"importing during onboarding", true, AppPhase::onboarding, true, false, false},
        {"not importing", false, AppPhase::ready, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        added.clear();
        ErrorCenter errors(clock);
        settings.setAutoImportScreenshots(c.importing);
        state.setPhase(c.phase);
        canvasAccepts = c.canvasAccepts;
        auto made = captures(errors);

        made->importScreenshot(QStringLiteral("/home/me/Pictures/Screenshot from today.png"));
        ASSERT_EQ(added.size(), c.offered ? 1 : 0);
        if (c.offered) {
            EXPECT_EQ(added.first().first, QStringLiteral("/home/me/Pictures/Screenshot from today.png"));
            EXPECT_EQ(added.first().second, QStringLiteral("Screenshot from today.png"));
        }
        ASSERT_EQ(errors.toasts().size(), c.told ? 1 : 0);
        if (c.told) {
            EXPECT_EQ(errors.toasts().first().title, QStringLiteral("Screenshot added to canvas"));
            EXPECT_EQ(errors.toasts().first().message, CanvasCaptures::capturedImageHint());
        }
    }
}

TEST_F(CanvasCapturesTest, ACaptureIsToldReadyOnlyWhenTheCanvasTookIt) {
    for (const bool accepts : {true, false}) {
        SCOPED_TRACE(accepts);
        added.clear();
        ErrorCenter errors(clock);
        canvasAccepts = accepts;
        auto made = captures(errors);
        made->captureScreenshotToCanvas();
        ASSERT_TRUE(test::waitUntil([&] { return !added.isEmpty(); }));
        EXPECT_EQ(added.first().second, QStringLiteral("Screenshot"));
        if (accepts) {
            ASSERT_EQ(errors.toasts().size(), 1);
            EXPECT_EQ(errors.toasts().first().title, QStringLiteral("Screenshot ready"));
        } else {
            EXPECT_TRUE(errors.toasts().isEmpty());
        }
    }
}

}  // namespace
}  // namespace qm::canvascapturestests
