#pragma once

namespace qm {

class MacToolkit;
class ToolRouter;

// Short shell commands run in the user's login shell. Main thread.
class ShellTool {
public:
    // `toolkit` outlives these tools.
    explicit ShellTool(MacToolkit& toolkit);

    void install(ToolRouter& router);

private:
    MacToolkit& m_toolkit;
};

}  // namespace qm
