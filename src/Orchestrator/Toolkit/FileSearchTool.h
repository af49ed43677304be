#pragma once

namespace qm {

class MacToolkit;
class ToolRouter;

// Finding files by name or content. Main thread.
class FileSearchTool {
public:
    // `toolkit` outlives these tools.
    explicit FileSearchTool(MacToolkit& toolkit);

    void install(ToolRouter& router);

private:
    MacToolkit& m_toolkit;
};

}  // namespace qm
