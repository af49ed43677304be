#pragma once

namespace qm {

class MacToolkit;
class ToolRouter;

// Moving, resizing, minimising and maximising another application's window. Main thread.
class WindowTools {
public:
    // `toolkit` outlives these tools.
    explicit WindowTools(MacToolkit& toolkit);

    void install(ToolRouter& router);

private:
    MacToolkit& m_toolkit;
};

}  // namespace qm
