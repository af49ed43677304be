#include "Agents/Kinds/TerminalLaunchError.h"

namespace qm {

QString describe(const TerminalLaunchError& error) {
    switch (error.kind()) {
    case TerminalLaunchError::Kind::executableUnavailable: {
        const QString name = displayName(error.agent());
        const QString program = executableName(error.agent()).value_or(name);
        return name + QStringLiteral(" isn't installed or `") + program +
               QStringLiteral(
                   "` isn't available in your login-shell PATH. Install it, then try again. No terminal was created.");
    }
    case TerminalLaunchError::Kind::invalidDirectory:
        return QStringLiteral("The project folder `") + error.folder() +
               QStringLiteral("` doesn't exist or is not a directory. No terminal was created.");
    case TerminalLaunchError::Kind::cancelled:
        return QStringLiteral("Finding the agent's program was cancelled. No terminal was created.");
    }
    return {};
}

}  // namespace qm
