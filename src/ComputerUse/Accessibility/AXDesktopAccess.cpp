#include "ComputerUse/Accessibility/AXDesktopAccess.h"

#include <thread>

#include "Platform/RunningApplications.h"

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
