#include <gtest/gtest.h>

#include <QCoreApplication>

#include "Core/AppShell/HotkeyManager.h"
#include "PlatformFakes/SimulatedGlobalHotKeys.h"

namespace qm {
namespace {

constexpr quint32 space = 49;
constexpr quint32 keyK = 0x28;
constexpr quint32 shift = 0x200;
constexpr quint32 option = 0x800;
constexpr quint32 command = 0x100;

class HotkeyManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager_ = std::make_unique<HotkeyManager>(system_);
        manager_->onActivate = [this] { calls_.append(QStringLiteral("activate")); };
        manager_->onVoiceRelease = [this] { calls_.append(QStringLiteral("release")); };
        manager_->onScreenshot = [this] { calls_.append(QStringLiteral("screenshot")); };
    }

    void registerDefaults() {
        ASSERT_TRUE(manager_->registerHotkey(space, option));
        ASSERT_TRUE(manager_->registerScreenshot(space, option | shift));
    }

    QStringList delivered() {
        QCoreApplication::processEvents();
        return std::exchange(calls_, {});
    }

    SimulatedGlobalHotKeys system_;
    std::unique_ptr<HotkeyManager> manager_;
    QStringList calls_;
};

TEST_F(HotkeyManagerTest, RegisteringTheSameCombinationAgainAsksTheSystemOnce) {
    EXPECT_TRUE(manager_->registerHotkey(space, option));
    EXPECT_TRUE(manager_->registerHotkey(space, option));
    EXPECT_EQ(system_.registerCalls(), 1);
    ASSERT_EQ(system_.registrations().size(), 1);
    EXPECT_EQ(system_.registrations()[0].identifier, (HotKeyIdentifier{0x544E444Cu, 1}));
}

TEST_F(HotkeyManagerTest, CombinationHeldByTheOtherSlotIsRefused) {
    registerDefaults();
    const int asked = system_.registerCalls();

    EXPECT_FALSE(manager_->registerScreenshot(space, option));
    EXPECT_FALSE(manager_->registerHotkey(space, option | shift));

    EXPECT_EQ(system_.registerCalls(), asked) << "refused before the system is asked";
    EXPECT_EQ(manager_->binding(HotkeyManager::screenshotSlot)->modifiers, option | shift);
    EXPECT_EQ(manager_->binding(HotkeyManager::voiceSlot)->modifiers, option);
    system_.press(space, option | shift);
    EXPECT_EQ(delivered(), QStringList{QStringLiteral("screenshot")});
}

TEST_F(HotkeyManagerTest, RebindingTakesTheNewCombinationBeforeReleasingTheOld) {
    registerDefaults();
    ASSERT_TRUE(manager_->registerHotkey(keyK, command));

    EXPECT_EQ(system_.operations().mid(2),
              (QStringList{QStringLiteral("register 40/256"), QStringLiteral("unregister 49/2048")}));
    system_.press(space, option);
    EXPECT_TRUE(delivered().isEmpty());
    system_.press(keyK, command);
    EXPECT_EQ(delivered(), QStringList{QStringLiteral("activate")});
    // The freed combination can now serve the other slot.
    EXPECT_TRUE(manager_->registerScreenshot(space, option));
}

TEST_F(HotkeyManagerTest, FailedRebindingKeepsThePreviousShortcut) {
    registerDefaults();
    system_.holdByAnotherApplication(keyK, command);

    EXPECT_FALSE(manager_->registerHotkey(keyK, command));

    EXPECT_EQ(manager_->binding(HotkeyManager::voiceSlot)->keyCode, space);
    system_.press(space, option);
    EXPECT_EQ(delivered(), QStringList{QStringLiteral("activate")});
}

TEST_F(HotkeyManagerTest, EventsBecomeCallbacksOnTheMainLoopInOrder) {
    registerDefaults();
    system_.press(space, option);
    system_.release(space, option);
    system_.press(space, option | shift);
    system_.release(space, option | shift);
    EXPECT_TRUE(calls_.isEmpty()) << "callbacks run later, from the event loop";

    // The callback in place when the event is handled is the one called.
    manager_->onScreenshot = [this] { calls_.append(QStringLiteral("new screenshot")); };
    EXPECT_EQ(delivered(), (QStringList{QStringLiteral("activate"), QStringLiteral("release"),
                                        QStringLiteral("new screenshot")}));

    manager_->onActivate = nullptr;
    system_.press(space, option);
    EXPECT_TRUE(delivered().isEmpty());
}

TEST_F(HotkeyManagerTest, UnregisteredShortcutsAreSilentAndReRegisteringReusesTheHandler) {
    registerDefaults();
    manager_->unregister();
    EXPECT_TRUE(system_.registrations().isEmpty());
    system_.press(space, option);
    system_.press(space, option | shift);
    EXPECT_TRUE(delivered().isEmpty());

    registerDefaults();
    EXPECT_EQ(system_.installCalls(), 1);
    system_.press(space, option);
    EXPECT_EQ(delivered(), QStringList{QStringLiteral("activate")});
}

TEST_F(HotkeyManagerTest, WithoutAnEventSourceNothingRegisters) {
    system_.setEventSourceAvailable(false);
    EXPECT_FALSE(manager_->registerHotkey(space, option));
    EXPECT_FALSE(manager_->registerScreenshot(space, option | shift));
    EXPECT_FALSE(manager_->binding(HotkeyManager::voiceSlot).has_value());
}

TEST_F(HotkeyManagerTest, EndingTheManagerReleasesItsShortcutsAndDropsPendingEvents) {
    registerDefaults();
    system_.press(space, option);
    manager_.reset();

    EXPECT_TRUE(system_.registrations().isEmpty());
    EXPECT_FALSE(system_.hasEventHandler());
    EXPECT_TRUE(delivered().isEmpty());
}

}  // namespace
}  // namespace qm
