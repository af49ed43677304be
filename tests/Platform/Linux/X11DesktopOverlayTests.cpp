#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>

#include "Platform/Linux/PrivateXServer.h"
#include "Platform/Linux/TypingProbeProcess.h"
#include "Platform/Linux/X11Connection.h"
#include "Platform/Linux/X11DesktopOverlay.h"
#include "Platform/Linux/X11WindowServer.h"
#include "Platform/Linux/XTestDesktopEvents.h"
#include "Support/TestSupport.h"

#include <X11/Xlib.h>

namespace qm::x11desktopoverlaytests {
namespace {

QString rectangleArgument(QRect r) {
    return QStringLiteral("%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QRect rectangleWord(const QByteArray& word) {
    const QList<QByteArray> v = word.split(',');
    return {v.value(0).toInt(), v.value(1).toInt(), v.value(2).toInt(), v.value(3).toInt()};
}

struct WindowState {
    bool viewable = false;
    bool overrideRedirect = false;
};

std::optional<WindowState> windowState(const QString& display, quint64 window) {
    // The probe may have ended and its window gone: that error is not fatal here.
    const X11Connection x(display);
    if (x.display() == nullptr) return std::nullopt;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(x.display(), Window(window), &attributes) == 0) return std::nullopt;
    return WindowState{attributes.map_state == IsViewable, attributes.override_redirect != 0};
}

// The overlay probe (tests/Programs/OverlayProbe): the ring shown by a Qt GUI
// application of its own on the display, as the test process has none.
class OverlayProbeProcess {
public:
    ~OverlayProbeProcess() {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    void start(const QString& display, std::chrono::milliseconds duration, const QList<QRect>& areas) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_process.setProcessEnvironment(environment);
        QStringList arguments{QString::number(duration.count())};
        for (const QRect& area : areas) arguments.append(rectangleArgument(area));
        m_process.start(QStringLiteral(QM_TEST_PROGRAMS_DIR "/overlay-probe"), arguments);
    }

    // The words of the first line that starts with `word`, once it came; the limit is a
    // hang guard.
    std::optional<QList<QByteArray>> waitFor(const QByteArray& word) {
        std::optional<QList<QByteArray>> found;
        test::waitUntil(
            [&] {
                while (m_process.canReadLine()) m_lines.append(m_process.readLine().trimmed());
                for (const QByteArray& line : std::as_const(m_lines))
                    if (line.split(' ').first() == word) found = line.split(' ');
                return found.has_value();
            },
            std::chrono::seconds(30));
        return found;
    }

    // Shows the last ring again for `duration`, from now.
    void showAgain(std::chrono::milliseconds duration) {
        m_process.write("again " + QByteArray::number(duration.count()) + '\n');
        m_process.waitForBytesWritten(5000);
    }

    bool finishedCleanly() {
        return m_process.waitForFinished(30000) && m_process.exitStatus() == QProcess::NormalExit &&
               m_process.exitCode() == 0;
    }

private:
    QProcess m_process;
    QList<QByteArray> m_lines;
};

class X11DesktopOverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::PrivateXServer::isInstalled())
            GTEST_FAIL() << "Xvfb is not installed (scripts/bootstrap installs package xvfb)";
        if (!test::PrivateXServer::hasWindowManager())
            GTEST_FAIL() << "openbox is not installed (scripts/bootstrap installs package openbox)";
        ASSERT_TRUE(m_server.start({640, 480})) << "Xvfb did not report its display";
        ASSERT_TRUE(m_server.startWindowManager());
        ASSERT_TRUE(m_probe.start(m_server.display())) << "the typing probe never came up focused";
    }

    std::optional<qint64> activePid() {
        const auto active = X11WindowServer({m_server.display(), {}, {}}).activeWindow();
        if (!active || !*active) return std::nullopt;
        return (*active)->ownerPid;
    }

    test::PrivateXServer m_server;
    test::TypingProbeProcess m_probe;
};

TEST_F(X11DesktopOverlayTest, RingShowsOverTheWindowWithoutTakingFocusOrInputThenHides) {
    auto events = XTestDesktopEvents::connect({m_server.display(), {}, {}});
    ASSERT_TRUE(events.has_value());
    const QRect area = m_probe.editArea();
    // Shown for longer than any look at it takes; let go below, to hide by itself.
    OverlayProbeProcess overlay;
    overlay.start(m_server.display(), std::chrono::minutes(10), {area});
    const auto shown = overlay.waitFor("shown");
    ASSERT_TRUE(shown.has_value()) << "the ring never showed";
    const quint64 ring = shown->value(1).toULongLong();
    constexpr int width = X11DesktopOverlay::ringWidth;
    EXPECT_EQ(rectangleWord(shown->value(2)), area.adjusted(-width, -width, width, width));
    const auto state = windowState(m_server.display(), ring);
    ASSERT_TRUE(state.has_value());
    EXPECT_TRUE(state->viewable);
    EXPECT_TRUE(state->overrideRedirect) << "the window manager would frame and focus it";

    EXPECT_EQ(activePid(), m_probe.pid()) << "the ring took the focus";
    // On the ring itself, and inside the rectangle it surrounds: both reach the probe.
    for (const QPoint point : {QPoint(area.left() - width / 2, area.center().y()), area.center()}) {
        m_probe.forget();
        ASSERT_TRUE((*events)->postClick(point, PointerButton::left).has_value());
        const QByteArray expected = "press " + QByteArray::number(point.x()) + ',' + QByteArray::number(point.y());
        EXPECT_TRUE(
            m_probe.waitForLine([&](const QByteArray& line) { return line == expected; }, std::chrono::seconds(30)))
            << "no press at " << point.x() << ',' << point.y();
    }
    EXPECT_EQ(activePid(), m_probe.pid());
    const auto stillShown = windowState(m_server.display(), ring);
    EXPECT_TRUE(stillShown && stillShown->viewable) << "the clicks were not made over the ring";

    overlay.showAgain(std::chrono::milliseconds(300));
    ASSERT_TRUE(overlay.waitFor("hidden").has_value()) << "the ring stayed";
    const auto after = windowState(m_server.display(), ring);
    EXPECT_FALSE(after.has_value() && after->viewable);
    EXPECT_TRUE(overlay.finishedCleanly());
}

TEST_F(X11DesktopOverlayTest, ANewRingReplacesTheOneShown) {
    const QRect first(20, 20, 100, 50);
    const QRect second(200, 150, 80, 40);
    // Shown until the probe has seen it, however long the display takes to expose it.
    OverlayProbeProcess overlay;
    overlay.start(m_server.display(), std::chrono::minutes(10), {first, second});
    const auto shown = overlay.waitFor("shown");
    ASSERT_TRUE(shown.has_value());
    constexpr int width = X11DesktopOverlay::ringWidth;
    EXPECT_EQ(rectangleWord(shown->value(2)), second.adjusted(-width, -width, width, width));
    EXPECT_EQ(shown->value(3), "1") << "more than one ring";
    overlay.showAgain(std::chrono::milliseconds(300));
    EXPECT_TRUE(overlay.waitFor("hidden").has_value());
    EXPECT_TRUE(overlay.finishedCleanly());
}

}  // namespace
}  // namespace qm::x11desktopoverlaytests
