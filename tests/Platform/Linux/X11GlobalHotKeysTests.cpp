#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include "Platform/Linux/PrivateXServer.h"
#include "Platform/Linux/X11GlobalHotKeys.h"
#include "Support/TestSupport.h"

namespace qm::x11globalhotkeystests {
namespace {

constexpr quint32 space = 49;
constexpr quint32 keyA = 0x00;
constexpr quint32 shift = 0x200;
constexpr quint32 alt = 0x800;
constexpr quint32 super = 0x100;
constexpr std::int32_t badAccess = 10;

struct Received {
    HotKeyEventKind kind;
    quint32 id;
    friend bool operator==(const Received&, const Received&) = default;
};

// A private X server for one test, on whatever display number is free.
class X11GlobalHotKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::PrivateXServer::isInstalled())
            GTEST_FAIL() << "Xvfb is not installed (scripts/bootstrap installs it)";
        ASSERT_TRUE(m_server.start({320, 240})) << "Xvfb did not report its display";
        m_display = m_server.display();
    }

    void TearDown() override { m_server.stop(); }

    bool sendKeys(const QStringList& keys) { return m_server.sendKeys(keys); }

    test::PrivateXServer m_server;
    QString m_display;
};

TEST_F(X11GlobalHotKeysTest, GrabHeldByAnotherClientIsRefusedUntilReleased) {
    X11GlobalHotKeys first(m_display);
    X11GlobalHotKeys second(m_display);
    ASSERT_TRUE(first.installEventHandler([](HotKeyEventKind, HotKeyIdentifier) {}));
    ASSERT_TRUE(second.installEventHandler([](HotKeyEventKind, HotKeyIdentifier) {}));

    const auto held = first.registerHotKey(space, alt, {1, 1});
    ASSERT_TRUE(held.has_value());

    const auto refused = second.registerHotKey(space, alt, {1, 1});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), badAccess);
    // Only the exact combination is taken.
    EXPECT_TRUE(second.registerHotKey(space, alt | shift, {1, 2}).has_value());

    first.unregisterHotKey(*held);
    EXPECT_TRUE(second.registerHotKey(space, alt, {1, 1}).has_value());
}

TEST_F(X11GlobalHotKeysTest, GrabsEndWithTheirOwner) {
    {
        X11GlobalHotKeys owner(m_display);
        ASSERT_TRUE(owner.registerHotKey(keyA, super, {1, 1}).has_value());
    }
    X11GlobalHotKeys next(m_display);
    EXPECT_TRUE(next.registerHotKey(keyA, super, {1, 1}).has_value());
}

TEST_F(X11GlobalHotKeysTest, KeyWithoutCounterpartIsRefused) {
    X11GlobalHotKeys hotKeys(m_display);
    const auto result = hotKeys.registerHotKey(0x34, alt, {1, 1});  // a code with no key here
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), GlobalHotKeys::unknownKeyStatus);
}

TEST_F(X11GlobalHotKeysTest, PressAndReleaseArriveWhateverTheLockKeys) {
    X11GlobalHotKeys hotKeys(m_display);
    QList<Received> received;
    ASSERT_TRUE(hotKeys.installEventHandler([&](HotKeyEventKind kind, HotKeyIdentifier identifier) {
        received.append({kind, identifier.id});
    }));
    ASSERT_TRUE(hotKeys.registerHotKey(space, alt, {1, 1}).has_value());
    ASSERT_TRUE(hotKeys.registerHotKey(space, alt | shift, {1, 2}).has_value());

    // A plain space belongs to whoever has the focus, not to the shortcut.
    if (!sendKeys({QStringLiteral("space"), QStringLiteral("+Alt_L"), QStringLiteral("+space"),
                   QStringLiteral("-space"), QStringLiteral("-Alt_L")}))
        GTEST_FAIL() << "the XTEST client library is not installed (scripts/bootstrap installs it)";
    ASSERT_TRUE(test::waitUntil([&] { return received.size() >= 2; }));
    EXPECT_EQ(received, (QList<Received>{{HotKeyEventKind::pressed, 1}, {HotKeyEventKind::released, 1}}));

    // With Num Lock and Caps Lock on, and the modifier let go before the key.
    received.clear();
    ASSERT_TRUE(sendKeys({QStringLiteral("Num_Lock"), QStringLiteral("Caps_Lock"), QStringLiteral("+Shift_L"),
                          QStringLiteral("+Alt_L"), QStringLiteral("+space"), QStringLiteral("-Alt_L"),
                          QStringLiteral("-Shift_L"), QStringLiteral("-space")}));
    ASSERT_TRUE(test::waitUntil([&] { return received.size() >= 2; }));
    EXPECT_EQ(received, (QList<Received>{{HotKeyEventKind::pressed, 2}, {HotKeyEventKind::released, 2}}));
}

TEST(X11GlobalHotKeys, NoDisplayMeansNothingCanBeRegistered) {
    // Display numbers this high are never served here.
    const QString unused = QStringLiteral(":64999");
    ASSERT_FALSE(QFile::exists(QStringLiteral("/tmp/.X11-unix/X64999")));
    X11GlobalHotKeys hotKeys(unused);
    EXPECT_FALSE(hotKeys.installEventHandler([](HotKeyEventKind, HotKeyIdentifier) {}));
    const auto result = hotKeys.registerHotKey(space, alt, {1, 1});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), GlobalHotKeys::noEventSourceStatus);
}

}  // namespace
}  // namespace qm::x11globalhotkeystests
