#include <gtest/gtest.h>

#include <QCoreApplication>

#include "Core/AppShell/HotkeyManager.h"
#include "PlatformFakes/SimulatedGlobalHotKeys.h"

namespace qm::hotkeymanagertests {
namespace {

constexpr quint32 space = 49;
constexpr quint32 keyK = 0x28;
constexpr quint32 shift = 0x200;
constexpr quint32 option = 0x800;
constexpr quint32 command = 0x100;

class HotkeyManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_manager = std::make_unique<HotkeyManager>(m_system);
        QObject::connect(m_manager.get(), &HotkeyManager::activated,
                         [this] { m_calls.append(QStringLiteral("activate")); });
        QObject::connect(m_manager.get(), &HotkeyManager::voiceReleased,
                         [this] { m_calls.append(QStringLiteral("release")); });
        QObject::connect(m_manager.get(), &HotkeyManager::screenshotRequested,
                         [this] { m_calls.append(QStringLiteral("screenshot")); });
    }

    void registerDefaults() {
        ASSERT_TRUE(m_manager->registerHotkey(space, option));
        ASSERT_TRUE(m_manager->registerScreenshot(space, option | shift));
    }

    QStringList delivered() {
        QCoreApplication::processEvents();
        return std::exchange(m_calls, {});
    }

    SimulatedGlobalHotKeys m_system;
    std::unique_ptr<HotkeyManager> m_manager;
    QStringList m_calls;
};

TEST_F(HotkeyManagerTest, RegisteringTheSameCombinationAgainAsksTheSystemOnce) {
    EXPECT_TRUE(m_manager->registerHotkey(space, option));
    EXPECT_TRUE(m_manager->registerHotkey(space, option));
    EXPECT_EQ(m_system.registerCalls(), 1);
    ASSERT_EQ(m_system.registrations().size(), 1);
    EXPECT_EQ(m_system.registrations()[0].identifier, (HotKeyIdentifier{0x544E444Cu, 1}));
}

TEST_F(HotkeyManagerTest, CombinationHeldByTheOtherSlotIsRefused) {
    registerDefaults();
    const int asked = m_system.registerCalls();

    EXPECT_FALSE(m_manager->registerScreenshot(space, option));
    EXPECT_FALSE(m_manager->registerHotkey(space, option | shift));

    EXPECT_EQ(m_system.registerCalls(), asked) << "refused before the system is asked";
    EXPECT_EQ(m_manager->binding(HotkeyManager::screenshotSlot)->modifiers, option | shift);
    EXPECT_EQ(m_manager->binding(HotkeyManager::voiceSlot)->modifiers, option);
    m_system.press(space, option | shift);
    EXPECT_EQ(delivered(), QStringList{QStringLiteral("screenshot")});
}

TEST_F(HotkeyManagerTest, RebindingTakesTheNewCombinationBeforeReleasingTheOld) {
    registerDefaults();
    ASSERT_TRUE(m_manager->registerHotkey(keyK, command));

    EXPECT_EQ(m_system.operations().mid(2),
              (QStringList{QStringLiteral("register 40/256"), QStringLiteral("unregister 49/2048")}));
    m_system.press(space, option);
    EXPECT_TRUE(delivered().isEmpty());
    m_system.press(keyK, command);
    EXPECT_EQ(delivered(), QStringList{QStringLiteral("activate")});
    // The freed combination can now serve the other slot.
    EXPECT_TRUE(m_manager->registerScreenshot(space, option));
}

TEST_F(HotkeyManagerTest, FailedRebindingKeepsThePreviousShortcut) {
    registerDefaults();
    m_system.holdByAnotherApplication(keyK, command);

    EXPECT_FALSE(m_manager->registerHotkey(keyK, command));

    EXPECT_EQ(m_manager->binding(HotkeyManager::voiceSlot)->keyCode, space);
    m_system.press(space, option);
    EXPECT_EQ(delivered(), QStringList{QStringLiteral("activate")});
}

TEST_F(HotkeyManagerTest, EventsBecomeCallbacksOnTheMainLoopInOrder) {
    registerDefaults();
    m_system.press(space, option);
    m_system.release(space, option);
    m_system.press(space, option | shift);
    m_system.release(space, option | shift);
    EXPECT_TRUE(m_calls.isEmpty()) << "callbacks run later, from the event loop";

    // The receiver connected when the event is handled is the one called.
    QObject::disconnect(m_manager.get(), &HotkeyManager::screenshotRequested, nullptr, nullptr);
    QObject::connect(m_manager.get(), &HotkeyManager::screenshotRequested,
                     [this] { m_calls.append(QStringLiteral("new screenshot")); });
    EXPECT_EQ(delivered(),
              (QStringList{QStringLiteral("activate"), QStringLiteral("release"), QStringLiteral("new screenshot")}));

    QObject::disconnect(m_manager.get(), &HotkeyManager::activated, nullptr, nullptr);
    m_system.press(space, option);
    EXPECT_TRUE(delivered().isEmpty());
}

TEST_F(HotkeyManagerTest, UnregisteredShortcutsAreSilentAndReRegisteringReusesTheHandler) {
    registerDefaults();
    m_manager->unregister();
    EXPECT_TRUE(m_system.registrations().isEmpty());
    m_system.press(space, option);
    m_system.press(space, option | shift);
    EXPECT_TRUE(delivered().isEmpty());

    registerDefaults();
    EXPECT_EQ(m_system.installCalls(), 1);
    m_system.press(space, option);
    EXPECT_EQ(delivered(), QStringList{QStringLiteral("activate")});
}

TEST_F(HotkeyManagerTest, WithoutAnEventSourceNothingRegisters) {
    m_system.setEventSourceAvailable(false);
    EXPECT_FALSE(m_manager->registerHotkey(space, option));
    EXPECT_FALSE(m_manager->registerScreenshot(space, option | shift));
    EXPECT_FALSE(m_manager->binding(HotkeyManager::voiceSlot).has_value());
}

TEST_F(HotkeyManagerTest, EndingTheManagerReleasesItsShortcutsAndDropsPendingEvents) {
    registerDefaults();
    m_system.press(space, option);
    m_manager.reset();

    EXPECT_TRUE(m_system.registrations().isEmpty());
    EXPECT_FALSE(m_system.hasEventHandler());
    EXPECT_TRUE(delivered().isEmpty());
}

}  // namespace
}  // namespace qm::hotkeymanagertests
