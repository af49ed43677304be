#include "Terminal/Sessions/Reading/ShellReadinessMarkerPolicy.h"

namespace qm::ShellReadinessMarkerPolicy {

QString marker(const QString& token, ShellPromptSignal state) {
    return QStringLiteral("__QUIL_SHELL_STATE__") + token + QStringLiteral("__") + rawValue(state).toUpper() +
           QStringLiteral("__");
}

std::optional<ShellPromptSignal> signal(const QString& reportedTitle, const QString& token,
                                        bool holdsUnannouncedDraft) {
    if (token.isEmpty()) return std::nullopt;
    for (const ShellPromptSignal state :
         {ShellPromptSignal::busy, ShellPromptSignal::draft, ShellPromptSignal::ready}) {
        if (reportedTitle != marker(token, state)) continue;
        return state == ShellPromptSignal::ready && holdsUnannouncedDraft ? ShellPromptSignal::draft : state;
    }
    return std::nullopt;
}

Readiness readiness(ShellPromptSignal signal) {
    switch (signal) {
    case ShellPromptSignal::ready: return {TerminalReadinessDecision::ready(), TerminalActivitySignal::idlePrompt()};
    case ShellPromptSignal::busy: return {TerminalReadinessDecision::waiting(), TerminalActivitySignal::busy()};
    case ShellPromptSignal::unknown:
    case ShellPromptSignal::draft: break;
    }
    return {TerminalReadinessDecision::waiting(), TerminalActivitySignal::indeterminate()};
}

}  // namespace qm::ShellReadinessMarkerPolicy
