#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Linux/AtSpiAccessibilityClient.h"
#include "Platform/WindowServer.h"

namespace qm {

// The window list of a Wayland session, where the compositor lists no window for other
// applications: each application's frames and dialogs as the accessibility bus lists them,
// the one that says ACTIVE first (the bus knows no stacking order) and then in the
// registry's order; the compositor's own stage (GNOME Shell's) is no application window.
// A window's frame is what its toolkit reports, which on Wayland is its size at the origin.
// Raising asks the window's toolkit for the focus; GTK declines and the compositor lets no
// one else raise a window, which answers waylandSession. Moving, resizing and minimizing stay the compositor's and
// answer waylandSession. A walk answers every list asked for within a quarter second of it:
// the running applications ask for the active window and the list back to back. Any thread.
class AtSpiWindowServer final : public WindowServer {
public:
    explicit AtSpiWindowServer(std::shared_ptr<AtSpiAccessibilityClient> accessibility);

    std::expected<QList<DesktopWindow>, DesktopError> windows() override;
    std::expected<std::optional<DesktopWindow>, DesktopError> activeWindow() override;
    std::expected<void, DesktopError> requestActivation(quint64 window) override;
    bool raisesWindows() const override { return false; }
    bool answersAtOnce() const override { return false; }

    std::expected<QRect, DesktopError> workArea() override;
    std::expected<WindowPlacement, DesktopError> placement(quint64 window) override;
    std::expected<void, DesktopError> setFrame(quint64 window, QRect frame) override;
    std::expected<void, DesktopError> setMinimized(quint64 window, bool minimized) override;
    std::expected<void, DesktopError> setFullscreen(quint64 window, bool fullscreen) override;

private:
    using Listed = std::expected<std::vector<AtSpiAccessibilityClient::TopLevelWindow>, DesktopError>;
    static constexpr std::chrono::milliseconds kListKept{250};

    Listed topLevelWindows();

    std::shared_ptr<AtSpiAccessibilityClient> m_accessibility;
    std::mutex m_keptLock;
    std::optional<Listed> m_kept;  // under m_keptLock
    std::chrono::steady_clock::time_point m_keptAt;
};

}  // namespace qm
