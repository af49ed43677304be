#pragma once

#include <memory>

#include "Platform/DesktopOverlay.h"

class QTimer;

namespace qm {

class RingWindow;

// The ring as a window of its own above every other: frameless, passed by the window
// manager, never focused, with no input shape, so clicks go to the window under it.
// Without a compositor a window cannot be partly transparent, so its shape is the
// ring itself. Main thread, with a Qt GUI application on the display.
class X11DesktopOverlay final : public DesktopOverlay {
public:
    X11DesktopOverlay();
    ~X11DesktopOverlay() override;

    void show(QRect area, std::chrono::milliseconds duration) override;

    // How far the ring reaches out from the rectangle it surrounds.
    static constexpr int ringWidth = 4;

private:
    std::unique_ptr<RingWindow> m_window;
    std::unique_ptr<QTimer> m_timer;
};

}  // namespace qm
