#include "Terminal/Sessions/Launch/TerminalChildLauncher.h"

#include <QDir>
#include <QUuid>

#include "Agents/Kinds/AgentProfile.h"
#include "Foundation/Text/ShellQuote.h"
#include "Terminal/Sessions/Launch/ShellStartupWrapper.h"
#include "Terminal/Sessions/Launch/TerminalLaunchLog.h"

namespace qm {
namespace {

// The canonical hyphenated form only, in either letter case.
bool isUuidText(const QString& text) { return text.size() == 36 && !QUuid::fromString(text).isNull(); }

}  // namespace

TerminalChildLauncher::TerminalChildLauncher(AgentKind agent, std::optional<QString> executablePath,
                                             QString shellReadinessToken, Settings settings)
    : m_agent(agent),
      m_executablePath(std::move(executablePath)),
      m_shellReadinessToken(std::move(shellReadinessToken)),
      m_settings(std::move(settings)) {}

QProcessEnvironment TerminalChildLauncher::childEnvironment(const QProcessEnvironment& application) {
    QProcessEnvironment environment = application;
    environment.insert(QStringLiteral("TERM"), QStringLiteral("xterm-256color"));
    environment.insert(QStringLiteral("COLORTERM"), QStringLiteral("truecolor"));
    environment.insert(QStringLiteral("LC_TERMINAL"), QStringLiteral("Quillmere"));
    // An agent started from inside another agent's session must not take it
    // for its own parent.
    for (const QString& key : environment.keys()) {
        const bool agentSession = key == QStringLiteral("CLAUDECODE") ||
                                  key.startsWith(QStringLiteral("CLAUDE_CODE_")) ||
                                  (key.startsWith(QStringLiteral("CODEX_")) && key != QStringLiteral("CODEX_HOME"));
        if (agentSession) environment.remove(key);
    }
    environment.insert(QStringLiteral("AGENT_CLI_HIDE_HEADER"), QStringLiteral("false"));
    return environment;
}

TerminalChildLauncher::AgentPlan TerminalChildLauncher::planAgent(const TerminalAgentLaunchConfiguration& configuration,
                                                                  const QString& directory) const {
    AgentPlan plan{configuration, false, {}, {}};
    if (configuration.sessionMode == TerminalAgentLaunchConfiguration::SessionMode::latest &&
        agentProfile(m_agent).conversation.latestNeedsSavedConversation && m_settings.conversations.holdsConversation &&
        !m_settings.conversations.holdsConversation(m_agent, directory, m_settings.homeDirectory)) {
        qCInfo(lcTerminalLaunch, "%s has no conversation to continue in %s; starting a new chat",
               qUtf8Printable(displayName(m_agent)), qUtf8Printable(directory));
        plan.configuration = configuration.startingNewConversation(m_agent);
        plan.startsNewConversation = true;
        plan.notice = displayName(m_agent) + QStringLiteral(
                                                 " had no conversation to continue in this folder, so a new "
                                                 "one was started.");
        return plan;
    }
    const auto& selector = configuration.sessionSelector;
    // Only a conversation id can name a saved conversation; a title or index the agent resolves itself.
    if (configuration.sessionMode != TerminalAgentLaunchConfiguration::SessionMode::exact || !selector ||
        !isUuidText(*selector))
        return plan;
    // A card whose agent never saved a turn under its id has nothing to resume: the agent
    // would exit refusing it at every start. It starts the chat under that same id instead.
    if (m_settings.conversations.wroteConversation &&
        !m_settings.conversations.wroteConversation(m_agent, *selector, directory, m_settings.homeDirectory)) {
        qCInfo(lcTerminalLaunch, "%s conversation %s was never written; starting it as a new chat",
               qUtf8Printable(displayName(m_agent)), qUtf8Printable(*selector));
        plan.configuration = configuration.startingNewConversation(m_agent);
        if (plan.configuration.newSessionID) plan.configuration.newSessionID = selector;
        plan.startsNewConversation = true;
        return plan;
    }
    const char* unarchive = agentProfile(m_agent).conversation.unarchiveSubcommand;
    if (!unarchive || !m_settings.conversations.savedState) return plan;
    using SavedState = AgentConversationService::SavedState;
    switch (m_settings.conversations.savedState(m_agent, *selector, m_settings.homeDirectory)) {
    case SavedState::present: break;
    case SavedState::archived:
        qCInfo(lcTerminalLaunch, "%s conversation %s is archived; unarchiving before resume",
               qUtf8Printable(displayName(m_agent)), qUtf8Printable(*selector));
        if (m_executablePath) {
            // A path the shell cannot be given fails the launch command itself.
            const auto program = ShellQuote::word(*m_executablePath);
            const auto conversation = ShellQuote::word(*selector);
            if (program && conversation) {
                plan.prelude = *program + QLatin1Char(' ') + QString::fromLatin1(unarchive) + QLatin1Char(' ') +
                               *conversation + QStringLiteral(" </dev/null >/dev/null 2>&1; ");
            }
        }
        break;
    case SavedState::missing:
        qCInfo(lcTerminalLaunch, "%s conversation %s is not saved; starting a new chat",
               qUtf8Printable(displayName(m_agent)), qUtf8Printable(*selector));
        plan.configuration = configuration.startingNewConversation(m_agent);
        plan.startsNewConversation = true;
        break;
    }
    return plan;
}

std::expected<TerminalChildLauncher::Command, TerminalChildLauncher::Failure> TerminalChildLauncher::agentCommand(
    const AgentPlan& plan, const QString& title) const {
    if (!m_executablePath) return std::unexpected(Failure{});
    const auto command = plan.configuration.launchCommand(m_agent, *m_executablePath, title);
    if (!command)
        return std::unexpected(
            Failure{QStringLiteral("Agent couldn't start with that configuration"), describe(command.error())});
    if (!*command) return std::unexpected(Failure{});
    QProcessEnvironment environment = childEnvironment(m_settings.environment);
    // An interactive zsh on a terminal that finds no startup file of the user's runs zsh's
    // new-user set-up, which takes the terminal and never starts the agent: it starts
    // from a folder with a file that hands the user's startup folder back.
    if (m_settings.loginShell.kind == LoginShellKind::zsh && m_settings.startupWrapper) {
        const auto folder = m_settings.startupWrapper->commandFolder(m_settings.temporaryDirectory);
        if (!folder) {
            return std::unexpected(Failure{
                QStringLiteral("Agent couldn't start safely"),
                QStringLiteral("Quillmere couldn't prepare the shell's start-up: ") + describe(folder.error())});
        }
        if (environment.contains(QStringLiteral("ZDOTDIR")))
            environment.insert(ShellStartupWrapper::userZDOTDIRVariable, environment.value(QStringLiteral("ZDOTDIR")));
        else
            environment.remove(ShellStartupWrapper::userZDOTDIRVariable);
        environment.insert(QStringLiteral("ZDOTDIR"), *folder);
    }
    return Command{m_settings.loginShell.path,
                   m_settings.loginShell.scriptArguments(LoginShell::withSearchPath(
                       plan.prelude + QStringLiteral("exec ") + **command, m_settings.searchPath)),
                   std::move(environment)};
}

std::expected<TerminalChildLauncher::Command, TerminalChildLauncher::Failure> TerminalChildLauncher::shellCommand()
    const {
    QProcessEnvironment environment = childEnvironment(m_settings.environment);
    const LoginShell& shell = m_settings.loginShell;
    // A shell whose startup we cannot guard runs as it is; it never reports a prompt.
    if (shell.kind == LoginShellKind::posix || !m_settings.startupWrapper)
        return Command{shell.path, {QStringLiteral("-l")}, std::move(environment)};

    const auto wrapper = m_settings.startupWrapper->folder(shell.kind, m_settings.temporaryDirectory);
    if (!wrapper) {
        return std::unexpected(
            Failure{QStringLiteral("Terminal couldn't start safely"),
                    QStringLiteral("Quillmere couldn't install its shell prompt guard: ") + describe(wrapper.error())});
    }
    environment.insert(ShellStartupWrapper::tokenVariable, m_shellReadinessToken);
    if (shell.kind == LoginShellKind::bash) {
        const QString file = QDir(*wrapper).filePath(ShellStartupWrapper::startupFileNames(shell.kind).constFirst());
        return Command{shell.path, {QStringLiteral("--rcfile"), file, QStringLiteral("-i")}, std::move(environment)};
    }
    environment.insert(ShellStartupWrapper::userZDOTDIRVariable,
                       environment.value(QStringLiteral("ZDOTDIR"), m_settings.homeDirectory));
    environment.insert(QStringLiteral("ZDOTDIR"), *wrapper);
    return Command{shell.path, {QStringLiteral("-il")}, std::move(environment)};
}

}  // namespace qm
