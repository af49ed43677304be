#include "UI/Canvas/CardClosePolicy.h"

namespace qm::CardClosePolicy {

namespace {

QString quoted(const QString& text) { return QStringLiteral("\u201C") + text + QStringLiteral("\u201D"); }

QString inCard(const QString& what, const Facts& facts) {
    return what + QStringLiteral(" in ") + quoted(facts.title) + QStringLiteral(". Close anyway?");
}

bool agentMidTask(const Facts& facts) {
    using Activity = TerminalActivitySignal::Kind;
    using Chat = AgentChatStatus::Kind;
    const bool terminalBusy = facts.terminalRunning &&
                              (facts.terminalActivity == Activity::busy || facts.terminalActivity == Activity::blocked);
    const bool chatBusy = facts.chatStatus == Chat::working || facts.chatStatus == Chat::needsApproval;
    return terminalBusy || chatBusy;
}

}  // namespace

std::optional<QString> question(const Facts& facts) {
    if (facts.agent != AgentKind::shell) {
        if (!agentMidTask(facts)) return std::nullopt;
        return inCard(displayName(facts.agent) + QStringLiteral(" is still working"), facts);
    }
    if (!facts.terminalRunning) return std::nullopt;
    // The terminal's foreground is the authority; the shell's own busy report covers
    // what runs inside the shell itself (a loop, a builtin).
    if (facts.foregroundJob && !facts.foregroundJob->isEmpty())
        return inCard(quoted(*facts.foregroundJob) + QStringLiteral(" is still running"), facts);
    if (facts.foregroundJob || facts.shellSignal == ShellPromptSignal::busy)
        return inCard(QStringLiteral("A command is still running"), facts);
    return std::nullopt;
}

}  // namespace qm::CardClosePolicy
