#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "App/AppServices.h"
#include "Canvas/CanvasStore.h"
#include "Core/ActionLedger.h"
#include "Core/AppState.h"
#include "Core/ErrorCenter.h"
#include "Core/SettingsStore.h"
#include "Foundation/ManualClock.h"
#include "Platform/InMemoryUserDefaults.h"
#include "Terminal/TerminalTaskRegistry.h"

namespace qm {
namespace {

class AppServicesTest : public ::testing::Test {
protected:
    AppServices::Environment environment() {
        AppServices::Environment env;
        env.clock = &clock;
        env.supportDirectory = home.path() + QStringLiteral("/Quillmere");
        env.defaults = defaults;
        return env;
    }

    QTemporaryDir home;
    ManualClock clock;
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
};

TEST_F(AppServicesTest, CreationMakesOnlyTheTaskRegistryOfTheLazyServices) {
    AppServices services(environment());
    EXPECT_TRUE(services.hasTerminalTasks());
    EXPECT_EQ(services.terminalTasks().transitionObservers.size(), 1);
    EXPECT_FALSE(services.hasOrchestrator());
    EXPECT_FALSE(services.hasVoice());
    EXPECT_FALSE(services.hasWorldState());
    EXPECT_FALSE(services.hasRemoteControl());
    EXPECT_FALSE(services.hasAgentAttention());
}

TEST_F(AppServicesTest, BootstrapCreatesVoiceAttentionAndRemoteButNotOrchestratorOrWorldState) {
    AppServices services(environment());
    services.bootstrap();
    EXPECT_TRUE(services.hasVoice());
    EXPECT_TRUE(services.hasAgentAttention());
    EXPECT_TRUE(services.hasRemoteControl());
    EXPECT_FALSE(services.hasOrchestrator());
    EXPECT_FALSE(services.hasWorldState());
}

TEST_F(AppServicesTest, WithoutAKeyTheFirstLaunchShowsOnboardingAndRestoresNoCanvas) {
    defaults->setObject(QStringLiteral("onboardingComplete"), DefaultsValue(true));
    AppServices services(environment());
    services.bootstrap();
    EXPECT_EQ(services.state().phase, AppPhase::onboarding);
    EXPECT_FALSE(services.didRestoreCanvas());
    EXPECT_FALSE(services.cachedAPIKey().has_value());
    services.shutdown();
    EXPECT_FALSE(services.canvasRestoreCompleted());
}

TEST_F(AppServicesTest, ShortcutsThatCannotBeRegisteredAreEachToldOnce) {
    AppServices services(environment());
    services.bootstrap();
    const auto& toasts = services.errors().toasts();
    ASSERT_EQ(toasts.size(), 2);
    EXPECT_EQ(toasts[0].style, ToastStyle::error);
    EXPECT_EQ(toasts[0].title, QStringLiteral("Voice shortcut is unavailable"));
    EXPECT_EQ(toasts[0].message, QStringLiteral("Another app uses ") + services.settings().hotkeyDisplay() +
                                     QStringLiteral(". Open Settings to choose a different shortcut, or use the microphone or typed command button."));
    EXPECT_EQ(toasts[1].style, ToastStyle::warning);
    EXPECT_EQ(toasts[1].title, QStringLiteral("Screenshot shortcut is unavailable"));
}

TEST_F(AppServicesTest, ADamagedLedgerLeavesTheContainerRunningWithoutOneAndTheReasonKept) {
    QDir().mkpath(home.path() + QStringLiteral("/Quillmere"));
    QFile damaged(home.path() + QStringLiteral("/Quillmere/action-ledger.json"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("{\"schemaVersion\": 1, \"entries\": [");
    damaged.close();

    AppServices services(environment());
    EXPECT_EQ(services.actionLedger(), nullptr);
    ASSERT_TRUE(services.actionLedgerInitializationError().has_value());
    EXPECT_FALSE(services.actionLedgerInitializationError()->isEmpty());
    services.bootstrap();
    EXPECT_EQ(services.actionLedger(), nullptr);

    damaged.open(QIODevice::ReadOnly);
    EXPECT_EQ(damaged.readAll(), QByteArray("{\"schemaVersion\": 1, \"entries\": ["));
}

TEST_F(AppServicesTest, AHealthyLedgerIsOpenedInTheSupportFolder) {
    AppServices services(environment());
    EXPECT_NE(services.actionLedger(), nullptr);
    EXPECT_FALSE(services.actionLedgerInitializationError().has_value());
}

TEST_F(AppServicesTest, SettingWakeActivationCreatesTheVoiceSessionFirst) {
    AppServices services(environment());
    EXPECT_FALSE(services.hasVoice());
    services.settings().setWakeActivationEnabled(true);
    EXPECT_TRUE(services.hasVoice());
}

TEST_F(AppServicesTest, NewCardsTakeThePresentationSetAtTheTimeTheyAreMade) {
    AppServices services(environment());
    ASSERT_TRUE(services.canvas().defaultAgentPresentationProvider);
    EXPECT_EQ(services.canvas().defaultAgentPresentationProvider(), TerminalPresentationMode::terminal);
    services.settings().setDefaultAgentPresentation(TerminalPresentationMode::tui);
    EXPECT_EQ(services.canvas().defaultAgentPresentationProvider(), TerminalPresentationMode::tui);
}

}  // namespace
}  // namespace qm
