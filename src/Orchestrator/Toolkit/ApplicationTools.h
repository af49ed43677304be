#pragma once

namespace qm {

class MacToolkit;
class ToolRouter;

// Opening applications by name, quitting, hiding and showing them, and the list of running applications. Main thread.
class ApplicationTools {
public:
    // `toolkit` outlives these tools.
    explicit ApplicationTools(MacToolkit& toolkit);

    void install(ToolRouter& router);

private:
    MacToolkit& m_toolkit;
};

}  // namespace qm
