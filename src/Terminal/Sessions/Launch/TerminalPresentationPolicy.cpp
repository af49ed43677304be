#include "Terminal/Sessions/Launch/TerminalPresentationPolicy.h"

#include "Terminal/Sessions/Launch/TerminalAgentLaunchConfiguration.h"

namespace qm::TerminalPresentationPolicy {
namespace {

// One row per agent: everything the launch code, the tools and the views may ask
// about what an agent's program accepts. No other file repeats these facts.
struct AgentRow {
    AgentLifecycleCapabilities capabilities;
    QStringList effortLevels;  // in menu order; empty exactly when effort is not offered
};

const QStringList kAllSessionModes{"new", "latest", "picker", "exact"};
const QStringList kNoPickerSessionModes{"new", "latest", "exact"};
const QStringList kAllPermissionModes{"default", "plan", "edits", "auto", "unrestricted"};

AgentRow codingAgent(QStringList sessionModes, QStringList permissionModes, bool fast, bool fork, bool newSessionID,
                     QStringList effortLevels) {
    AgentRow row;
    row.capabilities.sessionModes = std::move(sessionModes);
    row.capabilities.permissionModes = std::move(permissionModes);
    row.capabilities.supportsModel = true;
    row.capabilities.supportsReasoningEffort = !effortLevels.isEmpty();
    row.capabilities.supportsFastMode = fast;
    row.capabilities.supportsForkSession = fork;
    row.capabilities.supportsUpdate = true;
    row.capabilities.supportsNewSessionID = newSessionID;
    row.effortLevels = std::move(effortLevels);
    return row;
}

const AgentRow& agentRow(AgentKind agent) {
    static const AgentRow shell{{.sessionModes = {"new"}, .permissionModes = {"default"}}, {}};
    static const AgentRow claude = codingAgent(kAllSessionModes, kAllPermissionModes, false, true, true,
                                               {"low", "medium", "high", "xhigh", "max"});
    static const AgentRow codex = codingAgent(kAllSessionModes, kAllPermissionModes, true, true, false,
                                              {"minimal", "low", "medium", "high", "xhigh"});
    static const AgentRow gemini =
        codingAgent(kNoPickerSessionModes, {"default", "plan", "edits", "unrestricted"}, false, false, true, {});
    static const AgentRow openCode = codingAgent(kNoPickerSessionModes, {"default", "auto"}, false, true, false, {});
    static const AgentRow cursor = codingAgent(kAllSessionModes, {"default", "plan", "auto", "unrestricted"}, true,
                                               false, false, {"low", "medium", "high"});
    static const AgentRow grok =
        codingAgent(kNoPickerSessionModes, kAllPermissionModes, false, true, true, {"low", "medium", "high"});
    switch (agent) {
    case AgentKind::shell: return shell;
    case AgentKind::claude: return claude;
    case AgentKind::codex: return codex;
    case AgentKind::gemini: return gemini;
    case AgentKind::opencode: return openCode;
    case AgentKind::cursor: return cursor;
    case AgentKind::grok: return grok;
    }
    return shell;
}

// What each agent's own interface calls the five permission modes, in the order
// default, plan, edits, auto, unrestricted.
struct PermissionNames {
    const char* names[5];
};

const PermissionNames& permissionNames(AgentKind agent) {
    static const PermissionNames codex{{"Default", "Read-only", "Workspace write", "Auto review", "Full access"}};
    static const PermissionNames gemini{{"Default", "Plan", "Auto edit", "Auto", "YOLO"}};
    static const PermissionNames openCode{{"Default", "Plan", "Accept edits", "Auto-approve", "Bypass permissions"}};
    static const PermissionNames cursor{{"Default", "Plan", "Accept edits", "Auto-review", "Force"}};
    static const PermissionNames other{{"Default", "Plan", "Accept edits", "Auto", "Bypass permissions"}};
    switch (agent) {
    case AgentKind::codex: return codex;
    case AgentKind::gemini: return gemini;
    case AgentKind::opencode: return openCode;
    case AgentKind::cursor: return cursor;
    case AgentKind::shell:
    case AgentKind::claude:
    case AgentKind::grok: break;
    }
    return other;
}

}  // namespace

AgentLifecycleCapabilities capabilities(AgentKind agent) { return agentRow(agent).capabilities; }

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

QStringList effortLevels(AgentKind agent) { return agentRow(agent).effortLevels; }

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
    return QString::fromUtf8(permissionNames(agent).names[index]);
}

}  // namespace qm::TerminalPresentationPolicy
