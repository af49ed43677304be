// Pointer input through XTEST on a private X server: events reach a window of the
// process they are aimed at, and nothing goes out where another process's window lies
// in front.
#include <gtest/gtest.h>

#include <optional>

#include <unistd.h>

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include "Platform/Linux/PrivateXServer.h"
#include "Platform/Linux/XTestDesktopEvents.h"
#include "Support/TestSupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qm::xtestpointerinputtests {
namespace {

// One window of a client of our own, claiming a process, that records the pointer
// events it gets. Override-redirect windows sit exactly where asked, above the managed ones.
class RecordingWindow {
public:
    struct Event {
        int type;
        unsigned int button;  // 0 for a motion
        QPoint at;            // global
    };

    RecordingWindow(const QString& display, QRect frame, qint64 pid, bool overrideRedirect)
        : m_display(XOpenDisplay(display.toLocal8Bit().constData())) {
        if (m_display == nullptr) return;
        XSetWindowAttributes attributes{};
        attributes.override_redirect = overrideRedirect ? True : False;
        attributes.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask;
        m_window = XCreateWindow(m_display, DefaultRootWindow(m_display), frame.x(), frame.y(), unsigned(frame.width()),
                                 unsigned(frame.height()), 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWEventMask, &attributes);
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        hints.x = frame.x();
        hints.y = frame.y();
        hints.width = frame.width();
        hints.height = frame.height();
        XSetWMNormalHints(m_display, m_window, &hints);
        const unsigned long claimed = static_cast<unsigned long>(pid);
        XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&claimed), 1);
        XMapRaised(m_display, m_window);
        XSync(m_display, False);
        m_mapped = test::waitUntil([this] {
            read();
            return m_seenMap;
        });
    }
    ~RecordingWindow() {
        if (m_display == nullptr) return;
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
    RecordingWindow(const RecordingWindow&) = delete;
    RecordingWindow& operator=(const RecordingWindow&) = delete;

    bool isMapped() const { return m_mapped; }

    // Where the window manager put it, in global coordinates.
    QRect frame() const {
        XWindowAttributes attributes;
        XGetWindowAttributes(m_display, m_window, &attributes);
        int x = 0;
        int y = 0;
        Window child = None;
        XTranslateCoordinates(m_display, m_window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
        return {x, y, attributes.width, attributes.height};
    }

    QList<Event> events() {
        read();
        return m_events;
    }
    void forget() {
        read();
        m_events.clear();
    }

    QPoint pointer() const {
        Window root = None;
        Window child = None;
        int rootX = 0;
        int rootY = 0;
        int x = 0;
        int y = 0;
        unsigned int mask = 0;
        XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &rootX, &rootY, &x, &y, &mask);
        return {rootX, rootY};
    }

private:
    void read() {
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == MapNotify) m_seenMap = true;
            if (event.type == ButtonPress || event.type == ButtonRelease)
                m_events.append({event.type, event.xbutton.button, {event.xbutton.x_root, event.xbutton.y_root}});
            if (event.type == MotionNotify)
                m_events.append({event.type, 0, {event.xmotion.x_root, event.xmotion.y_root}});
        }
    }

    Display* m_display;
    Window m_window = None;
    bool m_seenMap = false;
    bool m_mapped = false;
    QList<Event> m_events;
};

class XTestPointerInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::PrivateXServer::isInstalled())
            GTEST_FAIL() << "Xvfb is not installed (scripts/bootstrap installs package xvfb)";
        if (!test::PrivateXServer::hasWindowManager())
            GTEST_FAIL() << "openbox is not installed (scripts/bootstrap installs package openbox)";
        ASSERT_TRUE(m_server.start({640, 480})) << "Xvfb did not report its display";
        ASSERT_TRUE(m_server.startWindowManager());
        auto events = XTestDesktopEvents::connect({m_server.display(), {}, {}});
        ASSERT_TRUE(events.has_value()) << qPrintable(describe(events.error()));
        m_events = std::move(*events);
        // A managed window, framed by the window manager, the way applications' windows are.
        m_target.emplace(m_server.display(), QRect(80, 60, 240, 160), m_pid, false);
        ASSERT_TRUE(m_target->isMapped());
        ASSERT_TRUE(test::waitUntil([&] { return m_target->frame().width() == 240; }));
    }

    // Waits for the target's button events to come to `count` and returns them; the
    // motions that go with each event are left out.
    QList<RecordingWindow::Event> buttonsOnceThere(qsizetype count) {
        QList<RecordingWindow::Event> buttons;
        test::waitUntil([&] {
            buttons.clear();
            for (const RecordingWindow::Event& event : m_target->events())
                if (event.type != MotionNotify) buttons.append(event);
            return buttons.size() >= count;
        });
        return buttons;
    }

    const qint64 m_pid = qint64(::getpid());
    test::PrivateXServer m_server;
    std::unique_ptr<XTestDesktopEvents> m_events;
    std::optional<RecordingWindow> m_target;
};

TEST_F(XTestPointerInputTest, MovePressReleaseAndWheelReachTheProcesssWindow) {
    const QPoint centre = m_target->frame().center();
    ASSERT_EQ(m_events->postPointerMove(centre, m_pid), PointerDelivery::posted);
    ASSERT_TRUE(test::waitUntil([&] { return !m_target->events().isEmpty(); }));
    EXPECT_EQ(m_target->events().last().type, MotionNotify);
    EXPECT_EQ(m_target->events().last().at, centre);
    m_target->forget();

    ASSERT_EQ(m_events->postButtonDown(centre, PointerButton::right, m_pid), PointerDelivery::posted);
    ASSERT_TRUE(m_events->postButtonUp(centre, PointerButton::right).has_value());
    auto seen = buttonsOnceThere(2);
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0].type, ButtonPress);
    EXPECT_EQ(seen[0].button, 3u);
    EXPECT_EQ(seen[1].type, ButtonRelease);
    EXPECT_EQ(seen[1].at, centre);
    m_target->forget();

    // Fifteen lines down are five notches of button 5; six lines right are two of button 7.
    ASSERT_EQ(m_events->postScrollWheel(centre, -15, -6, m_pid), PointerDelivery::posted);
    seen = buttonsOnceThere(14);
    QList<unsigned int> pressed;
    for (const RecordingWindow::Event& event : seen)
        if (event.type == ButtonPress) pressed.append(event.button);
    EXPECT_EQ(pressed, (QList<unsigned int>{5, 5, 5, 5, 5, 7, 7}));
}

TEST_F(XTestPointerInputTest, NothingGoesOutWhereAnotherProcesssWindowIsInFront) {
    const QRect frame = m_target->frame();
    // Another process's window over the right half of the target.
    RecordingWindow cover(m_server.display(), QRect(frame.center().x(), frame.y(), frame.width(), frame.height()),
                          m_pid + 100000, true);
    ASSERT_TRUE(cover.isMapped());
    ASSERT_TRUE(m_events->warpPointer(QPoint(5, 5)).has_value());
    ASSERT_TRUE(test::waitUntil([&] { return m_target->pointer() == QPoint(5, 5); }));
    m_target->forget();

    const QPoint covered(frame.center().x() + 20, frame.center().y());
    EXPECT_EQ(m_events->postButtonDown(covered, PointerButton::left, m_pid), PointerDelivery::notPosted);
    EXPECT_EQ(m_events->postScrollWheel(covered, 3, 0, m_pid), PointerDelivery::notPosted);
    EXPECT_EQ(m_events->postPointerMove(QPoint(600, 440), m_pid), PointerDelivery::notPosted) << "the bare root";
    EXPECT_EQ(m_target->pointer(), QPoint(5, 5)) << "a refused event leaves the pointer where it was";

    // The uncovered half still takes it, and only it got anything.
    const QPoint open(frame.x() + 20, frame.center().y());
    ASSERT_EQ(m_events->postButtonDown(open, PointerButton::left, m_pid), PointerDelivery::posted);
    ASSERT_TRUE(m_events->postButtonUp(open, PointerButton::left).has_value());
    const auto seen = buttonsOnceThere(2);
    QList<int> types;
    for (const RecordingWindow::Event& event : seen) types.append(event.type);
    EXPECT_EQ(types, (QList<int>{ButtonPress, ButtonRelease}));
    EXPECT_EQ(seen.first().at, open);
    EXPECT_TRUE(cover.events().isEmpty());
}

TEST_F(XTestPointerInputTest, AProcessBelowOneIsRefusedBeforeAnything) {
    const auto refused = m_events->postPointerMove(m_target->frame().center(), 0);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), DesktopError::invalidArgument);
}

TEST(XTestPointerInputNotches, ThreeLinesANotchRoundedUp) {
    struct Case {
        int vertical;
        int horizontal;
        QList<std::pair<unsigned int, int>> notches;
    };
    const QList<Case> cases{
        {0, 0, {}},
        {15, 0, {{4u, 5}}},
        {-3, 0, {{5u, 1}}},
        {-1, 0, {{5u, 1}}},
        {0, 6, {{6u, 2}}},
        {0, -7, {{7u, 3}}},
        {150, -150, {{4u, 50}, {7u, 50}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XTestDesktopEvents::wheelNotches(c.vertical, c.horizontal), c.notches)
            << c.vertical << "," << c.horizontal;
}

}  // namespace
}  // namespace qm::xtestpointerinputtests
