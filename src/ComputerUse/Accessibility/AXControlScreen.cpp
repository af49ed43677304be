#include "ComputerUse/Accessibility/AXControl.h"
#include "DispatchAuthority/ComputerControl/ScreenGroundedDeliveryPolicy.h"
#include "Platform/DesktopOverlay.h"
#include "Platform/RunningApplications.h"
#include "Platform/WindowServer.h"

namespace qm {
namespace {

// Ordinary application windows: the window list's layers 0 to 8.
constexpr int kHighestStandardLayer = 8;
constexpr std::chrono::milliseconds kNewDocumentWait{2000};
constexpr std::chrono::milliseconds kNewDocumentPoll{30};

AXControl::FocusedEditableEvidence evidenceOf(const AccessibilityElement& element) {
    return {element.role, element.editable, element.enabled, element.secure, element.frame};
}

bool eligibleEditor(const AccessibilityElement& element) {
    const bool editorRole =
        ScreenGroundedDeliveryPolicy::unboundEditableFocusedRoles().contains(element.role) ||
        (element.editable && ScreenGroundedDeliveryPolicy::unboundEditableContainerRoles().contains(element.role));
    return editorRole && element.enabled && !element.secure && element.role != u"AXSearchField";
}

}  // namespace

std::vector<QRect> AXControl::visibleWindowFrames(qint64 pid) const {
    std::vector<QRect> frames;
    if (!m_desktop.desktop().windows || pid <= 0) return frames;
    const auto windows = m_desktop.desktop().windows->windows();
    if (!windows) return frames;
    for (const DesktopWindow& window : *windows)
        if (window.ownerPid == pid && window.onScreen && !window.frame.isEmpty()) frames.push_back(window.frame);
    return frames;
}

std::optional<AXControl::FocusedEditableEvidence> AXControl::editableEvidence(QPoint point, qint64 pid) const {
    if (!m_desktop.desktop().accessibility || pid == m_desktop.ownPid()) return std::nullopt;
    const auto element = m_desktop.desktop().accessibility->elementAt(point, pid);
    if (!element || !*element || (*element)->pid != pid) return std::nullopt;
    return evidenceOf(**element);
}

std::optional<AXControl::FocusedEditableEvidence> AXControl::focusedEditableEvidence(qint64 pid) const {
    if (!m_desktop.desktop().accessibility || pid == m_desktop.ownPid()) return std::nullopt;
    const auto element = m_desktop.desktop().accessibility->focusedElement();
    if (!element || !*element || (*element)->pid != pid) return std::nullopt;
    return evidenceOf(**element);
}

std::vector<QRect> AXControl::visibleEligibleEditorFrames(qint64 pid) const {
    std::vector<QRect> frames;
    const std::optional<AccessibilityWindowTree> window = windowTree(pid);
    if (!window) return frames;
    const auto collect = [&](const auto& self, const AccessibilityElement& element) -> void {
        if (element.hidden) return;
        if (eligibleEditor(element) && element.frame && !element.frame->isEmpty()) frames.push_back(*element.frame);
        for (const AccessibilityElement& child : element.children) self(self, child);
    };
    collect(collect, window->root);
    return frames;
}

std::optional<qint64> AXControl::topmostStandardWindowOwner(QPoint point) const {
    if (!m_desktop.desktop().windows) return std::nullopt;
    const auto windows = m_desktop.desktop().windows->windows();
    if (!windows) return std::nullopt;
    for (const DesktopWindow& window : *windows) {
        if (!window.onScreen || window.layer < 0 || window.layer > kHighestStandardLayer) continue;
        if (window.ownerPid == m_desktop.ownPid() || !window.frame.contains(point)) continue;
        return window.ownerPid > 0 ? std::optional(window.ownerPid) : std::nullopt;
    }
    return std::nullopt;
}

bool AXControl::clickAt(QPoint point) const {
    return m_desktop.desktop().events && m_desktop.desktop().events->postClick(point, PointerButton::left).has_value();
}

bool AXControl::raiseWindow(qint64 pid) const {
    if (!m_desktop.desktop().accessibility || pid <= 0 || pid == m_desktop.ownPid()) return false;
    return m_desktop.desktop().accessibility->raiseWindow(pid).has_value();
}

std::optional<UserInteractionSnapshot> AXControl::userInteraction() const {
    if (!m_desktop.desktop().events) return std::nullopt;
    const auto snapshot = m_desktop.desktop().events->userInteraction();
    return snapshot ? std::optional(*snapshot) : std::nullopt;
}

std::optional<QRect> AXControl::windowScreenRect(qint64 pid) const {
    const std::optional<AccessibilityWindowTree> window = windowTree(pid, {.maxNodes = 1, .maxDepth = 0});
    if (!window || !window->frame || window->frame->isEmpty()) return std::nullopt;
    return window->frame;
}

void AXControl::showOverlay(QRect area, std::chrono::milliseconds duration) const {
    if (m_desktop.desktop().overlay && !area.isEmpty()) m_desktop.desktop().overlay->show(area, duration);
}

bool AXControl::prepareTextEditDocumentIfNeeded(qint64 pid, const EffectCancellationTokenPtr& cancellation) {
    if (!m_desktop.desktop().running || !m_desktop.desktop().accessibility) return false;
    const auto running = m_desktop.desktop().running->runningApplications();
    if (!running) return false;
    const auto application = std::ranges::find(*running, pid, &RunningApplication::pid);
    if (application == running->end() || application->id != u"com.apple.TextEdit") return false;
    const std::optional<AccessibilityWindowTree> window = windowTree(pid);
    if (!window) return false;
    std::vector<AccessibilityElementId> buttons;
    const auto collect = [&](const auto& self, const AccessibilityElement& element) -> void {
        if (element.hidden) return;
        if (element.role == u"AXButton" && element.identifier == u"NewDocumentButton" && element.enabled)
            buttons.push_back(element.id);
        for (const AccessibilityElement& child : element.children) self(self, child);
    };
    collect(collect, window->root);
    if (buttons.size() != 1 || (cancellation && cancellation->isCancelled())) return false;
    bool pressed = false;
    const auto press = [&] { pressed = m_desktop.desktop().accessibility->press(buttons.front()).has_value(); };
    if (cancellation) {
        cancellation->performIfActive(press);
    } else {
        press();
    }
    if (!pressed) return false;
    const auto deadline = now() + kNewDocumentWait;
    while (now() < deadline && !(cancellation && cancellation->isCancelled())) {
        const std::optional<AccessibilityWindowTree> current = windowTree(pid, {.maxNodes = 1, .maxDepth = 0});
        if (current && current->root.id != window->root.id) return true;
        pause(kNewDocumentPoll);
    }
    return false;
}

}  // namespace qm
