#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include "Agents/Kinds/AgentKind.h"
#include "Agents/Kinds/TerminalAgentLaunchConfiguration.h"
#include "Agents/Kinds/TerminalLaunchError.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Foundation/Runtime/Clock.h"
#include "Terminal/Sessions/TerminalManagerServices.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Terminal/Sessions/TerminalSessionNamingPolicy.h"

namespace qm {

// The one owner of every terminal card's session: creates sessions once the agent's
// program and the project folder are known to exist, names them, remembers their
// workspace, finds one from a spoken or typed reference, closes them, and keeps each
// card's short task title current. It also finds each agent's program through the
// user's login shell, else on the PATH the application inherited (and then runs the agent
// under that PATH). Main thread only.
class TerminalManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<TerminalSession*> sessionList READ sessionList NOTIFY sessionsChanged)

public:
    using TitleSummarizer =
        std::function<QCoro::Task<std::optional<QString>>(QString agentName, QString currentTitle, QString text)>;
    using ExecutableResult = std::expected<std::optional<QString>, TerminalLaunchError>;

    using InstalledApplication = TerminalManagerServices::InstalledApplication;
    using Services = TerminalManagerServices;
    // What the container installs once the owners of these answers exist; they are made
    // after this manager.
    struct Queries {
        TitleSummarizer taskTitleSummarizer;
        TitleSummarizer taskTitleFromScreenSummarizer;
        // When set, only sessions it answers true for can be found by reference.
        std::function<bool(const QUuid&)> sessionVisibility;
        // How many agents run outside terminal cards (native chats).
        std::function<int()> externalRunningAgentCount;
    };

    static constexpr double executableLookupTimeoutSeconds = 4;
    static constexpr qint64 executableLookupMaximumBytes = 16'000;
    static constexpr Nanoseconds screenTitleDelay = std::chrono::milliseconds(2500);
    static constexpr int screenTitleLines = 40;

    explicit TerminalManager(Clock& clock = Clock::system(), Services services = {}, QObject* parent = nullptr);
    ~TerminalManager() override;

    // --- Sessions -----------------------------------------------------------
    const QHash<QUuid, TerminalSession*>& sessions() const { return m_sessions; }
    QList<TerminalSession*> sessionList() const { return m_sessions.values(); }
    TerminalSession* session(const QUuid& id) const { return m_sessions.value(id); }
    // A session with that identifier whose child runs and has not exited.
    bool isSessionAlive(const QUuid& id) const;

    // Registers a new session. The agent's program (from prepareExecutable) must be an
    // executable file; the folder, "~" expanded, must be a directory. The program is
    // checked first, and nothing is registered when a check fails.
    std::expected<TerminalSession*, TerminalLaunchError> createPreparedSession(
        AgentKind agent, const std::optional<QString>& executablePath, const std::optional<QString>& directory,
        const std::optional<QString>& title, TerminalAgentLaunchConfiguration launchConfiguration, bool startsProcess);

    // Stops the session and forgets it and its workspace; an unknown id changes nothing.
    void close(const QUuid& id);
    // Stops every session and forgets them all. Title requests in flight run on.
    void terminateAll();

    // The one visible session a reference names, or none.
    TerminalSession* findSession(const QString& reference) const;

    // --- Workspace attribution ---------------------------------------------------
    void setWorkspaceID(const QUuid& sessionID, const QUuid& workspaceID);
    std::optional<QUuid> workspaceID(const QUuid& sessionID) const;
    QList<QUuid> sessionIDs(const QUuid& workspaceID) const;
    void forgetWorkspaceAttribution(const QUuid& workspaceID);

    // --- Agent programs -------------------------------------------------------------
    // The absolute path of the agent's program, or none for the plain shell.
    QCoro::Task<ExecutableResult> prepareExecutable(AgentKind agent, EffectCancellationTokenPtr cancellationToken = {});
    // As prepareExecutable, forgetting the cached path first (after an install or update).
    QCoro::Task<ExecutableResult> reresolveExecutable(AgentKind agent,
                                                      EffectCancellationTokenPtr cancellationToken = {});
    // The PATH a program `prepareExecutable` answered runs under: the one the application
    // inherited when only that one found it; none when the login shell's did.
    std::optional<QString> searchPathFor(const QString& program) const;
    // Only names of letters, digits, ".", "_", "+" and "-" are looked up: the lookup is shell
    // text, and no quoting should be all that keeps a name from changing what it runs.
    static bool isLookupSafeProgramName(const QString& name);

    // --- Task titles ------------------------------------------------------------------
    // Asks for a title from the prompt just submitted; a newer request for the same
    // session cancels the older one.
    void refreshTaskSummary(TerminalSession* session, const QString& submittedPrompt);
    // Asks for a title from the screen, a moment after a run the agent started on its own.
    void refreshTaskSummaryFromTerminal(TerminalSession* session);

    // --- Installed by the container ------------------------------------------------
    void setQueries(Queries queries);
    // What sessions made from now on get; the clock stays as given.
    const TerminalSession::Services& sessionServices() const { return m_sessionServices; }
    void setSessionServices(TerminalSession::Services services);
    const QString& homeDirectory() const { return m_homeDirectory; }
    void setHomeDirectory(QString directory);

Q_SIGNALS:
    void sessionsChanged();
    // A new session, once it can be found by its id.
    void sessionCreated(qm::TerminalSession* session);
    // The session relaunched its agent, or parked it for its chat.
    void sessionRelaunched(qm::TerminalSession* session);

private:
    QCoro::Task<ExecutableResult> resolveExecutable(AgentKind agent, EffectCancellationTokenPtr cancellationToken);
    std::optional<QString> fallbackExecutable(AgentKind agent, const QString& name) const;
    // The program on the PATH the application inherited; none when none is there.
    std::optional<QString> inheritedPathExecutable(const QString& name) const;
    void startTitleTask(TerminalSession* session, const TitleSummarizer& summarizer, QString text, bool fromScreen);
    void removeSession(const QUuid& id);

    static QCoro::Task<> runTitleTask(QPointer<TerminalManager> manager, QPointer<TerminalSession> session,
                                      QUuid sessionID, std::shared_ptr<std::stop_source> stop,
                                      TitleSummarizer summarizer, QString agentName, QString currentTitle, QString text,
                                      bool fromScreen, Clock* clock);

    Clock& m_clock;
    TerminalSession::Services m_sessionServices;
    QString m_homeDirectory;
    std::function<std::optional<InstalledApplication>(const QString& appId)> m_installedApplicationLookup;
    Queries m_queries;
    QHash<QUuid, TerminalSession*> m_sessions;
    // The sessions' titles, made afresh after one is renamed or goes, so that a burst of
    // new cards does not gather every title for each.
    std::optional<TerminalSessionNamingPolicy::UsedTitles> m_usedTitles;
    QHash<QUuid, std::shared_ptr<std::stop_source>> m_taskTitleTasks;
    QHash<QUuid, QUuid> m_sessionWorkspaceIDs;
    QHash<AgentKind, QString> m_resolvedExecutables;
    // Programs found only on the inherited PATH.
    QSet<QString> m_inheritedPathPrograms;
};

}  // namespace qm
