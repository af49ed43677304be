#include "Terminal/Sessions/Launch/TerminalPresentationPolicy.h"

namespace qm::TerminalPresentationPolicy {
namespace {

const QStringList kAllSessionModes{"new", "latest", "picker", "exact"};
const QStringList kResumableSessionModes{"new", "latest", "exact"};
const QStringList kAllPermissionModes{"default", "plan", "edits", "auto", "unrestricted"};

AgentLifecycleCapabilities row(QStringList sessionModes, QStringList permissionModes, bool effort, bool fast, bool fork,
                               bool newSessionID) {
    AgentLifecycleCapabilities capabilities;
    capabilities.sessionModes = std::move(sessionModes);
    capabilities.permissionModes = std::move(permissionModes);
    capabilities.supportsModel = true;
    capabilities.supportsReasoningEffort = effort;
    capabilities.supportsFastMode = fast;
    capabilities.supportsForkSession = fork;
    capabilities.supportsUpdate = true;
    capabilities.supportsNewSessionID = newSessionID;
    return capabilities;
}

}  // namespace

AgentLifecycleCapabilities capabilities(AgentKind agent) {
    switch (agent) {
    case AgentKind::shell: break;
    case AgentKind::claude: return row(kAllSessionModes, kAllPermissionModes, true, false, true, true);
    case AgentKind::codex: return row(kAllSessionModes, kAllPermissionModes, true, true, true, false);
    case AgentKind::gemini:
        return row(kResumableSessionModes, {"default", "plan", "edits", "unrestricted"}, false, false, false, true);
    case AgentKind::opencode: return row(kResumableSessionModes, {"default", "auto"}, false, false, true, false);
    case AgentKind::cursor:
        return row(kAllSessionModes, {"default", "plan", "auto", "unrestricted"}, true, true, false, false);
    case AgentKind::grok: return row(kResumableSessionModes, kAllPermissionModes, true, false, true, true);
    }

    AgentLifecycleCapabilities shell;
    shell.sessionModes = {"new"};
    shell.permissionModes = {"default"};
    return shell;
}

ResumeSelection resumeSelection(const std::optional<QString>& conversationID,
                                const AgentLifecycleCapabilities& capabilities) {
    if (conversationID && !conversationID->isEmpty() && capabilities.sessionModes.contains(u"exact"))
        return {QStringLiteral("exact"), *conversationID};
    if (capabilities.sessionModes.contains(u"latest")) return {QStringLiteral("latest"), std::nullopt};
    return {QStringLiteral("new"), std::nullopt};
}

QList<TerminalPresentationMode> availableModes(AgentKind agent) {
    if (agent == AgentKind::shell) return {TerminalPresentationMode::terminal};
    return {TerminalPresentationMode::terminal, TerminalPresentationMode::tui};
}

TerminalPresentationMode resolvedMode(AgentKind agent, std::optional<TerminalPresentationMode> requested) {
    const QList<TerminalPresentationMode> modes = availableModes(agent);
    if (requested && modes.contains(*requested)) return *requested;
    return modes.isEmpty() ? TerminalPresentationMode::terminal : modes.first();
}

}  // namespace qm::TerminalPresentationPolicy
