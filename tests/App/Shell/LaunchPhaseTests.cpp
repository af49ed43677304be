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
                            .restoreCanvas = [this] { restoredIn.push_back(state.phase()); },
                            .setWakeActivationEnabled = [this](bool enabled) { wake = enabled; }});
    }

    ManualClock clock;
    InMemoryUserDefaults defaults;
    SettingsStore settings{defaults};
    ErrorCenter errors{clock};
    AppState state;
    std::vector<AppPhase> restoredIn;
    std::optional<bool> wake;
};

// The canvas needs no key: terminal and chat cards run without one.
TEST_F(LaunchPhaseTest, TheCanvasShowsOnceOnboardedWithOrWithoutAKey) {
    for (const bool onboarded : {false, true}) {
        for (const VoiceKeyStatus key : {VoiceKeyStatus::checked, VoiceKeyStatus::unchecked, VoiceKeyStatus::missing}) {
            SCOPED_TRACE(testing::Message() << "onboarded " << onboarded << ", key " << int(key));
            settings.setOnboardingComplete(onboarded);
            state.setVoiceKeyStatus(key);
            LaunchPhase launch = phase();
            launch.enter();
            EXPECT_EQ(state.phase(), onboarded ? AppPhase::ready : AppPhase::onboarding);
            // Entering the phase restores nothing by itself: the launch does that later.
            EXPECT_TRUE(restoredIn.empty());

            launch.completeOnboarding();
            EXPECT_TRUE(settings.onboardingComplete());
            EXPECT_EQ(state.phase(), AppPhase::ready);
            // The restoration is asked for in the new phase, and decides by it.
            ASSERT_EQ(restoredIn.size(), 1u);
            EXPECT_EQ(restoredIn.front(), AppPhase::ready);
            restoredIn.clear();
        }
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

// Going on with a key that waits for its check, or with none, enters the canvas, and
// the welcome says the voice is off and why rather than inviting the user to talk.
TEST_F(LaunchPhaseTest, FinishingWithoutACheckedKeySaysTheVoiceIsOffAndWhy) {
    const struct {
        VoiceKeyStatus key;
        const char* message;
    } cases[] = {
        {VoiceKeyStatus::unchecked,
         "Terminal and chat cards work now. Your Gemini key is kept and will be checked when you're online; the voice "
         "is off until Google accepts it."},
        {VoiceKeyStatus::missing,
         "Terminal and chat cards work now. No Gemini key yet: the voice is off until you add one in Settings › Gemini "
         "API key."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.key));
        state.setVoiceKeyStatus(c.key);
        phase().completeOnboarding();
        EXPECT_EQ(state.phase(), AppPhase::ready);
        const Toast& welcome = errors.toasts().last();
        EXPECT_EQ(welcome.title, QStringLiteral("You're set up with the voice off"));
        EXPECT_EQ(welcome.message, QString::fromUtf8(c.message));
    }
}

}  // namespace
}  // namespace qm::launchphasetests
