#pragma once

#include <optional>

#include <QString>
#include <QStringList>

// The command-line half of this policy sits with the terminal launch code, which needs it.
#include "Terminal/Sessions/Launch/BackgroundComputerUsePolicy.h"

// The fixed decisions of background computer use: which agents may take a task, which
// applications they may never control, the daemon's session policy, the agent's task
// prompt and how its closing RESULT line is read. Pure; any thread.
namespace qm::BackgroundComputerUsePolicy {

inline constexpr int maximumApps = 6;

// The session policy for a background daemon over these applications, or none when no
// identifier is left after trimming and dropping case-insensitive repeats, or more than
// `maximumApps` are. `runtimeRoot` is the user's runtime folder the daemon's own folder
// lies in; screenshots may be written only in such a folder.
std::optional<QString> manifest(const QStringList& bundleIdentifiers, const std::optional<QString>& screenshotDirectory,
                                const QString& runtimeRoot);

}  // namespace qm::BackgroundComputerUsePolicy
