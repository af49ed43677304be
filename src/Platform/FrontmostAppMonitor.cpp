#include "Platform/FrontmostAppMonitor.h"

namespace qm {

FrontmostAppMonitor::~FrontmostAppMonitor() = default;

PollingFrontmostAppMonitor::PollingFrontmostAppMonitor(std::shared_ptr<RunningApplications> running, Clock& clock)
    : m_running(std::move(running)), m_timer(clock) {
    if (const auto front = frontmost()) m_lastPid = front->pid;
    m_timer.start(pollInterval, [this] { poll(); });
}

PollingFrontmostAppMonitor::~PollingFrontmostAppMonitor() = default;

std::optional<RunningApplication> PollingFrontmostAppMonitor::frontmost() {
    if (!m_running) return std::nullopt;
    const auto front = m_running->frontmostApplication();
    if (!front || !*front) return std::nullopt;
    return **front;
}

void PollingFrontmostAppMonitor::poll() {
    const auto front = frontmost();
    const std::optional<qint64> pid = front ? std::optional(front->pid) : std::nullopt;
    if (pid != m_lastPid) {
        m_lastPid = pid;
        if (front && onActivated) onActivated(*front);
    }
    m_timer.start(pollInterval, [this] { poll(); });
}

}  // namespace qm
