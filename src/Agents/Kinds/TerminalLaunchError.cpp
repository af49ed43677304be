#include "Agents/Kinds/TerminalLaunchError.h"

namespace qm {

QString describe(const TerminalLaunchError& error) {
    switch (error.kind()) {
    case TerminalLaunchError::Kind::executableUnavailable: {
        const QString name = displayName(error.agent());
        const QString program = executableName(error.agent()).value_or(name);
        // A toast shows no markup: the program's name stands in quotes.
        return name + QStringLiteral(" isn't installed, or \u201C") + program +
               QStringLiteral(
                   "\u201D isn't on your login shell's PATH. Install it, then try again. No terminal was created.");
    }
    case TerminalLaunchError::Kind::invalidDirectory:
        return QStringLiteral("The project folder \u201C") + error.folder() +
               QStringLiteral("\u201D doesn't exist or is not a folder. No terminal was created.");
    case TerminalLaunchError::Kind::cancelled:
        return QStringLiteral("Finding the agent's program was cancelled. No terminal was created.");
    }
    return {};
}

}  // namespace qm
