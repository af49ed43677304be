#pragma once

#include <optional>

#include <QString>
#include <QStringList>
#include <QtContainerFwd>

#include "Agents/Kinds/AgentKind.h"

// The fixed decisions of background computer use: which agents may take a task, which
// applications they may never control, the daemon's session policy, the agent's task
// prompt and how its closing RESULT line is read. Pure; any thread.
namespace qm::BackgroundComputerUsePolicy {

inline constexpr int maximumApps = 6;

// Raw values of the agents that may take a background task: "claude", "codex".
const QSet<QString>& eligibleAgentIDs();
bool isEligible(AgentKind agent);

// Lower-case identifiers of applications never controlled in the background (terminals,
// keyrings and password managers, system settings): the desktop ids that computer
// control protects.
const QSet<QString>& deniedAppIds();
// Normalised names of the same applications, and of this one.
const QSet<QString>& deniedAppNames();

// The session policy for a background daemon over these applications, or none when no
// identifier is left after trimming and dropping case-insensitive repeats, or more than
// `maximumApps` are. `runtimeRoot` is the user's runtime folder the daemon's own folder
// lies in; screenshots may be written only in such a folder.
std::optional<QString> manifest(const QStringList& appIds, const std::optional<QString>& screenshotDirectory,
                                const QString& runtimeRoot);

// Whether that application may not be controlled in the background: this application
// itself (when its identifier is known, also any "com.quillmere." identifier), any
// denied identifier in any letter case, and any protected Linux application (by desktop
// id, with or without ".desktop", or by the "TerminalEmulator" category).
bool deniesTarget(const QString& appId, const std::optional<QString>& hostAppId,
                  const QStringList& desktopCategories = {});

// The first of these names, exactly as given, that names a denied application.
std::optional<QString> deniedAppName(const QStringList& names);
// Folded for case and diacritics, reduced to words of letters and digits joined by
// single spaces, without a trailing " app".
QString normalizedAppName(const QString& name);

// The agent's first prompt; `apps` are labels such as "Files (pid 4242)".
QString taskPrompt(const QString& goal, const QStringList& apps);

// "done" or "blocked" from the last RESULT line of a terminal's text; none when the
// last such line says neither or there is none.
std::optional<QString> reportedResult(const QString& terminalTail);

// "A", "A and B", "A, B and C"; "your apps" for none.
QString spokenList(const QStringList& names);

}  // namespace qm::BackgroundComputerUsePolicy
