#include "UI/Canvas/TerminalNodeStatusPolicy.h"

#include "Terminal/Sessions/Reading/TerminalStatusChipPolicy.h"

namespace qm::TerminalNodeStatusPolicy {
namespace {

// The blocked reasons that tell the user what holds a queued prompt back; with
// nothing queued the chip says what to do and stops there.
QString withoutQueuedPrompt(const QString& message) {
    static const QString clause = QStringLiteral(" before Quillmere sends the queued prompt.");
    if (!message.endsWith(clause)) return message;
    return message.first(message.size() - clause.size()) + u'.';
}

}  // namespace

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
        if (status.attentionMessage)
            return status.promptQueued ? *status.attentionMessage : withoutQueuedPrompt(*status.attentionMessage);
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
