#pragma once

#include <chrono>

#include <QRect>

namespace qm {

// A short ring drawn over another application's window while Quillmere types or
// presses there. It never takes input or the focus. Main thread.
class DesktopOverlay {
public:
    virtual ~DesktopOverlay();

    // Shows the ring over a global rectangle for `duration`, replacing any shown; returns at once.
    virtual void show(QRect area, std::chrono::milliseconds duration) = 0;
};

}  // namespace qm
