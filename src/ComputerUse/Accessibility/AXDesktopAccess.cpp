#include "ComputerUse/Accessibility/AXDesktopAccess.h"

#include <algorithm>
#include <thread>

#include "Platform/RunningApplications.h"
#include "Platform/WindowServer.h"

namespace qm {

AXDesktopAccess::AXDesktopAccess(AXControlServices services) : m_services(std::move(services)) {
    if (!m_services.sleep) m_services.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    if (!m_services.now) m_services.now = [] { return std::chrono::steady_clock::now(); };
}

std::optional<AXFrontmostApplication> AXDesktopAccess::frontmostApplication() const {
    if (!m_services.desktop.running) return std::nullopt;
    const auto application = m_services.desktop.running->frontmostApplication();
    if (!application || !*application || (*application)->pid <= 0) return std::nullopt;
    if ((*application)->pid == m_services.ownPid) return std::nullopt;
    return AXFrontmostApplication{(*application)->pid, (*application)->name, (*application)->id};
}

bool AXDesktopAccess::windowsStayWhereTheyAre() const {
    if (!m_services.desktop.windows) return false;
    const auto area = m_services.desktop.windows->workArea();
    return !area && area.error() == DesktopError::waylandSession;
}

std::optional<AXFrontmostApplication> AXDesktopAccess::frontmostFor(qint64 pid) const {
    std::optional<AXFrontmostApplication> front = frontmostApplication();
    if ((front && front->pid == pid) || pid <= 0 || pid == m_services.ownPid || !windowsStayWhereTheyAre())
        return front;
    const auto running = m_services.desktop.running->runningApplications();
    const auto windows = m_services.desktop.windows->windows();
    if (!running || !windows) return front;
    const auto application = std::ranges::find(*running, pid, &RunningApplication::pid);
    const bool shown = std::ranges::any_of(
        *windows, [pid](const DesktopWindow& window) { return window.ownerPid == pid && window.onScreen; });
    if (application == running->end() || !shown) return front;
    return AXFrontmostApplication{pid, application->name, application->id};
}

std::optional<AccessibilityWindowTree> AXDesktopAccess::windowTree(qint64 pid, AccessibilityTreeLimits limits) const {
    if (!m_services.desktop.accessibility || pid <= 0 || pid == m_services.ownPid) return std::nullopt;
    auto tree = m_services.desktop.accessibility->focusedWindowTree(pid, limits);
    if (!tree || !*tree) return std::nullopt;
    return std::move(**tree);
}

std::optional<AccessibilityElement> AXDesktopAccess::read(AccessibilityElementId element) const {
    if (!m_services.desktop.accessibility) return std::nullopt;
    auto reading = m_services.desktop.accessibility->element(element);
    if (!reading) return std::nullopt;
    return std::move(*reading);
}

}  // namespace qm
