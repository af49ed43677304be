#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "Foundation/Runtime/ManualClock.h"
#include "Platform/FrontmostAppMonitor.h"
#include "PlatformFakes/SimulatedDesktop.h"

namespace qm::frontmostappmonitortests {
namespace {

TEST(FrontmostAppMonitorTest, EachNewFrontApplicationIsReportedOnceAtTheNextPoll) {
    QTemporaryDir captures;
    ManualClock clock;
    auto desktop = std::make_shared<SimulatedDesktop>(captures.path());
    const DesktopServices services = SimulatedDesktop::services(desktop);
    desktop->install({.id = "org.example.Notes",
                      .name = "Notes",
                      .executable = "/usr/bin/notes",
                      .running = true,
                      .windows = {{.title = "Draft", .frame = QRect(0, 0, 300, 200)}}});
    desktop->install({.id = "org.example.Editor",
                      .name = "Editor",
                      .executable = "/usr/bin/editor",
                      .windows = {{.title = "Untitled", .frame = QRect(0, 0, 300, 200)}}});
    const qint64 notes = desktop->pidOf("org.example.Notes");

    QList<qint64> reported;
    {
        PollingFrontmostAppMonitor monitor(services.windows, services.running, clock);
        QObject::connect(&monitor, &FrontmostAppMonitor::activated, &monitor,
                         [&](const RunningApplication& application) { reported.append(application.pid); });
        ASSERT_TRUE(monitor.frontmost().has_value());
        EXPECT_EQ(monitor.frontmost()->pid, notes);

        const auto editor = services.applications->launch("org.example.Editor");
        ASSERT_TRUE(editor.has_value());
        EXPECT_TRUE(reported.isEmpty());
        clock.advance(PollingFrontmostAppMonitor::pollInterval);
        EXPECT_EQ(reported, QList<qint64>{*editor});
        clock.advance(PollingFrontmostAppMonitor::pollInterval * 3);
        EXPECT_EQ(reported.size(), 1);

        ASSERT_TRUE(services.running->activate(notes).has_value());
        clock.advance(PollingFrontmostAppMonitor::pollInterval);
        EXPECT_EQ(reported, (QList<qint64>{*editor, notes}));
    }
    // Gone with the monitor: its timer never fires again.
    clock.advance(PollingFrontmostAppMonitor::pollInterval * 2);
    EXPECT_EQ(reported.size(), 2);
}

}  // namespace
}  // namespace qm::frontmostappmonitortests
