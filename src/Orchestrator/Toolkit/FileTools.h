#pragma once

namespace qm {

class MacToolkit;
class ToolRouter;

// Listing folders, reading, trashing, copying, moving, renaming and opening files, downloads and recent files. Main
// thread.
class FileTools {
public:
    // `toolkit` outlives these tools.
    explicit FileTools(MacToolkit& toolkit);

    void install(ToolRouter& router);

private:
    MacToolkit& m_toolkit;
};

}  // namespace qm
