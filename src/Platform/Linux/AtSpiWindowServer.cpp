#include "Platform/Linux/AtSpiWindowServer.h"

#include <algorithm>

#include "Platform/Linux/AtSpiAccessibilityClient.h"

namespace qm {
namespace {

DesktopWindow desktopWindow(const AtSpiAccessibilityClient::TopLevelWindow& listed) {
    DesktopWindow window;
    window.id = listed.id;
    window.ownerPid = listed.pid;
    window.ownerName = listed.applicationName;
    window.title = listed.title;
    window.frame = listed.frame.value_or(QRect());
    window.onScreen = listed.showing;
    return window;
}

}  // namespace

AtSpiWindowServer::AtSpiWindowServer(std::shared_ptr<AtSpiAccessibilityClient> accessibility)
    : m_accessibility(std::move(accessibility)) {}

AtSpiWindowServer::Listed AtSpiWindowServer::topLevelWindows() {
    {
        const std::lock_guard lock(m_keptLock);
        if (m_kept && std::chrono::steady_clock::now() - m_keptAt < kListKept) return *m_kept;
    }
    Listed listed = m_accessibility->topLevelWindows();
    const std::lock_guard lock(m_keptLock);
    m_kept = listed;
    m_keptAt = std::chrono::steady_clock::now();
    return listed;
}

std::expected<QList<DesktopWindow>, DesktopError> AtSpiWindowServer::windows() {
    auto listed = topLevelWindows();
    if (!listed) return std::unexpected(listed.error());
    std::erase_if(*listed, [compositor = m_accessibility->compositorPid()](const auto& window) {
        return compositor && window.pid == *compositor;
    });
    std::stable_partition(listed->begin(), listed->end(),
                          [](const AtSpiAccessibilityClient::TopLevelWindow& window) { return window.active; });
    QList<DesktopWindow> result;
    result.reserve(qsizetype(listed->size()));
    for (const auto& window : *listed) result.append(desktopWindow(window));
    return result;
}

std::expected<std::optional<DesktopWindow>, DesktopError> AtSpiWindowServer::activeWindow() {
    const auto listed = topLevelWindows();
    if (!listed) return std::unexpected(listed.error());
    for (const auto& window : *listed)
        if (window.active) return std::optional(desktopWindow(window));
    return std::optional<DesktopWindow>();
}

std::expected<void, DesktopError> AtSpiWindowServer::requestActivation(quint64 window) {
    {
        // The window that takes the focus is another list's.
        const std::lock_guard lock(m_keptLock);
        m_kept.reset();
    }
    const auto focused = m_accessibility->focusTopLevel(window);
    // GTK takes no focus request for a window over the bus, and the compositor lets no one
    // else raise it: say that it is Wayland's rule, not that the window is gone.
    if (!focused && (focused.error() == DesktopError::notSupported || focused.error() == DesktopError::elementRefused))
        return std::unexpected(DesktopError::waylandSession);
    return focused;
}

std::expected<QRect, DesktopError> AtSpiWindowServer::workArea() {
    return std::unexpected(DesktopError::waylandSession);
}

std::expected<WindowPlacement, DesktopError> AtSpiWindowServer::placement(quint64) {
    return std::unexpected(DesktopError::waylandSession);
}

std::expected<void, DesktopError> AtSpiWindowServer::setFrame(quint64, QRect) {
    return std::unexpected(DesktopError::waylandSession);
}

std::expected<void, DesktopError> AtSpiWindowServer::setMinimized(quint64, bool) {
    return std::unexpected(DesktopError::waylandSession);
}

std::expected<void, DesktopError> AtSpiWindowServer::setFullscreen(quint64, bool) {
    return std::unexpected(DesktopError::waylandSession);
}

}  // namespace qm
