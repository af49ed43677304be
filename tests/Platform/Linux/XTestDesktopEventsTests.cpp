#include <gtest/gtest.h>

#include <algorithm>

#include <QList>
#include <QString>

#include "Platform/Linux/PrivateXServer.h"
#include "Platform/Linux/TypingProbeProcess.h"
#include "Platform/Linux/XTestDesktopEvents.h"
#include "Support/TestSupport.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace qm::xtestdesktopeventstests {
namespace {

constexpr quint32 returnKey = 36;
constexpr quint32 keyA = 0x00;
constexpr quint32 backspace = 0x33;
constexpr quint32 shift = 0x200;
constexpr quint32 control = 0x1000;

XTestDesktopEvents::Environment x11(const QString& display) { return {display, {}, {}}; }

// The whole keyboard mapping of a display, to see it left as it was found.
QList<KeySym> keyboardMapping(const QString& display) {
    Display* x = XOpenDisplay(display.toLocal8Bit().constData());
    if (x == nullptr) return {};
    int minimum = 0;
    int maximum = 0;
    XDisplayKeycodes(x, &minimum, &maximum);
    int perCode = 0;
    KeySym* map = XGetKeyboardMapping(x, KeyCode(minimum), maximum - minimum + 1, &perCode);
    QList<KeySym> result(map, map + (maximum - minimum + 1) * perCode);
    XFree(map);
    XCloseDisplay(x);
    return result;
}

// Presses keys and buttons as the server's own keyboard and mouse (Xvfb's), not as
// its XTEST devices: XTEST can send an event in the name of any device.
class HardwareInput {
public:
    explicit HardwareInput(const QString& display) : m_display(XOpenDisplay(display.toLocal8Bit().constData())) {
        if (m_display == nullptr) return;
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(m_display, XIAllDevices, &count);
        for (int i = 0; i < count; ++i) {
            if (XTestDesktopEvents::isSyntheticDevice(QByteArrayView(devices[i].name))) continue;
            if (devices[i].use == XISlaveKeyboard && m_keyboard == nullptr)
                m_keyboard = XOpenDevice(m_display, XID(devices[i].deviceid));
            if (devices[i].use == XISlavePointer && m_pointer == nullptr)
                m_pointer = XOpenDevice(m_display, XID(devices[i].deviceid));
        }
        XIFreeDeviceInfo(devices);
    }
    ~HardwareInput() {
        if (m_keyboard != nullptr) XCloseDevice(m_display, m_keyboard);
        if (m_pointer != nullptr) XCloseDevice(m_display, m_pointer);
        if (m_display != nullptr) XCloseDisplay(m_display);
    }
    HardwareInput(const HardwareInput&) = delete;
    HardwareInput& operator=(const HardwareInput&) = delete;

    bool isOpen() const { return m_keyboard != nullptr && m_pointer != nullptr; }

    void key(KeySym keysym) {
        const KeyCode code = XKeysymToKeycode(m_display, keysym);
        XTestFakeDeviceKeyEvent(m_display, m_keyboard, code, True, nullptr, 0, CurrentTime);
        XTestFakeDeviceKeyEvent(m_display, m_keyboard, code, False, nullptr, 0, CurrentTime);
        XSync(m_display, False);
    }
    void button(unsigned int number) {
        XTestFakeDeviceButtonEvent(m_display, m_pointer, number, True, nullptr, 0, CurrentTime);
        XTestFakeDeviceButtonEvent(m_display, m_pointer, number, False, nullptr, 0, CurrentTime);
        XSync(m_display, False);
    }

private:
    Display* m_display;
    XDevice* m_keyboard = nullptr;
    XDevice* m_pointer = nullptr;
};

// A private X server with a window manager, the probe's window focused on it.
class XTestDesktopEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::PrivateXServer::isInstalled())
            GTEST_FAIL() << "Xvfb is not installed (scripts/bootstrap installs package xvfb)";
        if (!test::PrivateXServer::hasWindowManager())
            GTEST_FAIL() << "openbox is not installed (scripts/bootstrap installs package openbox)";
        ASSERT_TRUE(m_server.start({640, 480})) << "Xvfb did not report its display";
        ASSERT_TRUE(m_server.startWindowManager());
        auto events = XTestDesktopEvents::connect(x11(m_server.display()));
        ASSERT_TRUE(events.has_value()) << qPrintable(describe(events.error()));
        m_events = std::move(*events);
        ASSERT_TRUE(m_probe.start(m_server.display())) << "the typing probe never came up focused";
    }

    test::PrivateXServer m_server;
    std::unique_ptr<XTestDesktopEvents> m_events;
    test::TypingProbeProcess m_probe;
};

TEST_F(XTestDesktopEventsTest, TextReadsBackExactly) {
    const QList<QString> texts{
        QStringLiteral("héllo ✓ 😀"),
        QStringLiteral("Shifted: \"Hello, World!\" ~ {}"),
        // Past one chunk, with pairs across where chunks would end and more spare keys than fit at once.
        QStringLiteral("0123456789abcde😀fghijklmnopqrs🎉tuvwxyz ∑∫∂√∞≈≠≤≥÷×±§¶†‡•…‰′″‹›€"),
    };
    for (const QString& text : texts) {
        m_probe.forget();
        const auto typed = m_events->postText(text);
        ASSERT_TRUE(typed.has_value()) << qPrintable(describe(typed.error()));
        EXPECT_EQ(*typed, text.size()) << qPrintable(text);
        EXPECT_TRUE(m_probe.waitForText(text)) << "read back: " << qPrintable(m_probe.text());
        // Back to empty for the next text: select all and delete.
        ASSERT_TRUE(m_events->postKey(keyA, control).has_value());
        ASSERT_TRUE(m_events->postKey(backspace, 0).has_value());
        ASSERT_TRUE(m_probe.waitForText(QString()));
    }
}

TEST_F(XTestDesktopEventsTest, CharacterWithoutKeyIsTypedOnASpareCodeGivenBack) {
    const QList<KeySym> before = keyboardMapping(m_server.display());
    ASSERT_FALSE(before.contains(KeySym(0x01000000 + 0x2713))) << "the keyboard has a key for ✓ already";

    const auto typed = m_events->postText(QStringLiteral("✓"));
    ASSERT_TRUE(typed.has_value());
    EXPECT_EQ(*typed, 1);
    EXPECT_TRUE(m_probe.waitForText(QStringLiteral("✓")));
    EXPECT_EQ(keyboardMapping(m_server.display()), before);
}

TEST_F(XTestDesktopEventsTest, ReturnKeyAndShiftedKeyArrive) {
    ASSERT_TRUE(m_events->postKey(keyA, shift).has_value());
    EXPECT_TRUE(m_probe.waitForText(QStringLiteral("A")));
    ASSERT_TRUE(m_events->postKey(returnKey, 0).has_value());
    EXPECT_TRUE(m_probe.waitForLine([](const QByteArray& line) { return line == "return"; }));
    // The modifier went up again: a plain key types lower case.
    ASSERT_TRUE(m_events->postKey(keyA, 0).has_value());
    EXPECT_TRUE(m_probe.waitForText(QStringLiteral("Aa")));
}

TEST_F(XTestDesktopEventsTest, LineBreakInTheTextIsAReturn) {
    const auto typed = m_events->postText(QStringLiteral("ab\n"));
    ASSERT_TRUE(typed.has_value());
    EXPECT_EQ(*typed, 3);
    EXPECT_TRUE(m_probe.waitForLine([](const QByteArray& line) { return line == "return"; }));
    EXPECT_EQ(m_probe.text(), QStringLiteral("ab"));
}

TEST_F(XTestDesktopEventsTest, TextStopsWhenTheActiveWindowBelongsToAnotherProcess) {
    const auto refused = m_events->postText(QStringLiteral("not for you"), m_probe.pid() + 100000);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, 0);

    const auto typed = m_events->postText(QStringLiteral("for you"), m_probe.pid());
    ASSERT_TRUE(typed.has_value());
    EXPECT_EQ(*typed, 7);
    EXPECT_TRUE(m_probe.waitForText(QStringLiteral("for you")));
}

TEST_F(XTestDesktopEventsTest, TextThatWouldActAsKeysIsRefusedWhole) {
    const QList<QString> refused{
        QStringLiteral("line\r\nending"),
        QStringLiteral("escape \x1b"),
        QStringLiteral("back\bspace"),
        QStringLiteral("half a pair ") + QChar(0xD83D),
        QChar(0xDE00) + QStringLiteral(" low half first"),
    };
    for (const QString& text : refused) {
        const auto typed = m_events->postText(text);
        ASSERT_FALSE(typed.has_value()) << qPrintable(text);
        EXPECT_EQ(typed.error(), DesktopError::invalidArgument);
    }
    // Nothing of them arrived: the next text is all the field holds.
    ASSERT_TRUE(m_events->postText(QStringLiteral("ok")).has_value());
    EXPECT_TRUE(m_probe.waitForText(QStringLiteral("ok")));
}

TEST_F(XTestDesktopEventsTest, ModifiersHeldFollowsTheServersKeyState) {
    const auto free = m_events->modifiersHeld();
    ASSERT_TRUE(free.has_value());
    EXPECT_FALSE(*free);

    ASSERT_TRUE(m_server.sendKeys({QStringLiteral("+Shift_L")}));
    EXPECT_TRUE(test::waitUntil([&] { return m_events->modifiersHeld().value_or(false); }));
    ASSERT_TRUE(m_server.sendKeys({QStringLiteral("-Shift_L")}));
    EXPECT_TRUE(test::waitUntil([&] { return !m_events->modifiersHeld().value_or(true); }));
}

TEST_F(XTestDesktopEventsTest, SyntheticInputLeavesTheUsersCountersAlone) {
    const auto before = m_events->userInteraction();
    ASSERT_TRUE(before.has_value()) << qPrintable(describe(before.error()));

    ASSERT_TRUE(m_events->postText(QStringLiteral("Typed ✓")).has_value());
    ASSERT_TRUE(m_events->postKey(keyA, shift).has_value());
    // The window manager holds a click on a window it acts on (focus, raise) until it lets the
    // window have it, which a slow one does after keys sent later have arrived: each click is
    // seen by the probe before anything more is sent.
    const auto presses = [&] {
        return std::ranges::count_if(m_probe.lines(), [](const QByteArray& line) { return line.startsWith("press "); });
    };
    ASSERT_TRUE(m_events->postClick(m_probe.editArea().center(), PointerButton::left).has_value());
    ASSERT_TRUE(test::waitUntil([&] { return presses() >= 1; }));
    ASSERT_TRUE(m_events->postClick(m_probe.editArea().center(), PointerButton::right).has_value());
    ASSERT_TRUE(test::waitUntil([&] { return presses() >= 2; }));
    // Another program's XTEST input is not the user's either.
    ASSERT_TRUE(m_server.sendKeys({QStringLiteral("scroll:100,100,2"), QStringLiteral("b")}));
    // One key of the server's own keyboard after them all: once it is counted, the
    // counter has read every event before it, and counted that key alone.
    HardwareInput hardware(m_server.display());
    ASSERT_TRUE(hardware.isOpen()) << "Xvfb lists no keyboard and mouse of its own";
    hardware.key(XK_c);
    UserInteractionSnapshot expected = *before;
    expected.keyDown += 1;
    EXPECT_TRUE(test::waitUntil([&] { return m_events->userInteraction() == expected; }))
        << "keys " << m_events->userInteraction()->keyDown << " flags " << m_events->userInteraction()->flagsChanged
        << " left " << m_events->userInteraction()->leftMouseDown << " wheel "
        << m_events->userInteraction()->scrollWheel;
    EXPECT_TRUE(m_probe.waitForText(QStringLiteral("Typed ✓Abc")))
        << "read back: " << qPrintable(m_probe.lines().join(" | "));
    EXPECT_EQ(m_events->userInteraction(), expected);
}

TEST_F(XTestDesktopEventsTest, TheUsersOwnDevicesMoveTheCounters) {
    HardwareInput hardware(m_server.display());
    ASSERT_TRUE(hardware.isOpen()) << "Xvfb lists no keyboard and mouse of its own";
    const auto before = m_events->userInteraction();
    ASSERT_TRUE(before.has_value());

    hardware.key(XK_a);
    hardware.key(XK_b);
    hardware.key(XK_Shift_L);
    hardware.button(1);
    hardware.button(3);
    // Xvfb's mouse has three buttons and no wheel: the wheel is counted in the table below.
    hardware.button(2);
    UserInteractionSnapshot expected = *before;
    expected.keyDown += 2;
    expected.flagsChanged += 2;
    expected.leftMouseDown += 1;
    expected.rightMouseDown += 1;
    expected.otherMouseDown += 1;
    EXPECT_TRUE(test::waitUntil([&] { return m_events->userInteraction() == expected; }))
        << "keys " << m_events->userInteraction()->keyDown << " flags " << m_events->userInteraction()->flagsChanged;
    // The keys reached the probe like any keyboard's.
    EXPECT_TRUE(m_probe.waitForText(QStringLiteral("ab")));
}

TEST(XTestDesktopEventsChunks, NeverSplitASurrogatePair) {
    struct Case {
        QString text;
        qsizetype size;
        QList<qsizetype> ends;
    };
    const QString emoji = QStringLiteral("😀");
    const QList<Case> cases{
        {QString(), 16, {}},
        {QStringLiteral("abc"), 16, {3}},
        {QString(16, u'a'), 16, {16}},
        {QString(17, u'a'), 16, {16, 17}},
        // The pair would straddle the boundary: the chunk ends before it.
        {QString(15, u'a') + emoji, 16, {15, 17}},
        {QString(14, u'a') + emoji, 16, {16}},
        {emoji + emoji + emoji, 3, {2, 4, 6}},
        // A chunk too small for a pair still takes one whole.
        {emoji + emoji, 1, {2, 4}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(XTestDesktopEvents::chunkEnds(c.text, c.size), c.ends) << qPrintable(c.text) << " size " << c.size;
        for (const qsizetype end : XTestDesktopEvents::chunkEnds(c.text, c.size)) {
            if (end < c.text.size()) {
                EXPECT_FALSE(c.text[end].isLowSurrogate()) << qPrintable(c.text);
            }
        }
    }
}

// The user's devices are told apart from XTEST's by the names the server gives them:
// an Xvfb's devices as XIQueryDevice lists them, and names of a laptop's and a USB
// receiver's devices.
TEST(XTestDesktopEventsDevices, OnlyXtestDevicesAreSynthetic) {
    const QList<std::pair<QByteArray, bool>> devices{
        {"Virtual core pointer", false},
        {"Virtual core keyboard", false},
        {"Virtual core XTEST pointer", true},
        {"Virtual core XTEST keyboard", true},
        {"Second XTEST keyboard", true},
        {"Xvfb mouse", false},
        {"Xvfb keyboard", false},
        {"AT Translated Set 2 keyboard", false},
        {"SynPS/2 Synaptics TouchPad", false},
        {"Logitech USB Receiver", false},
        {"XTESTER pointer", false},
    };
    for (const auto& [name, synthetic] : devices)
        EXPECT_EQ(XTestDesktopEvents::isSyntheticDevice(name), synthetic) << name.constData();
}

TEST(XTestDesktopEventsDevices, UsersEventsAreCountedByKind) {
    using Kind = XTestDesktopEvents::RawInput::Kind;
    struct Case {
        XTestDesktopEvents::RawInput input;
        UserInteractionSnapshot counts;
    };
    const QList<Case> cases{
        {{Kind::keyPress, 38, false}, {.keyDown = 1}},          {{Kind::keyRelease, 38, false}, {}},
        {{Kind::keyPress, 50, true}, {.flagsChanged = 1}},      {{Kind::keyRelease, 50, true}, {.flagsChanged = 1}},
        {{Kind::buttonPress, 1, false}, {.leftMouseDown = 1}},  {{Kind::buttonPress, 3, false}, {.rightMouseDown = 1}},
        {{Kind::buttonPress, 2, false}, {.otherMouseDown = 1}}, {{Kind::buttonPress, 8, false}, {.otherMouseDown = 1}},
        {{Kind::buttonPress, 4, false}, {.scrollWheel = 1}},    {{Kind::buttonPress, 7, false}, {.scrollWheel = 1}},
    };
    for (const Case& c : cases) {
        UserInteractionSnapshot counts;
        XTestDesktopEvents::count(counts, c.input);
        EXPECT_EQ(counts, c.counts) << "kind " << int(c.input.kind) << " detail " << c.input.detail;
    }
}

TEST(XTestDesktopEventsEnvironment, SaysWhyNothingCanBeSent) {
    struct Case {
        XTestDesktopEvents::Environment environment;
        DesktopError error;
        DesktopError fallbackError;  // a display named but absent is one without XTEST to it
    };
    const QList<Case> cases{
        {{}, DesktopError::noDisplay, DesktopError::noDisplay},
        {{QStringLiteral(":0"), {}, QStringLiteral("wayland")},
         DesktopError::waylandSession,
         DesktopError::waylandSession},
        {{{}, QStringLiteral("wayland-0"), {}}, DesktopError::waylandSession, DesktopError::waylandSession},
        {{QStringLiteral(":4095"), {}, {}}, DesktopError::noDisplay, DesktopError::notSupported},
    };
    for (const Case& c : cases) {
        const auto connected = XTestDesktopEvents::connect(c.environment);
        ASSERT_FALSE(connected.has_value());
        EXPECT_EQ(connected.error(), c.error) << qPrintable(c.environment.display);
        const auto fallback = XTestDesktopEvents::forEnvironment(c.environment);
        const auto posted = fallback->postText(QStringLiteral("x"));
        ASSERT_FALSE(posted.has_value());
        EXPECT_EQ(posted.error(), c.fallbackError);
    }
}

}  // namespace
}  // namespace qm::xtestdesktopeventstests
