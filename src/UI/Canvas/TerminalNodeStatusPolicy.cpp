#include "UI/Canvas/TerminalNodeStatusPolicy.h"

#include "Terminal/Sessions/Reading/TerminalStatusChipPolicy.h"

namespace qm::TerminalNodeStatusPolicy {

std::optional<QString> statusText(const SessionStatus& status) {
    const QString name = displayName(status.agent);
    const bool composerBusy = status.composerState == TerminalComposerState::busyOrUnverified;
    switch (status.runtimeState) {
    case TerminalRuntimeState::launching:
        if (!composerBusy) return std::nullopt;
        return QStringLiteral("Starting ") + name + QChar(0x2026);
    case TerminalRuntimeState::waitingForPrompt: {
        if (!composerBusy) return std::nullopt;
        const bool isShell = status.agent == AgentKind::shell;
        return TerminalStatusChipPolicy::waitingText(name, isShell,
                                                     isShell ? std::optional(status.shellSignal) : std::nullopt);
    }
    case TerminalRuntimeState::needsAttention:
        if (status.attentionMessage) return *status.attentionMessage;
        return name + QStringLiteral(" needs your attention");
    case TerminalRuntimeState::ready: return std::nullopt;
    case TerminalRuntimeState::exited: return name + QStringLiteral(" exited");
    }
    return std::nullopt;
}

std::optional<QString> chipText(const SessionStatus& status, double visualContentHeight) {
    if (visualContentHeight < minimumVisibleContentHeight) return std::nullopt;
    return statusText(status);
}

}  // namespace qm::TerminalNodeStatusPolicy
