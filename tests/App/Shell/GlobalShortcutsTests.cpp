#include <gtest/gtest.h>

#include <chrono>

#include "App/Shell/GlobalShortcuts.h"
#include "Core/AppShell/HotkeyManager.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Foundation/Runtime/ManualClock.h"
#include "PlatformFakes/InMemoryUserDefaults.h"
#include "PlatformFakes/SimulatedGlobalHotKeys.h"

namespace qm::globalshortcutstests {
namespace {

using namespace std::chrono_literals;

class GlobalShortcutsTest : public ::testing::Test {
protected:
    GlobalShortcuts::VoiceActions voiceActions() {
        return {.toggle = [this] { ++toggles; },
                .pressAwaitsRelease = [this] { return awaitsRelease; },
                .commitPushToTalkTurn = [this] { ++commits; }};
    }

    ManualClock clock;
    InMemoryUserDefaults defaults;
    SettingsStore settings{defaults};
    ErrorCenter errors{clock};
    SimulatedGlobalHotKeys hotKeys;
    HotkeyManager hotkey{hotKeys};
    int toggles = 0;
    int commits = 0;
    bool awaitsRelease = false;
};

TEST_F(GlobalShortcutsTest, APressTogglesAndAHeldPushToTalkPressCommitsItsTurn) {
    const struct {
        const char* name;
        bool pushToTalk;
        bool awaitsRelease;
        std::chrono::milliseconds held;
        int togglesOnPress;
        int togglesAfterRelease;
        int commits;
    } cases[] = {
        {"tap without push-to-talk", false, false, 100ms, 1, 1, 0},
        {"hold without push-to-talk", false, true, 900ms, 1, 1, 0},
        {"push-to-talk tap that opened a conversation", true, true, 100ms, 0, 1, 0},
        {"push-to-talk tap into a running conversation", true, false, 100ms, 1, 1, 0},
        {"push-to-talk hold that opened a conversation", true, true, GlobalShortcuts::pushToTalkHold, 0, 0, 1},
        {"push-to-talk hold into a running conversation", true, false, 900ms, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        toggles = 0;
        commits = 0;
        awaitsRelease = c.awaitsRelease;
        settings.setPushToTalk(c.pushToTalk);
        GlobalShortcuts shortcuts(hotkey, settings, errors, clock, voiceActions());

        shortcuts.voiceShortcutPressed();
        EXPECT_EQ(toggles, c.togglesOnPress);
        clock.advance(c.held);
        shortcuts.voiceShortcutReleased();
        EXPECT_EQ(toggles, c.togglesAfterRelease);
        EXPECT_EQ(commits, c.commits);

        // A second release belongs to no press.
        shortcuts.voiceShortcutReleased();
        EXPECT_EQ(toggles, c.togglesAfterRelease);
        EXPECT_EQ(commits, c.commits);
    }
}

TEST_F(GlobalShortcutsTest, RebindingToAHeldShortcutKeepsTheOldOne) {
    GlobalShortcuts shortcuts(hotkey, settings, errors, clock, voiceActions());
    shortcuts.registerSaved();
    ASSERT_TRUE(errors.toasts().isEmpty());
    const quint32 oldKey = settings.hotkeyKeyCode();
    const quint32 oldModifiers = settings.hotkeyModifiers();
    const quint32 option = 0x0800;

    hotKeys.holdByAnotherApplication(0x00, option);
    EXPECT_FALSE(shortcuts.rebindHotkey(0x00, option));
    EXPECT_EQ(settings.hotkeyKeyCode(), oldKey);
    EXPECT_EQ(settings.hotkeyModifiers(), oldModifiers);
    EXPECT_EQ(errors.toasts().last().title, QStringLiteral("Shortcut already in use"));

    EXPECT_TRUE(shortcuts.rebindHotkey(0x01, option));
    EXPECT_EQ(settings.hotkeyKeyCode(), 0x01u);
    EXPECT_EQ(settings.hotkeyModifiers(), option);
}

TEST_F(GlobalShortcutsTest, TheScreenshotShortcutCannotBecomeTheVoiceShortcut) {
    GlobalShortcuts shortcuts(hotkey, settings, errors, clock, voiceActions());
    shortcuts.registerSaved();
    ASSERT_TRUE(errors.toasts().isEmpty());
    const QString before = settings.hotkeyDisplay();

    EXPECT_FALSE(shortcuts.rebindHotkey(settings.screenshotHotkeyKeyCode(), settings.screenshotHotkeyModifiers()));
    ASSERT_EQ(errors.toasts().size(), 1);
    EXPECT_EQ(errors.toasts().first().title, QStringLiteral("Shortcut already in use"));
    EXPECT_EQ(errors.toasts().first().message,
              QStringLiteral("Choose a different combination. Your previous voice shortcut is still active."));
    EXPECT_EQ(settings.hotkeyDisplay(), before);
    EXPECT_EQ(hotkey.binding(HotkeyManager::voiceSlot)->keyCode, settings.hotkeyKeyCode());
    EXPECT_EQ(hotkey.binding(HotkeyManager::voiceSlot)->modifiers, settings.hotkeyModifiers());

    // The shortcut already in force is no change and no refusal.
    EXPECT_TRUE(shortcuts.rebindHotkey(settings.hotkeyKeyCode(), settings.hotkeyModifiers()));
    EXPECT_EQ(errors.toasts().size(), 1);
}

TEST_F(GlobalShortcutsTest, OnlyTheShortcutAnotherApplicationHoldsIsToldUnavailable) {
    hotKeys.holdByAnotherApplication(settings.screenshotHotkeyKeyCode(), settings.screenshotHotkeyModifiers());
    GlobalShortcuts shortcuts(hotkey, settings, errors, clock, voiceActions());
    shortcuts.registerSaved();
    ASSERT_EQ(errors.toasts().size(), 1);
    EXPECT_EQ(errors.toasts().first().title, QStringLiteral("Screenshot shortcut is unavailable"));
}

}  // namespace
}  // namespace qm::globalshortcutstests
