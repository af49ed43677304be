#include "Platform/FrontmostAppMonitor.h"

namespace qm {

FrontmostAppMonitor::~FrontmostAppMonitor() = default;

PollingFrontmostAppMonitor::PollingFrontmostAppMonitor(std::shared_ptr<WindowServer> windows,
                                                       std::shared_ptr<RunningApplications> running, Clock& clock)
    : m_windows(std::move(windows)), m_running(std::move(running)), m_timer(clock) {
    m_lastPid = activePid();
    m_timer.start(pollInterval, [this] { poll(); });
}

PollingFrontmostAppMonitor::~PollingFrontmostAppMonitor() = default;

std::optional<qint64> PollingFrontmostAppMonitor::activePid() {
    if (m_windows) {
        // A window server that cannot answer leaves the application list to decide.
        if (const auto active = m_windows->activeWindow()) {
            if (!*active || (*active)->ownerPid <= 0) return std::nullopt;
            return (*active)->ownerPid;
        }
    }
    if (!m_running) return std::nullopt;
    const auto front = m_running->frontmostApplication();
    if (!front || !*front) return std::nullopt;
    return (*front)->pid;
}

std::optional<RunningApplication> PollingFrontmostAppMonitor::application(qint64 pid) {
    if (m_running) {
        if (const auto running = m_running->runningApplications()) {
            for (const RunningApplication& candidate : *running)
                if (candidate.pid == pid) return candidate;
        }
    }
    // A process the application list does not know is still the frontmost one.
    RunningApplication unknown;
    unknown.pid = pid;
    unknown.active = true;
    return unknown;
}

std::optional<RunningApplication> PollingFrontmostAppMonitor::frontmost() {
    if (m_windows && !m_windows->activeWindow() && m_running) {
        const auto front = m_running->frontmostApplication();
        if (!front || !*front) return std::nullopt;
        return **front;
    }
    const auto pid = activePid();
    if (!pid) return std::nullopt;
    return application(*pid);
}

void PollingFrontmostAppMonitor::poll() {
    const auto pid = activePid();
    if (pid != m_lastPid) {
        m_lastPid = pid;
        if (pid) {
            if (const auto front = application(*pid)) Q_EMIT activated(*front);
        }
    }
    m_timer.start(pollInterval, [this] { poll(); });
}

}  // namespace qm
