#include "Agents/Kinds/TerminalPresentationPolicy.h"

#include "Agents/Kinds/AgentProfile.h"
#include "Agents/Kinds/TerminalAgentLaunchConfiguration.h"

namespace qm::TerminalPresentationPolicy {

AgentLifecycleCapabilities capabilities(AgentKind agent) { return agentProfile(agent).capabilities; }

ResumeSelection resumeSelection(const std::optional<QString>& conversationID,
                                const AgentLifecycleCapabilities& capabilities) {
    if (conversationID && !conversationID->isEmpty() && capabilities.sessionModes.contains(u"exact"))
        return {QStringLiteral("exact"), *conversationID};
    if (capabilities.sessionModes.contains(u"latest")) return {QStringLiteral("latest"), std::nullopt};
    return {QStringLiteral("new"), std::nullopt};
}

QList<TerminalPresentationMode> availableModes(AgentKind agent) {
    if (!agentProfile(agent).offersChatView) return {TerminalPresentationMode::terminal};
    return {TerminalPresentationMode::terminal, TerminalPresentationMode::tui};
}

TerminalPresentationMode resolvedMode(AgentKind agent, std::optional<TerminalPresentationMode> requested) {
    const QList<TerminalPresentationMode> modes = availableModes(agent);
    if (requested && modes.contains(*requested)) return *requested;
    return modes.isEmpty() ? TerminalPresentationMode::terminal : modes.first();
}

QStringList effortLevels(AgentKind agent) { return agentProfile(agent).effortLevels; }

QString effortDisplayName(const std::optional<QString>& effort) {
    if (!effort || effort->isEmpty()) return QStringLiteral("Default");
    if (*effort == u"xhigh") return QStringLiteral("Extra high");
    if (*effort == u"max") return QStringLiteral("Max");
    // Upper-case the first scalar, not the first UTF-16 unit, so a surrogate pair stays whole.
    const qsizetype firstLength = effort->front().isHighSurrogate() && effort->size() > 1 ? 2 : 1;
    return effort->left(firstLength).toUpper() + effort->mid(firstLength);
}

QString permissionDisplayName(AgentKind agent, const QString& mode) {
    const auto permission = TerminalAgentLaunchConfiguration::permissionModeFromRawValue(mode);
    if (!permission) return mode;
    const qsizetype index = TerminalAgentLaunchConfiguration::allPermissionModes().indexOf(*permission);
    return QString::fromUtf8(agentProfile(agent).permissionNames[std::size_t(index)]);
}

}  // namespace qm::TerminalPresentationPolicy
