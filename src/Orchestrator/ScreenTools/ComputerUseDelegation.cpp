#include "Orchestrator/ScreenTools/ComputerUseDelegation.h"

#include <QJsonArray>
#include <QPointer>
#include <QSet>

#include "Agents/Kinds/TerminalAgentLaunchConfiguration.h"
#include "Agents/Kinds/TerminalLaunchError.h"
#include "Canvas/Store/CanvasStore.h"
#include "ComputerUse/Driver/BackgroundComputerUseDrivers.h"
#include "Core/Execution/WorkerThread.h"
#include "Core/Tools/ToolName.h"
#include "DispatchAuthority/Driver/BackgroundComputerUsePolicy.h"
#include "Foundation/Runtime/Logging.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/ScreenTools/ScreenTools.h"
#include "Orchestrator/Toolkit/ApplicationTools.h"
#include "Orchestrator/Toolkit/DesktopToolkit.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Orchestrator/Tools/ToolRouter.h"
#include "Terminal/Sessions/Delivery/TerminalDeliveryError.h"
#include "Terminal/Sessions/Delivery/TerminalDeliveryTicket.h"
#include "Terminal/Sessions/Delivery/TerminalPromptInputPolicy.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"

namespace qm {

QM_LOGGING_CATEGORY(lcComputerUseDelegation, "computer-control")

namespace {

constexpr qsizetype kMaximumGoalCharacters = 2000;

const QString kDelivered = QStringLiteral("delivered");
const QString kQueued = QStringLiteral("queued_until_ready");

// User-perceived length is not needed here: the bound is on what the agent is handed.
qsizetype codePoints(const QString& text) { return text.toUcs4().size(); }

QStringList requestedApps(const QJsonObject& args) {
    QStringList apps;
    for (const QJsonValue& value : args.value(QStringLiteral("apps")).toArray()) {
        const QString name = value.toString().trimmed();
        if (!name.isEmpty()) apps.append(name);
    }
    return apps;
}

std::optional<QString> hostIdentifier(const QString& identifier) {
    if (identifier.isEmpty()) return std::nullopt;
    return identifier;
}

QString shownName(const RunningApplication& application, const QString& requested) {
    return application.name.isEmpty() ? requested : application.name;
}

QString couldNotOpen(const QString& name) {
    return QStringLiteral("I couldn't open ") + name + QStringLiteral(", so no background agent was started.");
}

QString successNote(const QString& agent, const QString& apps, bool delivered) {
    if (delivered)
        return agent + QStringLiteral(" is working on this in the background and can use only ") + apps +
               QStringLiteral(". Quillmere will say when it finishes. The task is started, not finished.");
    return agent +
           QStringLiteral(
               " is starting. The task is queued and begins when its terminal is ready; it may first ask the user to "
               "trust this folder in its terminal. It can use only ") +
           apps + QStringLiteral(". Say it is starting, not working; Quillmere will say when it finishes.");
}

}  // namespace

ComputerUseDelegation::ComputerUseDelegation(ScreenTools& tools, ToolRouter& router)
    : m_tools(tools), m_router(router) {}

void ComputerUseDelegation::install(ToolRouter& router, ScreenTools& tools) {
    using Token = EffectCancellationTokenPtr;
    const auto delegation = std::make_shared<ComputerUseDelegation>(tools, router);
    const ScreenTools::Services& services = tools.services();
    if (services.driver) {
        router.setHandler(ToolName::finishComputerUse,
                          [delegation](QJsonObject args, ToolExecutionContext context, Token token) {
                              return delegation->finish(std::move(args), std::move(context), std::move(token));
                          });
    }
    if (!services.screen.backgroundComputerUse || !services.terminals || !services.canvas || !services.running) return;
    router.setHandler(ToolName::delegateComputerUse,
                      [delegation](QJsonObject args, ToolExecutionContext context, Token token) {
                          return delegation->delegate(std::move(args), std::move(context), std::move(token));
                      });
}

QJsonObject ComputerUseDelegation::failure(const QString& message) {
    return {{"error", message}, {"status", "failed"}, {"verified", true}, {"effect_committed", false}};
}

QJsonObject ComputerUseDelegation::failureAfterCard(const QString& message, const QString& title) {
    return {
        {"error", message}, {"status", "failed"}, {"verified", true}, {"effect_committed", true}, {"terminal", title}};
}

std::expected<ComputerUseDelegation::Request, QJsonObject> ComputerUseDelegation::request(
    const QJsonObject& args) const {
    const ScreenTools::Services& services = m_tools.services();
    if (!services.computerControlEnabled || !services.computerControlEnabled())
        return std::unexpected(failure(QStringLiteral("Computer Control is off in Quillmere Settings.")));
    Request request;
    QString agentText = args.value(QStringLiteral("agent")).toString().trimmed();
    if (agentText.isEmpty()) agentText = QStringLiteral("claude");
    const std::optional<AgentKind> agent = AgentKinds::parse(agentText);
    if (!agent || !BackgroundComputerUsePolicy::isEligible(*agent))
        return std::unexpected(
            failure(QStringLiteral("A background Computer Use task can run with Claude Code or Codex.")));
    request.agent = *agent;
    request.goal = args.value(QStringLiteral("goal")).toString().trimmed();
    if (request.goal.isEmpty() || codePoints(request.goal) > kMaximumGoalCharacters)
        return std::unexpected(failure(QStringLiteral("What should the background agent do?")));
    request.apps = requestedApps(args);
    if (request.apps.isEmpty() || request.apps.size() > BackgroundComputerUsePolicy::maximumApps)
        return std::unexpected(failure(QStringLiteral("Name up to %1 apps the background agent may control.")
                                           .arg(BackgroundComputerUsePolicy::maximumApps)));
    const std::optional<QString> folder = m_router.availableActiveWorkspaceFolder();
    if (!folder)
        return std::unexpected(
            failure(QStringLiteral("The active workspace folder is unavailable, so no background agent was started.")));
    request.folder = *folder;
    request.title = IntentAuthority::stringArgument(args, QStringLiteral("title"));
    return request;
}

QCoro::Task<QJsonObject> ComputerUseDelegation::delegate(QJsonObject args, ToolExecutionContext,
                                                         EffectCancellationTokenPtr token) {
    const std::shared_ptr<ComputerUseDelegation> keep = shared_from_this();
    if (!token) token = std::make_shared<EffectCancellationToken>();
    if (token->isCancelled()) co_return ToolResults::cancelledBeforeLocalCommit();
    if (std::optional<QJsonObject> blocked = m_router.accessibilityBlocker()) co_return *blocked;
    std::expected<Request, QJsonObject> parsed = request(args);
    if (!parsed) co_return parsed.error();

    auto opening = openTargets(parsed->apps, token);
    std::expected<QList<Target>, QJsonObject> targets = co_await opening;
    if (!targets) co_return targets.error();
    if (token->isCancelled()) co_return ToolResults::cancelledBeforeLocalCommit();

    QStringList identifiers;
    for (const Target& target : *targets) identifiers.append(target.appId);
    BackgroundComputerUseDrivers* drivers = m_tools.services().screen.backgroundComputerUse;
    auto starting = drivers->start(identifiers);
    BackgroundComputerUseDrivers::StartOutcome started = co_await starting;
    if (!started) co_return failure(ComputerUseDriverError::visibleDetail(started.error().description()));
    // A cancel that came while the daemon started ends it before any card exists.
    if (token->isCancelled()) {
        drivers->stop(started->socketPath);
        co_return ToolResults::cancelledBeforeLocalCommit();
    }
    auto launching = launchAgent(std::move(*parsed), std::move(*targets), *started, token);
    co_return co_await launching;
}

QCoro::Task<std::expected<QList<ComputerUseDelegation::Target>, QJsonObject>> ComputerUseDelegation::openTargets(
    QStringList apps, EffectCancellationTokenPtr token) {
    const ScreenTools::Services& services = m_tools.services();
    const std::shared_ptr<ApplicationCatalog> catalog = m_router.toolkit().desktop().applications;
    const std::optional<QString> host = hostIdentifier(services.screen.hostAppId);
    QList<Target> targets;
    QSet<QString> seen;
    for (const QString& name : apps) {
        auto opening = m_router.toolkit().applications().openApp(QJsonObject{{"name", name}}, token);
        const QJsonObject opened = co_await opening;
        const QJsonValue pid = opened.value(QStringLiteral("process_id"));
        std::optional<RunningApplication> application;
        if (opened.value(QStringLiteral("status")).toString() == u"succeeded" && pid.isDouble())
            application = m_tools.runningApplication(pid.toInteger());
        if (!application || application->id.isEmpty()) co_return std::unexpected(failure(couldNotOpen(name)));
        const QString displayName = shownName(*application, name);
        // The desktop entry's categories tell a terminal emulator by what it is.
        auto reading = WorkerThread::run<QStringList>([catalog, id = application->id] {
            if (!catalog) return QStringList();
            const auto installed = catalog->installedApplications();
            if (!installed) return QStringList();
            for (const InstalledApplication& entry : *installed) {
                if (entry.id == id) return entry.categories;
            }
            return QStringList();
        });
        const QStringList categories = co_await reading;
        if (BackgroundComputerUsePolicy::deniesTarget(application->id, host, categories))
            co_return std::unexpected(failure(QStringLiteral("A background agent can't control ") + displayName +
                                              QStringLiteral(". Ask me to do that part directly.")));
        if (seen.contains(application->id)) continue;
        seen.insert(application->id);
        targets.append({displayName, application->id, application->pid});
    }
    co_return targets;
}

QCoro::Task<QJsonObject> ComputerUseDelegation::launchAgent(Request request, QList<Target> targets,
                                                            ComputerUseMCPServer server,
                                                            EffectCancellationTokenPtr token) {
    const ScreenTools::Services& services = m_tools.services();
    const QPointer<BackgroundComputerUseDrivers> drivers(services.screen.backgroundComputerUse);
    const auto stopDaemon = [&drivers, &server] {
        if (drivers) drivers->stop(server.socketPath);
    };
    TerminalAgentLaunchConfiguration defaults;
    defaults.computerUseServer = server;
    const TerminalAgentLaunchConfiguration configuration = defaults.startingNewConversation(request.agent);
    if (const auto command =
            configuration.launchCommand(request.agent, QStringLiteral("/usr/bin/true"), QStringLiteral("check"));
        !command) {
        stopDaemon();
        co_return failure(describe(command.error()));
    }
    auto resolving = services.terminals->prepareExecutable(request.agent, token);
    const TerminalManager::ExecutableResult executable = co_await resolving;
    std::optional<std::expected<CanvasNode, TerminalLaunchError>> opened;
    if (!executable) {
        opened.emplace(std::unexpected(executable.error()));
    } else {
        opened = token->performIfActiveReturning([&] {
            return services.canvas->addPreparedTerminal(request.agent, *executable, request.folder, request.title,
                                                        configuration);
        });
        if (!opened) opened.emplace(std::unexpected(TerminalLaunchError::cancelled()));
    }
    if (!*opened) {
        stopDaemon();
        const TerminalLaunchError& error = opened->error();
        if (error.kind() == TerminalLaunchError::Kind::executableUnavailable)
            co_return failure(displayName(request.agent) +
                              QStringLiteral(" isn't installed, so no background agent was started."));
        co_return failure(describe(error));
    }
    const CanvasNode node = **opened;
    if (drivers) drivers->bindSession(server.socketPath, node.id);
    TerminalSession* session = services.terminals->session(node.id);
    if (!session) {
        stopDaemon();
        co_return failure(QStringLiteral("The background agent's terminal closed before it could start."));
    }
    qCInfo(lcComputerUseDelegation, "delegated agent=%s apps=%ld", qPrintable(rawValue(request.agent)),
           long(targets.size()));
    co_return handOver(*session, request, targets);
}

QJsonObject ComputerUseDelegation::handOver(TerminalSession& session, const Request& request,
                                            const QList<Target>& targets) {
    QStringList labels;
    QStringList names;
    for (const Target& target : targets) {
        labels.append(target.displayName + QStringLiteral(" (pid ") + QString::number(target.processIdentifier) + u')');
        names.append(target.displayName);
    }
    const QString title = session.title();
    const std::optional<QString> prompt =
        TerminalPromptInputPolicy::normalizedForDelivery(BackgroundComputerUsePolicy::taskPrompt(request.goal, labels));
    if (!prompt)
        return failureAfterCard(
            QStringLiteral("The terminal prompt contained control characters, so nothing was written."), title);
    const bool viaChat = bool(session.chatPromptRelay());
    if (!viaChat && (!session.isRunning() || session.runtimeState() == TerminalRuntimeState::exited))
        return failureAfterCard(QStringLiteral("The terminal process has exited. Open a new terminal and try again."),
                                title);
    TerminalSession::InjectionRequest injection;
    injection.prompt = *prompt;
    injection.submit = true;
    injection.composerRequirement = TerminalInjectionComposerRequirement::empty;
    TerminalDeliveryTicket ticket = session.inject(std::move(injection));

    const std::function<TerminalTaskRegistry*()> tasks = m_router.toolkit().services().terminalTasks;
    const QPointer<TerminalSession> held(&session);
    const QString goal = request.goal;
    const auto record = [tasks, held, goal] {
        TerminalTaskRegistry* registry = tasks ? tasks() : nullptr;
        if (registry && held) (void)registry->recordSubmittedDelivery(*held, goal);
    };
    QString state;
    switch (ticket.state()) {
    case TerminalDeliveryTicket::State::written:
        record();
        state = viaChat ? kQueued : kDelivered;
        break;
    case TerminalDeliveryTicket::State::queued:
        // Recorded when it is written; a later failure is the terminal's to show.
        ticket.whenFinished([record](const TerminalDeliveryTicket& ended) {
            if (ended.state() == TerminalDeliveryTicket::State::written) record();
        });
        state = kQueued;
        break;
    case TerminalDeliveryTicket::State::cancelled:
    case TerminalDeliveryTicket::State::failed: {
        QString message = QStringLiteral("The goal could not be given to the background agent.");
        if (viaChat)
            message = QStringLiteral("The native chat is not ready to accept a message yet.");
        else if (ticket.error())
            message = describe(*ticket.error());
        return failureAfterCard(message, title);
    }
    }
    const QString agent = displayName(request.agent);
    return {{"status", "succeeded"},
            {"verified", true},
            {"effect_committed", true},
            {"delegated", true},
            {"terminal", title},
            {"agent", agent},
            {"apps", QJsonArray::fromStringList(names)},
            {"delivery_state", state},
            {"note", successNote(agent, BackgroundComputerUsePolicy::spokenList(names), state == kDelivered)}};
}

}  // namespace qm
