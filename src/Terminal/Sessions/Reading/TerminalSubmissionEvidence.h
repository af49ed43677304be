#pragma once

#include <optional>

#include <QString>

#include "Terminal/Sessions/Reading/TerminalActivitySignal.h"

namespace qm {

// What the screen showed since the last prompt a session submitted: the signs that the
// agent took it. A screen that only changed is none: a dialog that took the Return leaves
// a fresh prompt too, the prompt gone unsent. Owned by the session; main thread only.
class TerminalSubmissionEvidence {
public:
    // How far back the agent's output is searched for its echo of the prompt.
    static constexpr int echoLines = 80;

    // A prompt went out while the screen read `current`.
    void submitted(const QString& prompt, TerminalActivitySignal::Kind current);
    // A reading while the submitted prompt's turn is awaited.
    void observe(TerminalActivitySignal::Kind kind);
    // The agent showed itself working when it was not before the submit, or asking what it
    // was not asking: a busy screen already up when the Return went out is the earlier
    // turn's, whatever became of the Return.
    bool seenWorking() const { return m_seenWorking; }
    // The screen shows the agent took the prompt: its echo in `output`, the agent's recent
    // output, once the agent came back to a fresh prompt. An agent that was working on an
    // earlier turn when the prompt went out may keep its Return as a new line or drop it:
    // there the prompt must also have left `composer` (none: it could not be read).
    bool shownTaken(bool awaitingFreshPrompt, const std::optional<QString>& composer, const QString& output) const;
    // The start of the prompt shows in `output`, the agent's recent output: its own echo
    // of a prompt it took. True for a prompt with no text to show.
    bool shownIn(const QString& output) const;

private:
    bool m_seenWorking = false;
    bool m_blockedBeforeSubmit = false;
    bool m_busyBeforeSubmit = false;
    QString m_probe;
};

}  // namespace qm
