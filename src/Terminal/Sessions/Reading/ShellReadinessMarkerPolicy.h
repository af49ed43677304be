#pragma once

#include <optional>

#include <QString>

#include "Terminal/Sessions/Reading/ShellPromptSignal.h"
#include "Terminal/Sessions/Reading/TerminalActivitySignal.h"
#include "Terminal/Sessions/Reading/TerminalReadinessDecision.h"

// The plain shell's prompt state, read from the window title that its startup
// wrapper sets: "__QUIL_SHELL_STATE__" + token + "__" + BUSY|DRAFT|READY + "__".
namespace qm::ShellReadinessMarkerPolicy {

// The title as the wrapper writes it for this token and state.
QString marker(const QString& token, ShellPromptSignal state);

// The state when the whole title is exactly the marker for this session's token;
// none for an empty token or any other title (the session then keeps its last signal).
// A shell that cannot announce drafts says busy before each new prompt, so its ready over a
// draft it holds is that prompt drawn again, the line still held: the draft stays.
std::optional<ShellPromptSignal> signal(const QString& reportedTitle, const QString& token,
                                        bool holdsUnannouncedDraft = false);

// What the session applies for the shell's last signal, and the activity it records.
struct Readiness {
    TerminalReadinessDecision decision;
    TerminalActivitySignal activity;
    friend bool operator==(const Readiness&, const Readiness&) = default;
};
Readiness readiness(ShellPromptSignal signal);

}  // namespace qm::ShellReadinessMarkerPolicy
