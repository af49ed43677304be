#pragma once

namespace qm {

class CanvasStore;

// Binds a browser effect to one card of the canvas, its page as it stood, and a numbered
// link or one element of it, before the effect runs. Main thread only.
class BrowserTargetBinder {
public:
    explicit BrowserTargetBinder(CanvasStore* canvas);

private:
    CanvasStore* m_canvas = nullptr;
};

}  // namespace qm
