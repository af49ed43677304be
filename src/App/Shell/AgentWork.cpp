#include "App/Shell/AgentWork.h"

#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QProcessEnvironment>
#include <QWindow>

#include "Agents/Catalog/AgentConversationCatalog.h"
#include "Agents/Chat/Adapters/AgentChatAdapterFactory.h"
#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Kinds/TerminalConversationRecoveryPolicy.h"
#include "Canvas/Attention/AgentAttentionArchive.h"
#include "Canvas/Attention/AgentAttentionCenter.h"
#include "Canvas/Attention/AgentAttentionNotifier.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/AppShell/SettingsStore.h"
#include "Platform/ImageCodec.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"

namespace qm {

namespace {

// The host's title while the agents' work is still there.
QCoro::Task<std::optional<QString>> summarizeTitle(QPointer<AgentWork> self, AgentWorkHost* host, bool fromScreen,
                                                   QString agentName, QString currentTitle, QString text) {
    if (!self) co_return std::nullopt;
    co_return co_await host->summarizeTaskTitle(fromScreen, std::move(agentName), std::move(currentTitle),
                                                std::move(text));
}

// The agent's program as the terminal manager finds it; none when it is not installed.
QCoro::Task<std::optional<QString>> installedProgram(QPointer<TerminalManager> terminals, AgentKind agent) {
    if (!terminals) co_return std::nullopt;
    auto resolving = terminals->prepareExecutable(agent);
    const TerminalManager::ExecutableResult found = co_await std::move(resolving);
    if (!found) co_return std::nullopt;
    co_return *found;
}

// Whether the window is in front and showing, for the banner rules.
AgentAttentionNotifier::PresentationState windowPresentation() {
    AgentAttentionNotifier::PresentationState presentation;
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!gui) return presentation;
    presentation.appIsActive = QGuiApplication::applicationState() == Qt::ApplicationActive;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible() && window->windowState() != Qt::WindowMinimized) presentation.mainWindowVisible = true;
    }
    // X11 does not tell an application that it is covered.
    return presentation;
}

TerminalManager::Services terminalServices(ErrorCenter& errors) {
    TerminalManager::Services services;
    services.session.errors = &errors;
    return services;
}

}  // namespace

AgentWork::AgentWork(AgentWorkHost& host, Clock& clock, ErrorCenter& errors, SettingsStore& settings,
                     std::shared_ptr<DesktopNotifications> notifications, std::shared_ptr<UserDefaults> defaults,
                     QObject* parent)
    : QObject(parent),
      m_host(host),
      m_clock(clock),
      m_settings(settings),
      m_terminals(std::make_unique<TerminalManager>(clock, terminalServices(errors))),
      m_chats(std::make_unique<AgentChatManager>()),
      m_attentionNotifier(
          std::make_unique<AgentAttentionNotifier>(std::move(notifications), std::move(defaults), clock)) {}

AgentWork::~AgentWork() = default;

TerminalTaskRegistry& AgentWork::terminalTasks() {
    if (!m_terminalTasks) m_terminalTasks = std::make_unique<TerminalTaskRegistry>(*m_terminals, m_clock);
    return *m_terminalTasks;
}

AgentAttentionCenter& AgentWork::agentAttention() {
    if (!m_agentAttention) {
        // The inbox outlives the run, beside the workspaces it names.
        auto archive = std::make_unique<AgentAttentionArchive>(m_workspaces->supportDirectoryPath() +
                                                               QStringLiteral("/AgentAttention.json"));
        m_agentAttention = std::make_unique<AgentAttentionCenter>(*m_terminals, *m_workspaces, m_settings, m_clock,
                                                                  std::move(archive));
    }
    return *m_agentAttention;
}

void AgentWork::stop() {
    m_chats->closeAll();
    m_terminals->terminateAll();
}

void AgentWork::wire(CanvasStore& canvas, WorkspaceStore& workspaces, std::shared_ptr<ImageCodec> images) {
    QPointer<AgentWork> self(this);
    m_workspaces = &workspaces;
    m_conversationCatalog = std::make_unique<AgentConversationCatalog>(AgentConversationCatalog::Settings{
        .homeDirectory = QDir::homePath(),
        .environment = QProcessEnvironment::systemEnvironment(),
        .executable = [terminals = QPointer<TerminalManager>(m_terminals.get())](
                          AgentKind agent) { return installedProgram(terminals, agent); },
        .clock = &m_clock});
    AgentConversationCatalog* const catalog = m_conversationCatalog.get();
    TerminalSession::Services sessionServices = m_terminals->sessionServices();
    sessionServices.failedResumeMessage = &TerminalConversationRecoveryPolicy::failedResumeMessage;
    sessionServices.conversations.savedState = [catalog](AgentKind agent, const QString& id, const QString&) {
        return agent == AgentKind::codex ? catalog->codexRolloutState(id) : CodexRolloutState::present;
    };
    m_terminals->setSessionServices(std::move(sessionServices));
    canvas.agents().setConversationExistsQuery([catalog](const QString& id, AgentKind agent, const QString& directory) {
        return catalog->conversationExists(id, agent, directory);
    });
    // Native chats: each start finds its agent's program through the terminal manager and
    // reports its turns to the task registry, made on first use.
    Clock* const clock = &m_clock;
    m_chats->services = AgentChatServices{
        .makeAdapter =
            [clock, images = std::move(images)](const AgentChatLaunchContext& context) {
                return AgentChatAdapterFactory::make(context, *clock, images);
            },
        .executable = [terminals = QPointer<TerminalManager>(m_terminals.get())](
                          AgentKind agent) -> QCoro::Task<AgentChatServices::ExecutableResult> {
            if (!terminals) co_return std::optional<QString>();
            auto resolving = terminals->prepareExecutable(agent);
            co_return co_await std::move(resolving);
        },
        .catalog = catalog,
        .taskSink = [self]() -> TerminalTaskRegistry* { return self ? &self->terminalTasks() : nullptr; },
        .clock = clock,
        .homeDirectory = QDir::homePath(),
        .resumeBlockReason = {},
        .programSearchPath = [terminals = QPointer<TerminalManager>(m_terminals.get())](
                                 const QString& program) -> std::optional<QString> {
            if (!terminals) return std::nullopt;
            return terminals->searchPathFor(program);
        }};
    connect(m_terminals.get(), &TerminalManager::sessionCreated, this,
            [this](TerminalSession*) { terminalTasks().ensurePolling(); });
    connect(m_terminals.get(), &TerminalManager::sessionRelaunched, this, [this](TerminalSession* session) {
        if (session == nullptr) return;
        terminalTasks().terminalRestarted(session->id);
    });
    m_terminals->setQueries(
        {.taskTitleSummarizer =
             [self, host = &m_host](QString agentName, QString currentTitle, QString userRequest) {
                 return summarizeTitle(self, host, false, std::move(agentName), std::move(currentTitle),
                                       std::move(userRequest));
             },
         .taskTitleFromScreenSummarizer =
             [self, host = &m_host](QString agentName, QString currentTitle, QString screenTail) {
                 return summarizeTitle(self, host, true, std::move(agentName), std::move(currentTitle),
                                       std::move(screenTail));
             },
         .sessionVisibility =
             [store = QPointer<CanvasStore>(&canvas)](const QUuid& id) {
                 return store ? store->activeTerminalSessionIDs().contains(id) : false;
             },
         .externalRunningAgentCount =
             [chats = QPointer<AgentChatManager>(m_chats.get())] { return chats ? chats->runningCount() : 0; }});

    // A task the registry saw start by itself gets its title from the screen.
    terminalTasks().addTransitionObserver([self](const TerminalTaskRegistry::TaskTransition& transition) {
        if (!self) return;
        if (transition.kind != TerminalTaskRegistry::TaskTransition::Kind::started) return;
        if (transition.task.origin != TerminalTaskRegistry::TaskOrigin::observed) return;
        if (TerminalSession* session = self->terminals().session(transition.task.terminalID))
            self->terminals().refreshTaskSummaryFromTerminal(session);
    });
}

void AgentWork::bootAttention() {
    QPointer<AgentWork> self(this);
    AgentAttentionCenter& attention = agentAttention();
    attention.observe(terminalTasks());
    connect(&attention, &AgentAttentionCenter::eventRaised, this, [this](const AgentAttentionEvent& event) {
        attentionNotifier().post(event, m_settings);
        m_host.forwardAttentionToPhones(event);
    });
    connect(&attention, &AgentAttentionCenter::eventsWithdrawn, this,
            [this](const QList<QString>& ids) { attentionNotifier().clearDelivered(ids); });
    connect(&attention, &AgentAttentionCenter::firstTrackedRunStarted, this,
            [this] { attentionNotifier().requestAuthorizationIfNeeded(); });
    connect(&attention, &AgentAttentionCenter::eventOpened, this,
            [this](const AgentAttentionEvent& event) { m_host.jumpToAttention(event); });

    AgentAttentionNotifier& notifier = attentionNotifier();
    notifier.setQueries(
        {.attentionCenter = [self]() -> AgentAttentionCenter* { return self ? &self->agentAttention() : nullptr; },
         .presentationState = windowPresentation,
         .focusedCard = {}});
    connect(&notifier, &AgentAttentionNotifier::jumpRequested, this,
            [this](const AgentAttentionEvent& event) { m_host.jumpToAttention(event); });
    notifier.attach();
}

}  // namespace qm
