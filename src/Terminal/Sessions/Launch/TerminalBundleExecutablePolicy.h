#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QUrl>

#include "Agents/Kinds/AgentKind.h"

// Finds the Codex program inside the Codex desktop application's bundle.
namespace qm::TerminalBundleExecutablePolicy {

// The path of "Contents/Resources/codex" inside the bundle, links resolved, when the
// agent is Codex, the bundle reports the Codex identifier, is a local ".app" folder,
// and the program stays inside it and is executable; otherwise nothing.
std::optional<QString> executablePath(AgentKind agent, const QUrl& bundleURL,
                                      const std::optional<QString>& reportedAppId,
                                      const std::function<bool(const QString&)>& isExecutable);

}  // namespace qm::TerminalBundleExecutablePolicy
