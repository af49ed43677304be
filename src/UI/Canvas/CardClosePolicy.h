#pragma once

#include <optional>

#include <QString>

#include "Agents/Chat/Transcript/AgentChatStatus.h"
#include "Agents/Kinds/AgentKind.h"
#include "Terminal/Sessions/Reading/ShellPromptSignal.h"
#include "Terminal/Sessions/Reading/TerminalActivitySignal.h"

// Whether closing a card asks first: closing ends what the card runs, so a card that
// is in the middle of something asks, and an idle one closes at once. Pure; any thread.
namespace qm::CardClosePolicy {

// What a card runs when its close is asked for.
struct Facts {
    AgentKind agent = AgentKind::shell;
    // The card's title as its header shows it.
    QString title;
    // The terminal's child runs.
    bool terminalRunning = false;
    // The plain shell's foreground program (`TerminalSession::foregroundJob`).
    std::optional<QString> foregroundJob;
    ShellPromptSignal shellSignal = ShellPromptSignal::unknown;
    // What the agent's terminal screen said last; none without a terminal.
    std::optional<TerminalActivitySignal::Kind> terminalActivity;
    // The card's native chat; none without one.
    std::optional<AgentChatStatus::Kind> chatStatus;
};

// The question to ask ("“vim” is still running in “Terminal”. Close anyway?"); none
// closes the card without asking.
std::optional<QString> question(const Facts& facts);

}  // namespace qm::CardClosePolicy
