#pragma once

namespace qm {

class MacToolkit;
class ToolRouter;

// Keys pressed into a bound window, the clipboard, the selected text and the text on screen. Main thread.
class KeyboardTools {
public:
    // `toolkit` outlives these tools.
    explicit KeyboardTools(MacToolkit& toolkit);

    void install(ToolRouter& router);

private:
    MacToolkit& m_toolkit;
};

}  // namespace qm
