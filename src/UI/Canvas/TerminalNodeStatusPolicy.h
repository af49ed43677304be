#pragma once

#include <optional>

#include <QString>

#include "Agents/Kinds/AgentKind.h"
#include "Terminal/Sessions/Reading/ShellPromptSignal.h"
#include "Terminal/Sessions/Reading/TerminalComposerState.h"
#include "Terminal/Sessions/TerminalRuntimeState.h"

// The status chip in a terminal card's bottom-left corner while its agent starts,
// waits for its prompt, needs attention or has exited. Pure; any thread.
namespace qm::TerminalNodeStatusPolicy {

// Below this on-screen content height, in points, the chip is not shown at all.
inline constexpr double minimumVisibleContentHeight = 72;

// What a session shows of itself; the shell signal counts for the plain shell only.
struct SessionStatus {
    AgentKind agent = AgentKind::shell;
    TerminalRuntimeState runtimeState = TerminalRuntimeState::launching;
    TerminalComposerState composerState = TerminalComposerState::busyOrUnverified;
    std::optional<QString> attentionMessage;
    ShellPromptSignal shellSignal = ShellPromptSignal::unknown;
    // A prompt waits in the session's queue: only then does the chip speak of it.
    bool promptQueued = false;
};

// None while nothing is worth saying (ready, or a composer that already reads).
std::optional<QString> statusText(const SessionStatus& status);
// The chip's text, or none when the content is too low to show it or there is nothing to say.
std::optional<QString> chipText(const SessionStatus& status, double visualContentHeight);

}  // namespace qm::TerminalNodeStatusPolicy
