#pragma once

#include <expected>
#include <memory>
#include <optional>

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "Agents/Catalog/AgentConversationService.h"
#include "Agents/Kinds/AgentKind.h"
#include "Agents/Kinds/TerminalAgentLaunchConfiguration.h"
#include "Core/Execution/LoginShell.h"

namespace qm {

class ShellStartupWrapper;

// How one session's child starts: its environment, the login shell's command line
// that runs the agent (a saved conversation unarchived first where the agent needs
// it; a zsh from the wrapper's command folder), or the plain login shell started
// through the run's shared startup wrapper.
// Main thread only.
class TerminalChildLauncher {
public:
    struct Settings {
        // The application's own environment, the base of every child's.
        QProcessEnvironment environment;
        QString homeDirectory;
        // Where the shell's startup wrapper folder is made.
        QString temporaryDirectory;
        AgentConversationService conversations;
        LoginShell loginShell;
        // Shared by every card of the run; none starts shells without their prompt guard
        // and agents' zsh without its command folder.
        std::shared_ptr<ShellStartupWrapper> startupWrapper;
        // The PATH the agent runs under, when its program was found on that one and not on
        // the login shell's.
        std::optional<QString> searchPath;
    };

    // What to run on the child's terminal.
    struct Command {
        QString executable;
        QStringList arguments;
        QProcessEnvironment environment;
    };

    // Why nothing started; an empty title shows the user nothing.
    struct Failure {
        QString title;
        QString message;
    };

    // An agent's launch once its saved conversation was checked.
    struct AgentPlan {
        // The settings to start with: a new conversation when the saved one is gone.
        TerminalAgentLaunchConfiguration configuration;
        bool startsNewConversation = false;
        // What the user is told about a new conversation started in place of the one
        // asked for; empty for nothing to tell.
        QString notice;
        // Run before the agent: the unarchiving of the conversation it resumes.
        QString prelude;
    };

    TerminalChildLauncher(AgentKind agent, std::optional<QString> executablePath, QString shellReadinessToken,
                          Settings settings);
    TerminalChildLauncher(const TerminalChildLauncher&) = delete;
    TerminalChildLauncher& operator=(const TerminalChildLauncher&) = delete;

    // The child's environment built from the application's.
    static QProcessEnvironment childEnvironment(const QProcessEnvironment& application);

    // `directory` is the child's working folder, where a latest resume looks.
    AgentPlan planAgent(const TerminalAgentLaunchConfiguration& configuration, const QString& directory) const;
    std::expected<Command, Failure> agentCommand(const AgentPlan& plan, const QString& title) const;
    // The plain login shell, its startup guarded where the shell allows.
    std::expected<Command, Failure> shellCommand() const;
    // Whether the plain shell announces a line typed at its prompt (bash cannot).
    bool shellAnnouncesDrafts() const { return m_settings.loginShell.kind == LoginShellKind::zsh; }

private:
    const AgentKind m_agent;
    const std::optional<QString> m_executablePath;
    const QString m_shellReadinessToken;
    const Settings m_settings;
};

}  // namespace qm
