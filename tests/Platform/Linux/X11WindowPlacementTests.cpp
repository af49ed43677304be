// Moving, resizing, minimising and full-screening a real window through the window
// manager, and ending its process through a pidfd: a private Xvfb with openbox.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Platform/Linux/RealDesktop.h"
#include "Support/TestSupport.h"

namespace qm::x11windowplacementtests {
namespace {

const QString kWidgets = QStringLiteral(QM_TEST_PROGRAMS_DIR "/accessible-widgets");

bool near(const QRect& a, const QRect& b) {
    return std::abs(a.x() - b.x()) <= 3 && std::abs(a.y() - b.y()) <= 3 && std::abs(a.width() - b.width()) <= 3 &&
           std::abs(a.height() - b.height()) <= 3;
}

TEST(X11WindowPlacement, TheWindowManagerAppliesEachChangeBeforeTheCallReturns) {
    test::RealDesktop desktop;
    if (const QString missing = desktop.start(); !missing.isEmpty()) GTEST_FAIL() << missing.toStdString();
    const qint64 pid = desktop.launch(kWidgets, QStringLiteral("Widgets"), QStringLiteral("Accessible Widgets"));
    ASSERT_GT(pid, 0);
    const DesktopServices services = desktop.services();
    WindowServer& windows = *services.windows;
    const auto active = windows.activeWindow();
    ASSERT_TRUE(active && *active && (*active)->ownerPid == pid);
    const quint64 window = (*active)->id;

    const auto area = windows.workArea();
    ASSERT_TRUE(area);
    EXPECT_TRUE(area->isValid());
    EXPECT_TRUE(QRect(0, 0, 1280, 800).contains(*area));

    const auto before = windows.placement(window);
    ASSERT_TRUE(before);
    // The outer frame holds the client area and the decorations around it.
    EXPECT_TRUE(before->frame.contains((*active)->frame));

    for (const QRect& frame : {QRect(area->x(), area->y(), area->width() / 2, area->height()),
                               QRect(area->x() + 200, area->y() + 100, 500, 400)}) {
        ASSERT_TRUE(windows.setFrame(window, frame));
        const auto placed = windows.placement(window);
        ASSERT_TRUE(placed);
        EXPECT_TRUE(near(placed->frame, frame)) << placed->frame.x() << "," << placed->frame.y() << " "
                                                << placed->frame.width() << "x" << placed->frame.height();
    }

    ASSERT_TRUE(windows.setFullscreen(window, true));
    EXPECT_TRUE(windows.placement(window)->fullscreen);
    ASSERT_TRUE(windows.setFullscreen(window, false));
    EXPECT_FALSE(windows.placement(window)->fullscreen);

    ASSERT_TRUE(windows.setMinimized(window, true));
    EXPECT_TRUE(windows.placement(window)->minimized);
    ASSERT_TRUE(windows.setMinimized(window, false));
    EXPECT_FALSE(windows.placement(window)->minimized);

    EXPECT_EQ(windows.setFrame(0x7fffffff, QRect(0, 0, 10, 10)).error(), DesktopError::noSuchWindow);

    RunningApplications& running = *services.running;
    EXPECT_EQ(running.forceQuit(::getpid()).error(), DesktopError::noSuchApplication);
    ASSERT_TRUE(running.forceQuit(pid));
    EXPECT_TRUE(test::waitUntil([&] { return !running.isAlive(pid); }));
}

}  // namespace
}  // namespace qm::x11windowplacementtests
