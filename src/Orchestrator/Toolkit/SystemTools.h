#pragma once

namespace qm {

class MacToolkit;
class ToolRouter;

// Volume, Wi-Fi, the screen lock, display sleep, dark mode, the screensaver and the system's status. Main thread.
class SystemTools {
public:
    // `toolkit` outlives these tools.
    explicit SystemTools(MacToolkit& toolkit);

    void install(ToolRouter& router);

private:
    MacToolkit& m_toolkit;
};

}  // namespace qm
