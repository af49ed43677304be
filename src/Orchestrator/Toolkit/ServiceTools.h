#pragma once

namespace qm {

class MacToolkit;
class ToolRouter;

// The user's own browsers, mail, messages, contacts, calls, reminders, notes, calendar, shortcuts and maps. Main
// thread.
class ServiceTools {
public:
    // `toolkit` outlives these tools.
    explicit ServiceTools(MacToolkit& toolkit);

    void install(ToolRouter& router);

private:
    MacToolkit& m_toolkit;
};

}  // namespace qm
