#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "Agents/Kinds/AgentKind.h"
#include "Agents/Kinds/AgentLifecycleCapabilities.h"
#include "Core/AppShell/TerminalPresentationMode.h"

// What each agent's program accepts, as its profile holds it, and the small rules
// built on that. Pure; any thread.
namespace qm::TerminalPresentationPolicy {

// The shell's row offers a new session only, with default permissions and no settings.
AgentLifecycleCapabilities capabilities(AgentKind agent);

// The reasoning-effort levels the agent offers, in menu order; empty when it takes
// no effort.
QStringList effortLevels(AgentKind agent);
// What the user sees for an effort level: "Default" for none or empty, "Extra high"
// for "xhigh", "Max" for "max", else the level with its first character upper-cased.
// Exact comparisons: "XHIGH" is shown as given.
QString effortDisplayName(const std::optional<QString>& effort);
// What the agent's own interface calls a permission mode raw value, whether or not
// the agent supports it; any other text comes back unchanged.
QString permissionDisplayName(AgentKind agent, const QString& mode);

// Which conversation a card opens to continue a saved one.
struct ResumeSelection {
    QString sessionMode;                     // a session-mode raw value
    std::optional<QString> sessionSelector;  // the conversation, for "exact" only
    bool operator==(const ResumeSelection&) const = default;
};

// "exact" with the identifier when there is one (untrimmed, so white space counts)
// and the agent can open one exact conversation; else "latest" when it can; else "new".
ResumeSelection resumeSelection(const std::optional<QString>& conversationID,
                                const AgentLifecycleCapabilities& capabilities);

// The presentations an agent offers, in order: the shell only `terminal`, every
// other agent `terminal` then `tui`.
QList<TerminalPresentationMode> availableModes(AgentKind agent);
// The requested mode when the agent offers it, else the agent's first mode.
TerminalPresentationMode resolvedMode(AgentKind agent, std::optional<TerminalPresentationMode> requested);

}  // namespace qm::TerminalPresentationPolicy
