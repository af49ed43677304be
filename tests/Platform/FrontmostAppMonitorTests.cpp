#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <QTemporaryDir>

#include "Foundation/Runtime/ManualClock.h"
#include "Platform/FrontmostAppMonitor.h"
#include "PlatformFakes/SimulatedDesktop.h"
#include "Support/TestSupport.h"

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

// A window list that takes as long as the test lets it, as the accessibility bus's walk of
// every application does: each read waits until the test opens the way.
class SlowWindowList final : public WindowServer {
public:
    std::expected<QList<DesktopWindow>, DesktopError> windows() override { return QList<DesktopWindow>(); }
    std::expected<std::optional<DesktopWindow>, DesktopError> activeWindow() override {
        std::unique_lock lock(m_mutex);
        m_readOn.push_back(std::this_thread::get_id());
        // Bounded, so that a monitor reading in place fails the test rather than hanging it.
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_open; });
        DesktopWindow window;
        window.ownerPid = m_activePid;
        return std::optional(window);
    }
    bool answersAtOnce() const override { return false; }

    void open(qint64 activePid) {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
            m_activePid = activePid;
        }
        m_changed.notify_all();
    }
    std::vector<std::thread::id> readOn() {
        std::lock_guard lock(m_mutex);
        return m_readOn;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    qint64 m_activePid = 0;
    std::vector<std::thread::id> m_readOn;
};

// A slow window list is never read on the main thread: the monitor starts and answers at
// once, with what its last read found, and reports a change once a read brings it.
TEST(FrontmostAppMonitorTest, ASlowWindowListIsReadOffTheMainThread) {
    auto windows = std::make_shared<SlowWindowList>();
    QList<qint64> reported;
    {
        PollingFrontmostAppMonitor monitor(windows, nullptr, Clock::system());
        QObject::connect(&monitor, &FrontmostAppMonitor::activated, &monitor,
                         [&](const RunningApplication& application) { reported.append(application.pid); });
        // Its first read is still waiting.
        EXPECT_EQ(monitor.frontmost(), std::nullopt);

        windows->open(41);
        ASSERT_TRUE(test::waitUntil([&] { return monitor.frontmost().has_value(); }));
        EXPECT_EQ(monitor.frontmost()->pid, 41);
        // The window that was in front at the start is no change.
        EXPECT_TRUE(reported.isEmpty());

        windows->open(42);
        ASSERT_TRUE(test::waitUntil([&] { return !reported.isEmpty(); }));
        EXPECT_EQ(reported, QList<qint64>{42});
        EXPECT_EQ(monitor.frontmost()->pid, 42);
    }
    const std::vector<std::thread::id> readOn = windows->readOn();
    ASSERT_FALSE(readOn.empty());
    for (const std::thread::id thread : readOn) EXPECT_NE(thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace qm::frontmostappmonitortests
