// The container's wiring for terminal sessions and the task registry.
#include "App/AppServices.h"

#include <QDir>
#include <QPointer>
#include <QProcessEnvironment>

#include "Agents/Catalog/AgentConversationCatalog.h"
#include "Agents/Chat/Adapters/AgentChatAdapterFactory.h"
#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Kinds/TerminalConversationRecoveryPolicy.h"
#include "App/Shell/ApiKeyService.h"
#include "Canvas/Store/CanvasStore.h"
#include "Cognition/Questions/AgentTaskTitleQuestion.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"

namespace qm {

namespace {

// Asks the cognition service for a title only when a key is at hand.
QCoro::Task<std::optional<QString>> summarizeTitle(QPointer<AppServices> self, bool fromScreen, QString agentName,
                                                   QString currentTitle, QString text) {
    if (!self || !self->apiKeys().hasKey()) co_return std::nullopt;
    const QString key = *self->apiKeys().cachedAPIKey();
    if (fromScreen)
        co_return co_await AgentTaskTitleQuestion::askFromScreen(self->cognition(), key, agentName, currentTitle, text);
    co_return co_await AgentTaskTitleQuestion::ask(self->cognition(), key, agentName, currentTitle, text);
}

// The agent's program as the terminal manager finds it; none when it is not installed.
QCoro::Task<std::optional<QString>> installedProgram(QPointer<TerminalManager> terminals, AgentKind agent) {
    if (!terminals) co_return std::nullopt;
    auto resolving = terminals->prepareExecutable(agent);
    const TerminalManager::ExecutableResult found = co_await std::move(resolving);
    if (!found) co_return std::nullopt;
    co_return *found;
}

}  // namespace

void AppServices::wireTerminals() {
    QPointer<AppServices> self(this);
    m_conversationCatalog = std::make_unique<AgentConversationCatalog>(AgentConversationCatalog::Settings{
        .homeDirectory = QDir::homePath(),
        .environment = QProcessEnvironment::systemEnvironment(),
        .executable = [terminals = QPointer<TerminalManager>(m_terminals.get())](
                          AgentKind agent) { return installedProgram(terminals, agent); },
        .clock = &clock()});
    AgentConversationCatalog* const catalog = m_conversationCatalog.get();
    TerminalSession::Services sessionServices = m_terminals->sessionServices();
    sessionServices.failedResumeMessage = &TerminalConversationRecoveryPolicy::failedResumeMessage;
    sessionServices.conversations.savedState = [catalog](AgentKind agent, const QString& id, const QString&) {
        return agent == AgentKind::codex ? catalog->codexRolloutState(id) : CodexRolloutState::present;
    };
    m_terminals->setSessionServices(std::move(sessionServices));
    m_canvas->agents().setConversationExistsQuery(
        [catalog](const QString& id, AgentKind agent, const QString& directory) {
            return catalog->conversationExists(id, agent, directory);
        });
    // Native chats: each start finds its agent's program through the terminal manager and
    // reports its turns to the task registry, made on first use.
    Clock* const clock = &this->clock();
    m_chats->services = AgentChatServices{
        .makeAdapter =
            [clock, images = desktop().images](const AgentChatLaunchContext& context) {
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
             [self](QString agentName, QString currentTitle, QString userRequest) {
                 return summarizeTitle(self, false, std::move(agentName), std::move(currentTitle),
                                       std::move(userRequest));
             },
         .taskTitleFromScreenSummarizer =
             [self](QString agentName, QString currentTitle, QString screenTail) {
                 return summarizeTitle(self, true, std::move(agentName), std::move(currentTitle),
                                       std::move(screenTail));
             },
         .sessionVisibility =
             [canvas = QPointer<CanvasStore>(m_canvas.get())](const QUuid& id) {
                 return canvas ? canvas->activeTerminalSessionIDs().contains(id) : false;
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

}  // namespace qm
