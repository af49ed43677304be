#pragma once

#include <expected>
#include <optional>

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "Terminal/Sessions/AgentConversationService.h"
#include "Terminal/Sessions/Launch/AgentKind.h"
#include "Terminal/Sessions/Launch/TerminalAgentLaunchConfiguration.h"

namespace qm {

// How one session's child starts: its environment, the zsh command line that
// runs the agent (a saved conversation unarchived first where the agent needs
// it) or the plain login shell, and the shell's startup wrapper folder, which the
// launcher owns from the shell's start until it is removed. Main thread only.
class TerminalChildLauncher {
public:
    struct Settings {
        // The application's own environment, the base of every child's.
        QProcessEnvironment environment;
        QString homeDirectory;
        // Where the shell's startup wrapper folder is made.
        QString temporaryDirectory;
        AgentConversationService conversations;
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
    ~TerminalChildLauncher();
    TerminalChildLauncher(const TerminalChildLauncher&) = delete;
    TerminalChildLauncher& operator=(const TerminalChildLauncher&) = delete;

    // The child's environment built from the application's.
    static QProcessEnvironment childEnvironment(const QProcessEnvironment& application);

    // `directory` is the child's working folder, where a latest resume looks.
    AgentPlan planAgent(const TerminalAgentLaunchConfiguration& configuration, const QString& directory) const;
    std::expected<Command, Failure> agentCommand(const AgentPlan& plan, const QString& title) const;
    // Creates the shell's startup wrapper folder, kept until removeShellStartupWrapper.
    std::expected<Command, Failure> shellCommand();
    void removeShellStartupWrapper();
    const std::optional<QString>& shellStartupDirectory() const { return m_shellStartupDirectory; }

private:
    const AgentKind m_agent;
    const std::optional<QString> m_executablePath;
    const QString m_shellReadinessToken;
    const Settings m_settings;
    std::optional<QString> m_shellStartupDirectory;
};

}  // namespace qm
