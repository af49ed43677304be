#include "Orchestrator/Toolkit/ApplicationTools.h"

#include <algorithm>
#include <map>

#include <QCollator>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QPointer>
#include <QSet>

#include "Core/Execution/WorkerThread.h"
#include "Core/Stores/MemoryStore.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/Logging.h"
#include "Foundation/Text/UnicodeText.h"
#include "Orchestrator/Authority/TypingBinding.h"
#include "Orchestrator/Toolkit/DesktopToolkit.h"
#include "Orchestrator/Toolkit/ToolkitServices.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Orchestrator/Tools/ToolSurface.h"
#include "Platform/WindowServer.h"

namespace qm {

QM_LOGGING_CATEGORY(lcOpenApp, "terminal")

namespace {

// A cold start on a slow or busy computer maps its first window seconds after the process
// starts; the wait ends as soon as a window shows or the process goes.
constexpr Nanoseconds windowWaitTimeout = std::chrono::seconds(8);
constexpr Nanoseconds windowWaitStep = std::chrono::milliseconds(100);

bool appCallCancelled(const EffectCancellationTokenPtr& token) { return token && token->isCancelled(); }

// Runs the effect unless the token is cancelled; none when it did not run.
template <typename Effect>
auto performIfActive(const EffectCancellationTokenPtr& token, Effect&& effect) {
    using Value = std::invoke_result_t<Effect>;
    if (!token) return std::optional<Value>(effect());
    return token->performIfActiveReturning(std::forward<Effect>(effect));
}

const QHash<QString, QSet<QString>>& openAliases() {
    static const QHash<QString, QSet<QString>> aliases{
        {"code", {"visual studio code", "code"}},
        {"vs code", {"visual studio code"}},
        {"vscode", {"visual studio code"}},
        {"chrome", {"google chrome"}},
        {"chat gpt", {"chatgpt"}},
        {"codex", {"chatgpt"}},
        {"openai codex", {"chatgpt"}},
        {"codex desktop", {"chatgpt"}},
        {"codex chatgpt", {"chatgpt"}},
        {"codex chatgpt application", {"chatgpt"}},
        {"chatgpt codex", {"chatgpt"}},
        {"chatgpt codex application", {"chatgpt"}},
        {"text edit", {"textedit"}},
    };
    return aliases;
}

const QHash<QString, QSet<QString>>& runningAliases() {
    static const QHash<QString, QSet<QString>> aliases{
        {"code", {"visual studio code", "code"}},
        {"vs code", {"visual studio code"}},
        {"vscode", {"visual studio code"}},
        {"chrome", {"google chrome"}},
    };
    return aliases;
}

// The scores of a name against a request, without a preferred identifier.
int nameScore(const QString& candidate, const QString& request, const QSet<QString>& aliases, int exact, int alias) {
    if (candidate == request) return exact;
    if (aliases.contains(candidate)) return alias;
    if (candidate.startsWith(request + u' ')) return 750;
    if (candidate.split(u' ').contains(request)) return 650;
    if (request.size() > 2 && candidate.contains(request)) return 400;
    return 0;
}

// A settings dialog an application ships beside itself ("Text Editor Settings") is that
// application's only when its name is said whole, or the words ask for settings.
bool isSettingsDialog(const InstalledApplication& application) {
    return application.categories.contains(QLatin1String("Settings")) &&
           !application.categories.contains(QLatin1String("System"));
}

// The kinds of application a desktop entry's categories name, as people call them: the ones
// that each name one kind ("Utility" or "Office" names none).
bool isOfKind(const InstalledApplication& application, const QString& request) {
    static const QHash<QString, QString> kinds{{"TextEditor", "text editor"},
                                               {"WebBrowser", "web browser"},
                                               {"FileManager", "file manager"},
                                               {"TerminalEmulator", "terminal emulator"}};
    return std::ranges::any_of(application.categories,
                               [&](const QString& category) { return kinds.value(category) == request; });
}

// The entry belongs to the desktop the user runs (its categories name it, as "GNOME"). A
// session that names no desktop is taken for GNOME, the desktop Debian installs by default.
bool isOwnDesktops(const InstalledApplication& application) {
    QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts);
    if (desktops.isEmpty()) desktops.append(QStringLiteral("GNOME"));
    return std::ranges::any_of(desktops, [&](const QString& desktop) {
        return application.categories.contains(desktop, Qt::CaseInsensitive);
    });
}

// How well the request names the application: by its name, or whole by what kind it is
// ("Text Editor" is the editor whose entry says so, below its own name said whole).
int requestScore(const AppCandidate& candidate, const QString& request, const QSet<QString>& aliases) {
    int score = nameScore(candidate.normalized, request, aliases, 1000, 950);
    const QStringList asked = request.split(u' ');
    if (score > 0 && score < 950 && isSettingsDialog(candidate.application) &&
        !asked.contains(QLatin1String("settings")) && !asked.contains(QLatin1String("preferences")))
        score = 0;
    const QString generic = ApplicationTools::normalizedName(candidate.application.genericName);
    const bool kindNamed = (!generic.isEmpty() && generic == request) || isOfKind(candidate.application, request);
    // Of the applications of the kind asked for, the desktop's own is the one its menus call so.
    if (kindNamed) score = std::max(score, isOwnDesktops(candidate.application) ? 910 : 900);
    return score;
}

std::optional<RunningApplication> runningWithPid(const ToolkitServices& desktop, qint64 pid) {
    if (!desktop.running) return std::nullopt;
    const auto running = desktop.running->runningApplications();
    if (!running) return std::nullopt;
    for (const RunningApplication& application : *running)
        if (application.pid == pid) return application;
    return std::nullopt;
}

std::optional<RunningApplication> frontmost(const ToolkitServices& desktop) {
    if (!desktop.running) return std::nullopt;
    const auto front = desktop.running->frontmostApplication();
    if (!front) return std::nullopt;
    return *front;
}

QList<DesktopWindow> windowsOf(const ToolkitServices& desktop, qint64 pid) {
    QList<DesktopWindow> result;
    if (!desktop.windows) return result;
    const auto windows = desktop.windows->windows();
    if (!windows) return result;
    for (const DesktopWindow& window : *windows)
        if (window.ownerPid == pid && window.layer == 0) result.append(window);
    return result;
}

// Hidden: it has windows and none of them is on screen.
bool isHidden(const ToolkitServices& desktop, qint64 pid) {
    const QList<DesktopWindow> windows = windowsOf(desktop, pid);
    return !windows.isEmpty() &&
           std::none_of(windows.cbegin(), windows.cend(), [](const DesktopWindow& window) { return window.onScreen; });
}

bool processAlive(const ToolkitServices& desktop, qint64 pid) {
    return desktop.running && desktop.running->isAlive(pid);
}

}  // namespace

ApplicationTools::ApplicationTools(DesktopToolkit& toolkit) : m_toolkit(toolkit) {}

void ApplicationTools::install(ToolRouter& router) {
    // Without the desktop's applications these tools keep answering that they are not available.
    const ToolkitServices& desktop = m_toolkit.desktop();
    if (desktop.applications) {
        router.setHandler(ToolName::openApp,
                          [this](QJsonObject args, ToolExecutionContext, EffectCancellationTokenPtr t) {
                              return openApp(std::move(args), std::move(t));
                          });
    }
    if (!desktop.running) return;
    router.setHandler(
        ToolName::appAction,
        [this](QJsonObject args, ToolExecutionContext, EffectCancellationTokenPtr t) -> QCoro::Task<QJsonObject> {
            const QJsonValue action = args.value(QLatin1String("action"));
            const QJsonValue name = args.value(QLatin1String("name"));
            if (!action.isString() || !name.isString())
                co_return QJsonObject{{"error", "I need both an action and an app name."}};
            co_return co_await appAction(action.toString().toLower(), name.toString(), std::move(t));
        });
    router.setHandler(ToolName::listRunningApps,
                      ToolRouter::immediate(
                          [this](const QJsonObject&, const EffectCancellationTokenPtr&) { return listRunningApps(); }));
}

// --- Names -------------------------------------------------------------------------------

QString ApplicationTools::normalizedName(const QString& name) {
    return UnicodeText::words(name, {.locale = UnicodeText::FoldLocale::current}).join(u' ');
}

std::optional<std::vector<AppCandidate>> ApplicationTools::rankedCandidates(
    const QList<InstalledApplication>& installed, const QString& request, const EffectCancellationTokenPtr& token) {
    QString raw = request;
    if (raw.endsWith(QLatin1String(".app"), Qt::CaseInsensitive)) raw.chop(4);
    const QString wanted = normalizedName(raw);
    const std::optional<QString> preferred = ToolSurface::preferredAppId(request);
    const QSet<QString> aliases = openAliases().value(wanted);
    std::map<QString, AppCandidate> kept;
    int folder = -1;
    for (const InstalledApplication& application : installed) {
        if (application.folderRank != folder) {
            folder = application.folderRank;
            if (appCallCancelled(token)) return std::nullopt;
        }
        if (appCallCancelled(token)) return std::nullopt;
        AppCandidate candidate{application, normalizedName(application.name), 0};
        if (preferred)
            candidate.score = application.id == *preferred ? 1200 : 0;
        else if (!wanted.isEmpty())
            candidate.score = requestScore(candidate, wanted, aliases);
        if (candidate.score == 0) continue;
        const auto existing = kept.find(candidate.normalized);
        if (existing == kept.end()) {
            kept.emplace(candidate.normalized, std::move(candidate));
        } else if (candidate.score > existing->second.score ||
                   (candidate.score == existing->second.score &&
                    application.folderRank < existing->second.application.folderRank)) {
            existing->second = std::move(candidate);
        }
    }
    std::vector<AppCandidate> ranked;
    ranked.reserve(kept.size());
    for (auto& [name, candidate] : kept) ranked.push_back(std::move(candidate));
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(ranked.begin(), ranked.end(), [&collator](const AppCandidate& a, const AppCandidate& b) {
        if (a.score != b.score) return a.score > b.score;
        if (a.application.folderRank != b.application.folderRank)
            return a.application.folderRank < b.application.folderRank;
        return collator.compare(a.application.name, b.application.name) < 0;
    });
    return ranked;
}

// --- open_app ----------------------------------------------------------------------------

QCoro::Task<QJsonObject> ApplicationTools::openApp(QJsonObject args, EffectCancellationTokenPtr token) {
    if (appCallCancelled(token)) co_return ToolResults::cancelledBeforeLocalCommit();
    const QJsonValue nameValue = args.value(QLatin1String("name"));
    const QString name = nameValue.isString() ? nameValue.toString() : QString();
    if (name.isEmpty()) co_return QJsonObject{{"error", "Which app should I open?"}};
    const ToolkitServices& desktop = m_toolkit.desktop();
    if (!desktop.applications) co_return ToolResults::notAvailable();

    auto catalog = desktop.applications;
    // Named, not a temporary of the co_await: the compiler would destroy its captures twice.
    std::function<std::expected<QList<InstalledApplication>, DesktopError>()> read = [catalog] {
        return catalog->installedApplications();
    };
    const auto installed = co_await WorkerThread::run(std::move(read));
    const auto ranked = rankedCandidates(installed.value_or(QList<InstalledApplication>()), name, token);
    if (!ranked) co_return ToolResults::cancelledBeforeLocalCommit();
    if (ranked->empty()) {
        qCCritical(lcOpenApp, "open_app no installed match chars=%ld", long(name.size()));
        co_return QJsonObject{{"error", QStringLiteral("I couldn't find an app called %1.").arg(name)}};
    }
    const AppCandidate& best = ranked->front();
    const std::optional<QString> preferred = ToolSurface::preferredAppId(name);
    QStringList names{best.application.name};
    qsizetype collected = 0;
    for (auto it = ranked->cbegin() + 1; it != ranked->cend() && it->score == best.score; ++it) {
        if (it->normalized == best.normalized) continue;
        if (preferred && it->application.id == best.application.id) continue;
        names.append(it->application.name);
        ++collected;
    }
    if (collected > 0) {
        qCCritical(lcOpenApp, "open_app ambiguous matches=%ld", long(collected + 1));
        names = names.mid(0, 5);
        co_return QJsonObject{{"error", QStringLiteral("%1 matches multiple apps: %2. Please say the full app name.")
                                            .arg(name, names.join(QLatin1String(", ")))},
                              {"matches", QJsonArray::fromStringList(names)}};
    }

    const QString expected = best.application.id;
    const QString display = expected == u"com.openai.codex" && normalizedName(name).split(u' ').contains(u"codex")
                                ? QStringLiteral("Codex")
                                : best.application.name;
    bool alreadyRunning = false;
    bool alreadyFrontmost = false;
    // A running instance with a window of its own is brought forward rather than started
    // again: opening an application that runs shows the one there is.
    std::optional<qint64> shownInstance;
    if (!expected.isEmpty()) {
        if (desktop.running) {
            if (const auto running = desktop.running->runningApplications()) {
                for (const RunningApplication& app : *running) {
                    if (app.id != expected) continue;
                    alreadyRunning = true;
                    const QList<DesktopWindow> windows = windowsOf(desktop, app.pid);
                    if (!shownInstance && std::any_of(windows.cbegin(), windows.cend(),
                                                      [](const DesktopWindow& w) { return w.onScreen; }))
                        shownInstance = app.pid;
                }
            }
        }
        const auto front = frontmost(desktop);
        alreadyFrontmost = front && front->id == expected;
    }

    bool leftWhereItStands = false;
    const auto launched = performIfActive(token, [&]() -> std::expected<qint64, DesktopError> {
        if (!shownInstance) return catalog->launch(expected);
        if (const auto activated = desktop.running->activate(*shownInstance); !activated) {
            // Wayland lets no application raise another's window: it is open where it stands.
            leftWhereItStands = activated.error() == DesktopError::waylandSession;
            if (!leftWhereItStands) return std::unexpected(activated.error());
        }
        return *shownInstance;
    });
    if (!launched) co_return ToolResults::cancelledBeforeLocalCommit();
    const auto failure = [&](const QString& reason) {
        qCCritical(lcOpenApp, "open_app launch failed: %s", qUtf8Printable(reason));
        return QJsonObject{{"error", QStringLiteral("I couldn't open %1: %2").arg(display, reason)}};
    };
    if (!*launched) co_return failure(describe(launched->error()));
    qint64 pid = **launched;

    // The window's owner proves which process came up; a launcher that handed over to
    // a running instance leaves that instance.
    Clock& clock = m_toolkit.services().clock ? *m_toolkit.services().clock : Clock::system();
    const QPointer<DesktopToolkit> alive(&m_toolkit);
    for (Nanoseconds waited{0};; waited += windowWaitStep) {
        const QList<DesktopWindow> windows = windowsOf(desktop, pid);
        if (std::any_of(windows.cbegin(), windows.cend(), [](const DesktopWindow& w) { return w.onScreen; })) break;
        if (waited >= windowWaitTimeout || !processAlive(desktop, pid)) break;
        co_await clock.sleep(windowWaitStep);
        if (!alive) co_return ToolResults::handlerFailed();
    }
    std::optional<RunningApplication> application = runningWithPid(desktop, pid);
    if (!application && !processAlive(desktop, pid) && desktop.running) {
        if (const auto running = desktop.running->runningApplications()) {
            for (const RunningApplication& candidate : *running) {
                if (candidate.id == expected && !windowsOf(desktop, candidate.pid).isEmpty()) {
                    application = candidate;
                    pid = candidate.pid;
                    break;
                }
            }
        }
    }
    if (!application && !processAlive(desktop, pid)) co_return failure(QStringLiteral("The app exited during launch."));
    if (application && !expected.isEmpty() && !IntentAuthority::launchedBundleMatches(expected, application->id)) {
        const QString actualName = application->name.isEmpty() ? QStringLiteral("another app") : application->name;
        const QString actualId = application->id.isEmpty() ? QStringLiteral("unknown") : application->id;
        qCCritical(lcOpenApp, "open_app launched bundle mismatch expected=%s actual=%s", qUtf8Printable(expected),
                   qUtf8Printable(actualId));
        co_return QJsonObject{
            {"error", QStringLiteral("This computer opened %1 (%2) instead of %3. Nothing was typed into it.")
                          .arg(actualName, actualId, display)},
            {"status", "failed"},
            {"verified", true},
            {"effect_committed", false},
            {"failure_code", "open_app_bundle_mismatch"},
            {"actual_app", actualName},
            {"actual_bundle_identifier", actualId},
            {"actual_process_id", pid}};
    }
    if (MemoryStore* memory = m_toolkit.services().memory) memory->recordHabit(QStringLiteral("app"), display, {});

    QJsonObject result;
    if (appCallCancelled(token)) {
        result = {{"status", "uncertain"},
                  {"verified", false},
                  {"partial_changes_possible", true},
                  {"opened", display},
                  {"process_id", pid},
                  {"note",
                   "This computer launched the requested app, but the voice turn was interrupted before "
                   "Quillmere could finish its post-launch check."}};
    } else {
        result = ToolResults::succeeded(true, {{"opened", display},
                                               {"process_id", pid},
                                               {"already_running", alreadyRunning},
                                               {"already_frontmost", alreadyFrontmost}});
        if (leftWhereItStands)
            result.insert("note", QStringLiteral("%1 was already open. Wayland lets no application bring another's "
                                                 "window to the front, so it stays where it is; tell the user to "
                                                 "switch to it if they want to see it.")
                                      .arg(display));
    }
    const QString bundle = application && !application->id.isEmpty() ? application->id : expected;
    if (!bundle.isEmpty()) result.insert("bundle_identifier", bundle);
    co_return result;
}

QCoro::Task<QJsonObject> ApplicationTools::observeLaunchingIfNeeded(std::optional<QString> appName,
                                                                    EffectCancellationTokenPtr token,
                                                                    std::function<QCoro::Task<QJsonObject>()> observe) {
    QJsonObject first = co_await observe();
    if (first.value(QLatin1String("failure_code")).toString() != u"computer_control_app_not_running" || !appName ||
        appName->trimmed().isEmpty() || appCallCancelled(token))
        co_return first;
    QJsonObject openArgs;
    openArgs.insert(QStringLiteral("name"), *appName);
    const QJsonObject opened = co_await openApp(std::move(openArgs), token);
    if (opened.value(QLatin1String("status")).toString() != u"succeeded" || appCallCancelled(token)) co_return first;
    qCInfo(lcOpenApp, "computer use opened a named app before reading it");
    QJsonObject second = co_await observe();
    if (const QJsonValue name = opened.value(QLatin1String("opened")); name.isString())
        second.insert("opened_app", name);
    co_return second;
}

// --- Running applications ----------------------------------------------------------------

QList<RunningApplication> ApplicationTools::regularApplications(const ToolkitServices& desktop) {
    if (!desktop.running) return {};
    const auto running = desktop.running->runningApplications();
    if (!running) return {};
    if (!desktop.windows) return *running;
    const auto windows = desktop.windows->windows();
    if (!windows) return *running;
    QSet<qint64> owners;
    for (const DesktopWindow& window : *windows)
        if (window.layer == 0 && window.ownerPid > 0) owners.insert(window.ownerPid);
    QList<RunningApplication> regular;
    for (const RunningApplication& application : *running)
        if (owners.contains(application.pid)) regular.append(application);
    return regular;
}

ApplicationMatch ApplicationTools::matchingApp(const ToolkitServices& desktop, const QString& request) {
    const QString wanted = normalizedName(request);
    if (wanted.isEmpty()) return {};
    const std::optional<QString> preferred = ToolSurface::preferredAppId(request);
    const QString trimmed = request.trimmed();
    const QSet<QString> aliases = runningAliases().value(wanted);
    int bestScore = 0;
    QList<RunningApplication> best;
    for (const RunningApplication& application : regularApplications(desktop)) {
        if (application.name.isEmpty()) continue;
        int score = 0;
        if (preferred)
            score = application.id == *preferred ? 1400 : 0;
        else if (!application.id.isEmpty() && application.id.compare(trimmed, Qt::CaseInsensitive) == 0)
            score = 1200;
        else
            score = nameScore(normalizedName(application.name), wanted, aliases, 1100, 1000);
        if (score == 0 || score < bestScore) continue;
        if (score > bestScore) best.clear();
        bestScore = score;
        best.append(application);
    }
    if (best.isEmpty()) return {};
    if (best.size() == 1) return {ApplicationMatch::Kind::matched, best};
    if (const auto front = frontmost(desktop)) {
        for (const RunningApplication& application : std::as_const(best))
            if (application.pid == front->pid) return {ApplicationMatch::Kind::matched, {application}};
    }
    return {ApplicationMatch::Kind::ambiguous, best};
}

QString ApplicationTools::canonicalAppLabel(const std::optional<QString>& requestedName,
                                            const std::optional<RunningApplication>& application) {
    if (requestedName) {
        const auto preferred = ToolSurface::preferredAppId(*requestedName);
        if (preferred == u"com.openai.codex") return QStringLiteral("Codex");
        if (preferred == u"com.openai.chat") return QStringLiteral("ChatGPT");
    }
    if (application && !application->name.isEmpty()) return application->name;
    if (requestedName) return *requestedName;
    return QStringLiteral("app");
}

QString ApplicationTools::ambiguityMessage(const QString& request, const QList<RunningApplication>& candidates) {
    QStringList lines;
    for (const RunningApplication& application : candidates) {
        QString line = application.name.isEmpty() ? QStringLiteral("Unknown app") : application.name;
        if (!application.id.isEmpty()) line += QStringLiteral(" (%1)").arg(application.id);
        line += QStringLiteral(", PID %1").arg(application.pid);
        lines.append(line);
    }
    std::sort(lines.begin(), lines.end());
    return QStringLiteral(
               "More than one running app matches %1: %2. Bring the intended app to the front and try again.")
        .arg(request, lines.join(QLatin1String("; ")));
}

QJsonObject ApplicationTools::listRunningApps() {
    const ToolkitServices& desktop = m_toolkit.desktop();
    QStringList names;
    for (const RunningApplication& application : regularApplications(desktop))
        if (!application.name.isEmpty()) names.append(application.name);
    std::sort(names.begin(), names.end());
    const auto front = frontmost(desktop);
    return {{"running", QJsonArray::fromStringList(names)},
            {"frontmost", front && !front->name.isEmpty() ? front->name : QStringLiteral("unknown")}};
}

// --- app_action --------------------------------------------------------------------------

QCoro::Task<QJsonObject> ApplicationTools::appAction(QString action, QString name, EffectCancellationTokenPtr token) {
    if (appCallCancelled(token)) co_return DesktopToolkit::cancelledBeforeEffect();
    const ToolkitServices& desktop = m_toolkit.desktop();
    const ApplicationMatch match = matchingApp(desktop, name);
    if (match.kind == ApplicationMatch::Kind::ambiguous)
        co_return QJsonObject{{"error", ambiguityMessage(name, match.applications)}};
    if (match.kind == ApplicationMatch::Kind::noMatch)
        co_return QJsonObject{{"error", QStringLiteral("%1 isn't running.").arg(name)}};
    const RunningApplication application = match.applications.first();
    const QString label = canonicalAppLabel(name, application);
    const qint64 pid = application.pid;
    const auto withAction = [&](QJsonObject result) {
        result.insert("action", action);
        result.insert("app", label);
        return result;
    };

    enum class Kind { quit, forceQuit, hide, show };
    Kind kind;
    if (action == u"quit")
        kind = Kind::quit;
    else if (action == u"force_quit")
        kind = Kind::forceQuit;
    else if (action == u"hide")
        kind = Kind::hide;
    else if (action == u"show" || action == u"activate" || action == u"unhide")
        kind = Kind::show;
    else
        co_return QJsonObject{{"error", QStringLiteral("Unknown app action %1.").arg(action)}};

    if (kind == Kind::hide && isHidden(desktop, pid))
        co_return ToolResults::succeeded(true, {{"action", action}, {"app", label}});

    auto running = desktop.running;
    auto windowServer = desktop.windows;
    if (!running) co_return ToolResults::notAvailable();
    // Where no app may bring another's window forward, nothing is tried and nothing may have started.
    if (kind == Kind::show && windowServer && !windowServer->raisesWindows())
        co_return withAction({{"error", QStringLiteral("This is a Wayland session: GNOME lets no app bring another "
                                                       "app's window to the front, so Quillmere did not show %1. "
                                                       "Its window is in GNOME's Activities overview.")
                                            .arg(label)},
                              {"status", "failed"},
                              {"verified", true},
                              {"effect_committed", false}});
    const QList<DesktopWindow> windows = windowsOf(desktop, pid);
    // True when the request was taken.
    const auto effect = [kind, pid, running, windowServer, windows]() -> bool {
        switch (kind) {
        case Kind::quit: return running->quit(pid).has_value();
        case Kind::forceQuit: return running->forceQuit(pid).has_value();
        case Kind::hide: {
            if (!windowServer) return false;
            bool hidden = false;
            for (const DesktopWindow& window : windows)
                if (window.onScreen) hidden = windowServer->setMinimized(window.id, true).has_value() || hidden;
            return hidden;
        }
        case Kind::show:
            if (windowServer) {
                for (const DesktopWindow& window : windows)
                    if (!window.onScreen) (void)windowServer->setMinimized(window.id, false);
            }
            return running->activate(pid).has_value();
        }
        return false;
    };
    std::function<std::optional<bool>()> perform = [token, effect] { return performIfActive(token, effect); };
    const auto accepted = co_await WorkerThread::run(std::move(perform));
    if (!accepted) co_return DesktopToolkit::cancelledBeforeEffect();
    if (!*accepted) {
        switch (kind) {
        case Kind::quit:
        case Kind::forceQuit:
            co_return QJsonObject{
                {"error", QStringLiteral("%1 refused the %2 request.")
                              .arg(label, kind == Kind::quit ? QStringLiteral("quit") : QStringLiteral("force-quit"))}};
        case Kind::hide:
            co_return QJsonObject{
                {"error", QStringLiteral("%1 didn't hide — it may have no windows to hide.").arg(label)}};
        case Kind::show:
            co_return withAction({{"status", "uncertain"},
                                  {"verified", false},
                                  {"partial_changes_possible", true},
                                  {"side_effect_may_have_started", true},
                                  {"note",
                                   "The app may have unhidden, but it did not confirm activation. Inspect it "
                                   "before retrying."}});
        }
    }

    const int attempts = kind == Kind::hide ? 5 : 10;
    const Nanoseconds interval =
        kind == Kind::quit || kind == Kind::forceQuit ? std::chrono::milliseconds(200) : std::chrono::milliseconds(100);
    const auto done = [&desktop, kind, pid] {
        switch (kind) {
        case Kind::quit:
        case Kind::forceQuit: return !processAlive(desktop, pid);
        case Kind::hide: return isHidden(desktop, pid);
        case Kind::show: {
            const auto front = frontmost(desktop);
            return !isHidden(desktop, pid) && front && front->pid == pid;
        }
        }
        return false;
    };
    Clock& clock = m_toolkit.services().clock ? *m_toolkit.services().clock : Clock::system();
    const QPointer<DesktopToolkit> alive(&m_toolkit);
    const auto interrupted = [&] {
        return withAction(
            DesktopToolkit::interruptedAfterMutation(QStringLiteral("The %1 request for %2").arg(action, label)));
    };
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (done()) co_return ToolResults::succeeded(true, {{"action", action}, {"app", label}});
        if (appCallCancelled(token)) co_return interrupted();
        co_await clock.sleep(interval);
        if (!alive) co_return ToolResults::handlerFailed();
    }
    if (appCallCancelled(token)) co_return interrupted();
    switch (kind) {
    case Kind::quit:
    case Kind::forceQuit:
        co_return QJsonObject{{"status", "pending"},
                              {"action", action},
                              {"app", label},
                              {"note", QStringLiteral("%1 hasn't quit yet — it may be asking to save changes. Don't "
                                                      "claim it closed; tell the user to check.")
                                           .arg(label)}};
    case Kind::hide:
        co_return withAction(
            {{"status", "uncertain"},
             {"verified", false},
             {"note", "The app accepted the hide request but did not report itself hidden on readback."}});
    case Kind::show:
        co_return withAction(
            {{"status", "uncertain"},
             {"verified", false},
             {"note", "The app accepted activation, but it did not become the verified frontmost app."}});
    }
    co_return ToolResults::handlerFailed();
}

}  // namespace qm
