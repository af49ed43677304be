#pragma once

#include <optional>

#include <QString>

#include "Terminal/Sessions/Reading/ShellPromptSignal.h"

// The status chip a card shows while it is not ready for input.
namespace qm::TerminalStatusChipPolicy {

// An agent card waits for its agent's main prompt; the shell's text follows its
// last prompt signal.
QString waitingText(const QString& agentDisplayName, bool isShell, std::optional<ShellPromptSignal> shellSignal);

}  // namespace qm::TerminalStatusChipPolicy
