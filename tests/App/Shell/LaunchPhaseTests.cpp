#include <gtest/gtest.h>

#include <optional>

#include "App/Shell/LaunchPhase.h"
#include "Core/AppShell/AppState.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Foundation/Runtime/ManualClock.h"
#include "PlatformFakes/InMemoryUserDefaults.h"

namespace qm::launchphasetests {
namespace {

class LaunchPhaseTest : public ::testing::Test {
protected:
    LaunchPhase phase() {
        return LaunchPhase({.state = &state,
                            .settings = &settings,
                            .errors = &errors,
                            .hasApiKey = [this] { return hasKey; },
                            .restoreCanvas = [this] { restoredIn.push_back(state.phase()); },
                            .setWakeActivationEnabled = [this](bool enabled) { wake = enabled; }});
    }

    ManualClock clock;
    InMemoryUserDefaults defaults;
    SettingsStore settings{defaults};
    ErrorCenter errors{clock};
    AppState state;
    bool hasKey = false;
    std::vector<AppPhase> restoredIn;
    std::optional<bool> wake;
};

TEST_F(LaunchPhaseTest, TheCanvasShowsOnlyOnceOnboardedWithAKey) {
    const struct {
        bool onboarded;
        bool hasKey;
        AppPhase atLaunch;
        AppPhase afterOnboarding;
    } cases[] = {
        {false, false, AppPhase::onboarding, AppPhase::onboarding},
        {false, true, AppPhase::onboarding, AppPhase::ready},
        {true, false, AppPhase::onboarding, AppPhase::onboarding},
        {true, true, AppPhase::ready, AppPhase::ready},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "onboarded " << c.onboarded << ", key " << c.hasKey);
        settings.setOnboardingComplete(c.onboarded);
        hasKey = c.hasKey;
        LaunchPhase launch = phase();
        launch.enter();
        EXPECT_EQ(state.phase(), c.atLaunch);
        // Entering the phase restores nothing by itself: the launch does that later.
        EXPECT_TRUE(restoredIn.empty());

        launch.completeOnboarding();
        EXPECT_TRUE(settings.onboardingComplete());
        EXPECT_EQ(state.phase(), c.afterOnboarding);
        // The restoration is asked for in the new phase, and decides by it.
        ASSERT_EQ(restoredIn.size(), 1u);
        EXPECT_EQ(restoredIn.front(), c.afterOnboarding);
        restoredIn.clear();
    }
}

TEST_F(LaunchPhaseTest, FinishingOnboardingAppliesTheWakeSettingAndWelcomes) {
    for (const bool wakeEnabled : {false, true}) {
        SCOPED_TRACE(wakeEnabled);
        settings.setWakeActivationEnabled(wakeEnabled);
        phase().completeOnboarding();
        EXPECT_EQ(wake, wakeEnabled);
        const Toast& welcome = errors.toasts().last();
        EXPECT_EQ(welcome.style, ToastStyle::success);
        EXPECT_EQ(welcome.title, QStringLiteral("You're all set"));
        EXPECT_EQ(welcome.message, QStringLiteral("Press ") + settings.hotkeyDisplay() +
                                       QStringLiteral(" any time to talk to Quillmere."));
    }
}

// Going on with a key that waits for its check enters the canvas, and the welcome
// says the voice is off rather than inviting the user to talk.
TEST_F(LaunchPhaseTest, FinishingWithAnUncheckedKeySaysTheVoiceIsOff) {
    hasKey = true;
    state.setVoiceKeyStatus(VoiceKeyStatus::unchecked);
    phase().completeOnboarding();
    EXPECT_EQ(state.phase(), AppPhase::ready);
    const Toast& welcome = errors.toasts().last();
    EXPECT_EQ(welcome.title, QStringLiteral("You're set up with the voice off"));
    EXPECT_EQ(welcome.message, QStringLiteral("Terminal and chat cards work now. The voice starts once Google has "
                                              "checked your key; Quillmere checks it again when the network is back."));
}

}  // namespace
}  // namespace qm::launchphasetests
