#include "Terminal/Sessions/TerminalManager.h"

#include <algorithm>
#include <utility>

#include <QDir>
#include <QFile>
#include <QTextBoundaryFinder>

#include <sys/stat.h>
#include <unistd.h>

#include "Agents/Kinds/TerminalPresentationPolicy.h"
#include "Core/Execution/BoundedProcessRunner.h"
#include "Foundation/Runtime/Logging.h"
#include "Terminal/Sessions/Launch/ShellStartupWrapper.h"
#include "Terminal/Sessions/Launch/TerminalBundleExecutablePolicy.h"
#include "Terminal/Sessions/TerminalSessionNamingPolicy.h"
#include "Terminal/Sessions/TerminalSessionReferencePolicy.h"
#include "Terminal/Tasks/AgentTaskTitlePolicy.h"

QM_LOGGING_CATEGORY(lcTerminalManager, "terminal-manager")

namespace qm {
namespace {

constexpr int kMinimumPromptCharacters = 3;
constexpr int kMinimumScreenCharacters = 12;

// A regular file (links followed) that this process may execute. A path with a NUL
// would name some other file once passed to the system, so it names none.
bool isExecutableFile(const QString& path) {
    if (path.isEmpty() || path.contains(QChar(0))) return false;
    const QByteArray native = QFile::encodeName(path);
    struct stat status {};
    if (::stat(native.constData(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    return ::access(native.constData(), X_OK) == 0;
}

bool isDirectory(const QString& path) {
    if (path.isEmpty() || path.contains(QChar(0))) return false;
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

QString shellQuoted(const QString& word) {
    QString quoted = word;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

int characterCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

QString expandingTilde(const QString& path, const QString& home) {
    if (path == QStringLiteral("~")) return home;
    if (path.startsWith(QStringLiteral("~/"))) return home + path.mid(1);
    return path;
}

// The login shell's answer, or none when the run cannot be trusted to have
// answered cleanly. Only lines that begin with this run's marker count (startup
// files may print anything), and the last one wins.
std::optional<QString> shellAnswer(const BoundedProcessRunner::Result& result, const QString& marker) {
    if (result.launchError || result.timedOut || result.terminationStatus != 0) return std::nullopt;
    if (!result.descendantInspectionComplete || result.survivingDescendantsWereTerminated ||
        result.outputReadersWereForceClosed)
        return std::nullopt;
    std::optional<QString> answer;
    for (const QString& line : result.standardOutput.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(marker)) answer = trimmed.mid(marker.size());
    }
    return answer;
}

}  // namespace

TerminalManager::TerminalManager(Clock& clock, Services services, QObject* parent)
    : QObject(parent),
      m_clock(clock),
      m_sessionServices(std::move(services.session)),
      m_homeDirectory(std::move(services.homeDirectory)),
      m_installedApplicationLookup(std::move(services.installedApplicationLookup)) {
    m_sessionServices.clock = &clock;
}

void TerminalManager::setQueries(Queries queries) { m_queries = std::move(queries); }

void TerminalManager::setSessionServices(TerminalSession::Services services) {
    m_sessionServices = std::move(services);
}

void TerminalManager::setHomeDirectory(QString directory) { m_homeDirectory = std::move(directory); }

TerminalManager::~TerminalManager() {
    // Sessions are children and go with the manager; nothing may write into them now.
    for (const auto& stop : std::as_const(m_taskTitleTasks)) stop->request_stop();
    for (TerminalSession* each : std::as_const(m_sessions)) disconnect(each, &QObject::destroyed, this, nullptr);
}

bool TerminalManager::isSessionAlive(const QUuid& id) const {
    const TerminalSession* found = session(id);
    return found != nullptr && found->isRunning() && found->runtimeState() != TerminalRuntimeState::exited;
}

std::expected<TerminalSession*, TerminalLaunchError> TerminalManager::createPreparedSession(
    AgentKind agent, const std::optional<QString>& executablePath, const std::optional<QString>& directory,
    const std::optional<QString>& title, TerminalAgentLaunchConfiguration launchConfiguration, bool startsProcess) {
    if (agent != AgentKind::shell) {
        // A relative path would be looked up again from the project folder when the
        // agent starts: a different file from the one checked here.
        if (!executablePath || !QDir::isAbsolutePath(*executablePath) || !isExecutableFile(*executablePath))
            return std::unexpected(TerminalLaunchError::executableUnavailable(agent));
    }

    std::optional<QString> expandedDirectory;
    if (directory) {
        const QString expanded = expandingTilde(*directory, m_homeDirectory);
        if (!isDirectory(expanded)) return std::unexpected(TerminalLaunchError::invalidDirectory(*directory));
        expandedDirectory = expanded;
    }

    if (!m_usedTitles) {
        m_usedTitles.emplace();
        for (const TerminalSession* existing : std::as_const(m_sessions)) m_usedTitles->add(existing->title());
    }
    const QString uniqueTitle = TerminalSessionNamingPolicy::title(title, *m_usedTitles);

    using SessionMode = TerminalAgentLaunchConfiguration::SessionMode;
    if (agent != AgentKind::shell && launchConfiguration.sessionMode == SessionMode::new_ &&
        !launchConfiguration.newSessionID && TerminalPresentationPolicy::capabilities(agent).supportsNewSessionID) {
        // Known in advance, so a restored card resumes this very conversation.
        launchConfiguration.newSessionID = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    }

    TerminalSession::Services services = m_sessionServices;
    if (agent != AgentKind::shell) services.agentSearchPath = searchPathFor(*executablePath);
    auto* created = new TerminalSession(
        QUuid::createUuid(), agent, agent == AgentKind::shell ? std::nullopt : executablePath, expandedDirectory,
        uniqueTitle, std::move(launchConfiguration), startsProcess, std::move(services), this);
    connect(created, &TerminalSession::relaunched, this, [this, created] { Q_EMIT sessionRelaunched(created); });
    connect(created, &TerminalSession::titleChanged, this, [this] { m_usedTitles.reset(); });
    // A session destroyed by anyone else leaves no dangling entry behind.
    connect(created, &QObject::destroyed, this, [this, id = created->id] { removeSession(id); });

    m_sessions.insert(created->id, created);
    Q_EMIT sessionsChanged();
    qCInfo(lcTerminalManager, "event=session_created agent=%s", qUtf8Printable(rawValue(agent)));
    Q_EMIT sessionCreated(created);
    return created;
}

void TerminalManager::removeSession(const QUuid& id) {
    m_sessionWorkspaceIDs.remove(id);
    if (m_sessions.remove(id) == 0) return;
    m_usedTitles.reset();
    Q_EMIT sessionsChanged();
}

void TerminalManager::close(const QUuid& id) {
    TerminalSession* closing = m_sessions.value(id);
    if (closing == nullptr) return;
    closing->terminate();
    disconnect(closing, &QObject::destroyed, this, nullptr);
    removeSession(id);
    closing->deleteLater();
}

void TerminalManager::terminateAll() {
    const QList<TerminalSession*> all = m_sessions.values();
    for (TerminalSession* each : all) each->terminate();
    for (TerminalSession* each : all) {
        disconnect(each, &QObject::destroyed, this, nullptr);
        each->deleteLater();
    }
    m_sessions.clear();
    m_usedTitles.reset();
    m_sessionWorkspaceIDs.clear();
    if (m_sessionServices.shellStartupWrapper) m_sessionServices.shellStartupWrapper->removeFolders();
    if (!all.isEmpty()) Q_EMIT sessionsChanged();
}

TerminalSession* TerminalManager::findSession(const QString& reference) const {
    QList<TerminalSession*> visible;
    for (TerminalSession* each : std::as_const(m_sessions))
        if (!m_queries.sessionVisibility || m_queries.sessionVisibility(each->id)) visible.append(each);
    std::stable_sort(visible.begin(), visible.end(),
                     [](const TerminalSession* a, const TerminalSession* b) { return a->createdSeq > b->createdSeq; });

    QList<TerminalSessionReferenceCandidate> candidates;
    candidates.reserve(visible.size());
    for (const TerminalSession* each : std::as_const(visible))
        candidates.append({each->id, each->title(), each->agent, displayName(each->agent)});

    const auto id = TerminalSessionReferencePolicy::resolvedID(reference, candidates);
    return id ? m_sessions.value(*id) : nullptr;
}

void TerminalManager::setWorkspaceID(const QUuid& sessionID, const QUuid& workspaceID) {
    m_sessionWorkspaceIDs.insert(sessionID, workspaceID);
}

std::optional<QUuid> TerminalManager::workspaceID(const QUuid& sessionID) const {
    const auto found = m_sessionWorkspaceIDs.constFind(sessionID);
    if (found == m_sessionWorkspaceIDs.constEnd()) return std::nullopt;
    return *found;
}

QList<QUuid> TerminalManager::sessionIDs(const QUuid& workspaceID) const {
    QList<QUuid> ids;
    for (auto it = m_sessionWorkspaceIDs.constBegin(); it != m_sessionWorkspaceIDs.constEnd(); ++it)
        if (it.value() == workspaceID && m_sessions.contains(it.key())) ids.append(it.key());
    return ids;
}

void TerminalManager::forgetWorkspaceAttribution(const QUuid& workspaceID) {
    m_sessionWorkspaceIDs.removeIf([&](const auto& entry) { return entry.value() == workspaceID; });
}

QCoro::Task<TerminalManager::ExecutableResult> TerminalManager::prepareExecutable(
    AgentKind agent, EffectCancellationTokenPtr cancellationToken) {
    auto resolving = resolveExecutable(agent, std::move(cancellationToken));
    co_return co_await resolving;
}

bool TerminalManager::isLookupSafeProgramName(const QString& name) {
    if (name.isEmpty()) return false;
    return std::all_of(name.cbegin(), name.cend(), [](QChar c) {
        const char16_t unit = c.unicode();
        return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') || (unit >= u'0' && unit <= u'9') ||
               unit == u'.' || unit == u'_' || unit == u'+' || unit == u'-';
    });
}

QCoro::Task<TerminalManager::ExecutableResult> TerminalManager::reresolveExecutable(
    AgentKind agent, EffectCancellationTokenPtr cancellationToken) {
    m_resolvedExecutables.remove(agent);
    auto resolving = resolveExecutable(agent, std::move(cancellationToken));
    co_return co_await resolving;
}

QCoro::Task<TerminalManager::ExecutableResult> TerminalManager::resolveExecutable(
    AgentKind agent, EffectCancellationTokenPtr cancellationToken) {
    if (cancellationToken && cancellationToken->isCancelled())
        co_return std::unexpected(TerminalLaunchError::cancelled());
    const std::optional<QString> name = executableName(agent);
    if (!name) co_return std::optional<QString>();
    if (!isLookupSafeProgramName(*name)) {
        qCWarning(lcTerminalManager, "event=program_name_refused agent=%s", qUtf8Printable(rawValue(agent)));
        co_return std::unexpected(TerminalLaunchError::executableUnavailable(agent));
    }

    const QString cached = m_resolvedExecutables.value(agent);
    if (isExecutableFile(cached)) co_return std::optional<QString>(cached);

    const QString marker = QStringLiteral("__QUIL_PATH_") +
                           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().remove(QLatin1Char('-')) +
                           QStringLiteral("__");
    // Programs only, never aliases, functions or built-ins. The name is quoted and the
    // answer printed raw, so neither can change what the shell runs.
    const LoginShell& shell = m_sessionServices.loginShell;
    const QString script = shell.programLookupScript(shellQuoted(*name), marker);

    QPointer<TerminalManager> self(this);
    auto running =
        BoundedProcessRunner::run(shell.path, shell.scriptArguments(script), executableLookupTimeoutSeconds,
                                  executableLookupMaximumBytes, std::nullopt, {}, std::nullopt, cancellationToken);
    const BoundedProcessRunner::Result result = co_await running;
    if (result.cancelled || (cancellationToken && cancellationToken->isCancelled()) || !self)
        co_return std::unexpected(TerminalLaunchError::cancelled());

    // A relative PATH entry would make the answer depend on the folder the agent
    // later starts in, so only absolute paths are taken.
    if (const auto answer = shellAnswer(result, marker);
        answer && QDir::isAbsolutePath(*answer) && isExecutableFile(*answer)) {
        m_resolvedExecutables.insert(agent, *answer);
        m_inheritedPathPrograms.remove(*answer);
        co_return std::optional<QString>(*answer);
    }
    const QString status =
        result.terminationStatus ? QString::number(*result.terminationStatus) : QStringLiteral("none");
    qCInfo(lcTerminalManager, "event=login_shell_lookup_unusable agent=%s status=%s timed_out=%s",
           qUtf8Printable(rawValue(agent)), qUtf8Printable(status), result.timedOut ? "true" : "false");

    // A login shell whose startup files reset PATH (Debian's /etc/profile does) misses what
    // the terminal the application was started from had on its PATH.
    if (const auto inherited = inheritedPathExecutable(*name)) {
        qCInfo(lcTerminalManager, "event=inherited_path_lookup_found agent=%s", qUtf8Printable(rawValue(agent)));
        m_resolvedExecutables.insert(agent, *inherited);
        m_inheritedPathPrograms.insert(*inherited);
        co_return inherited;
    }

    if (const auto fallback = fallbackExecutable(agent, *name)) {
        m_resolvedExecutables.insert(agent, *fallback);
        co_return fallback;
    }
    co_return std::unexpected(TerminalLaunchError::executableUnavailable(agent));
}

std::optional<QString> TerminalManager::inheritedPathExecutable(const QString& name) const {
    const QString path = m_sessionServices.environment.value(QStringLiteral("PATH"));
    for (const QString& folder : path.split(u':', Qt::SkipEmptyParts)) {
        // As the login shell's answer: only absolute folders.
        if (!QDir::isAbsolutePath(folder)) continue;
        const QString candidate = QDir::cleanPath(folder + u'/' + name);
        if (isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<QString> TerminalManager::searchPathFor(const QString& program) const {
    if (!m_inheritedPathPrograms.contains(program)) return std::nullopt;
    return m_sessionServices.environment.value(QStringLiteral("PATH"));
}

std::optional<QString> TerminalManager::fallbackExecutable(AgentKind agent, const QString& name) const {
    const QString local = QDir::cleanPath(m_homeDirectory + QStringLiteral("/.local/bin/") + name);
    if (QDir::isAbsolutePath(local) && isExecutableFile(local)) return local;

    if (agent != AgentKind::codex || !m_installedApplicationLookup) return std::nullopt;
    const auto application = m_installedApplicationLookup(QStringLiteral("com.openai.codex"));
    if (!application) return std::nullopt;
    return TerminalBundleExecutablePolicy::executablePath(agent, application->bundleURL, application->reportedAppId,
                                                          isExecutableFile);
}

void TerminalManager::refreshTaskSummary(TerminalSession* session, const QString& submittedPrompt) {
    if (!m_queries.taskTitleSummarizer || session == nullptr) return;
    const QString prompt = submittedPrompt.trimmed();
    if (characterCount(prompt) < kMinimumPromptCharacters) return;
    startTitleTask(session, m_queries.taskTitleSummarizer, prompt, false);
}

void TerminalManager::refreshTaskSummaryFromTerminal(TerminalSession* session) {
    if (!m_queries.taskTitleFromScreenSummarizer || session == nullptr) return;
    startTitleTask(session, m_queries.taskTitleFromScreenSummarizer, QString(), true);
}

void TerminalManager::startTitleTask(TerminalSession* session, const TitleSummarizer& summarizer, QString text,
                                     bool fromScreen) {
    const QString currentTitle = session->taskSummary().isEmpty() ? session->title() : session->taskSummary();
    if (const auto previous = m_taskTitleTasks.value(session->id)) previous->request_stop();
    auto stop = std::make_shared<std::stop_source>();
    m_taskTitleTasks.insert(session->id, stop);
    // Fire and forget: the task ends on its own and clears its entry.
    runTitleTask(QPointer<TerminalManager>(this), QPointer<TerminalSession>(session), session->id, stop, summarizer,
                 displayName(session->agent), currentTitle, std::move(text), fromScreen, &m_clock);
}

QCoro::Task<> TerminalManager::runTitleTask(QPointer<TerminalManager> manager, QPointer<TerminalSession> session,
                                            QUuid sessionID, std::shared_ptr<std::stop_source> stop,
                                            TitleSummarizer summarizer, QString agentName, QString currentTitle,
                                            QString text, bool fromScreen, Clock* clock) {
    // Only the newest request of a session clears the entry; an older one was replaced.
    const auto finish = [&] {
        if (manager && manager->m_taskTitleTasks.value(sessionID) == stop) manager->m_taskTitleTasks.remove(sessionID);
    };

    if (fromScreen) {
        auto sleeping = clock->sleep(screenTitleDelay, stop->get_token());
        co_await sleeping;
        if (stop->stop_requested()) co_return;
        if (!session || !session->isRunning()) {
            finish();
            co_return;
        }
        text = session->visibleOutput(screenTitleLines);
        if (characterCount(text.trimmed()) < kMinimumScreenCharacters) {
            finish();
            co_return;
        }
    }

    std::optional<QString> answer;
    try {
        auto summarizing = summarizer(agentName, currentTitle, text);
        answer = co_await summarizing;
    } catch (...) {
        // A summariser that fails leaves the title as it is.
        answer.reset();
    }
    if (stop->stop_requested()) co_return;
    if (session) {
        if (const auto title = AgentTaskTitlePolicy::sanitize(answer.value_or(QString())); title && !title->isEmpty())
            session->setTaskSummary(*title);
    }
    finish();
}

}  // namespace qm
