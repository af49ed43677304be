// The container's wiring for terminal sessions and the task registry.
#include "App/AppServices.h"

#include <QPointer>

#include "App/Shell/ApiKeyService.h"
#include "Canvas/Store/CanvasStore.h"
#include "Cognition/CognitionService.h"
#include "Terminal/ChatSession/AgentChatManager.h"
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
        co_return co_await self->cognition().summarizeAgentTaskTitleFromScreen(key, agentName, currentTitle, text);
    co_return co_await self->cognition().summarizeAgentTaskTitle(key, agentName, currentTitle, text);
}

}  // namespace

void AppServices::wireTerminals() {
    QPointer<AppServices> self(this);
    m_terminals->externalRunningAgentCountProvider = [chats = QPointer<AgentChatManager>(m_chats.get())] {
        return chats ? chats->runningCount() : 0;
    };
    m_terminals->sessionVisibilityProvider = [canvas = QPointer<CanvasStore>(m_canvas.get())](const QUuid& id) {
        return canvas ? canvas->activeTerminalSessionIDs().contains(id) : false;
    };
    m_terminals->onSessionCreated = [self](TerminalSession*) {
        if (!self) return;
        self->terminalTasks().ensurePolling();
    };
    m_terminals->onSessionRelaunched = [self](TerminalSession* session) {
        if (!self || session == nullptr) return;
        self->terminalTasks().terminalRestarted(session->id);
    };
    m_terminals->taskTitleSummarizer = [self](QString agentName, QString currentTitle, QString userRequest) {
        return summarizeTitle(self, false, std::move(agentName), std::move(currentTitle), std::move(userRequest));
    };
    m_terminals->taskTitleFromScreenSummarizer = [self](QString agentName, QString currentTitle, QString screenTail) {
        return summarizeTitle(self, true, std::move(agentName), std::move(currentTitle), std::move(screenTail));
    };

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
