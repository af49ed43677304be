#include "Terminal/Sessions/Reading/TerminalStatusChipPolicy.h"

namespace qm::TerminalStatusChipPolicy {

QString waitingText(const QString& agentDisplayName, bool isShell, std::optional<ShellPromptSignal> shellSignal) {
    if (!isShell) return QStringLiteral("Waiting for ") + agentDisplayName + QStringLiteral("'s main prompt\u2026");
    if (shellSignal == ShellPromptSignal::busy) return QStringLiteral("Terminal command is running\u2026");
    if (shellSignal == ShellPromptSignal::draft) return QStringLiteral("Terminal has an unsent draft");
    return QStringLiteral("Waiting for Terminal's prompt\u2026");
}

}  // namespace qm::TerminalStatusChipPolicy
