#pragma once

namespace qm {

class MacToolkit;
class ToolRouter;

// Timers that end with a sound, a spoken line and a notice. Main thread.
class TimerTool {
public:
    // `toolkit` outlives these tools.
    explicit TimerTool(MacToolkit& toolkit);

    void install(ToolRouter& router);

private:
    MacToolkit& m_toolkit;
};

}  // namespace qm
