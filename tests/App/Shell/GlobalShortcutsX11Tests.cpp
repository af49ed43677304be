#include <gtest/gtest.h>

#include <QProcess>

#include "App/Shell/GlobalShortcuts.h"
#include "Core/AppShell/HotkeyManager.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Platform/Linux/PrivateXServer.h"
#include "Platform/Linux/X11GlobalHotKeys.h"
#include "PlatformFakes/InMemoryUserDefaults.h"
#include "Support/TestSupport.h"

namespace qm::globalshortcutsx11tests {
namespace {

// The application's shortcuts over real key grabs on a private X server, pressed
// through XTEST as a keyboard would.
class GlobalShortcutsX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::PrivateXServer::isInstalled())
            GTEST_FAIL() << "Xvfb is not installed (scripts/bootstrap installs it)";
        ASSERT_TRUE(m_server.start({320, 240})) << "Xvfb did not report its display";
        m_hotKeys = std::make_unique<X11GlobalHotKeys>(m_server.display());
        m_hotkey = std::make_unique<HotkeyManager>(*m_hotKeys);
        m_shortcuts =
            std::make_unique<GlobalShortcuts>(*m_hotkey, m_settings, m_errors, m_clock,
                                              GlobalShortcuts::VoiceActions{.toggle = [this] { ++m_toggles; },
                                                                            .pressAwaitsRelease = [] { return false; },
                                                                            .commitPushToTalkTurn = [] {}});
        QObject::connect(m_hotkey.get(), &HotkeyManager::activated, m_shortcuts.get(),
                         &GlobalShortcuts::voiceShortcutPressed);
        QObject::connect(m_hotkey.get(), &HotkeyManager::voiceReleased, m_shortcuts.get(),
                         &GlobalShortcuts::voiceShortcutReleased);
    }

    void TearDown() override {
        m_shortcuts.reset();
        m_hotkey.reset();
        m_hotKeys.reset();
        m_server.stop();
    }

    bool sendKeys(const QStringList& keys) { return m_server.sendKeys(keys); }

    QStringList altSuperK() const {
        return {QStringLiteral("+Alt_L"), QStringLiteral("+Super_L"), QStringLiteral("k"), QStringLiteral("-Super_L"),
                QStringLiteral("-Alt_L")};
    }

    test::PrivateXServer m_server;
    ManualClock m_clock;
    InMemoryUserDefaults m_defaults;
    SettingsStore m_settings{m_defaults};
    ErrorCenter m_errors{m_clock};
    std::unique_ptr<X11GlobalHotKeys> m_hotKeys;
    std::unique_ptr<HotkeyManager> m_hotkey;
    std::unique_ptr<GlobalShortcuts> m_shortcuts;
    int m_toggles = 0;
};

TEST_F(GlobalShortcutsX11Test, ARecordedShortcutTakesOverFromTheOldOne) {
    m_shortcuts->registerSaved();
    ASSERT_TRUE(m_errors.toasts().isEmpty());
    const QStringList altSpace{QStringLiteral("+Alt_L"), QStringLiteral("space"), QStringLiteral("-Alt_L")};
    if (!sendKeys(altSpace))
        GTEST_FAIL() << "the XTEST client library is not installed (scripts/bootstrap installs it)";
    ASSERT_TRUE(test::waitUntil([&] { return m_toggles == 1; }));

    ASSERT_TRUE(m_shortcuts->rebindHotkey(40, 0x900));
    EXPECT_EQ(m_settings.hotkeyDisplay(), QStringLiteral("Alt+Super+K"));

    ASSERT_TRUE(sendKeys(altSuperK()));
    ASSERT_TRUE(test::waitUntil([&] { return m_toggles == 2; }));

    // The old combination is let go: a press of it is no toggle. The presses arrive
    // in order, so once the later one has toggled, the earlier one would have too.
    ASSERT_TRUE(sendKeys(altSpace + altSuperK()));
    ASSERT_TRUE(test::waitUntil([&] { return m_toggles >= 3; }));
    EXPECT_EQ(m_toggles, 3);
}

}  // namespace
}  // namespace qm::globalshortcutsx11tests
