#pragma once

#include <functional>
#include <utility>

#include <QList>
#include <QString>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Chat/Session/AgentChatSession.h"
#include "Support/ScriptedAgentChatAdapter.h"

namespace qm::test {

// A native chat session that runs no agent: each operation does what the test set
// up and is recorded. For tests of callers that need outcomes the real session only
// reaches through a whole exchange; the real session with a ScriptedAgentChatAdapter
// is the double of choice.
class ScriptedAgentChatSession final : public AgentChatSession {
public:
    using AgentChatSession::AgentChatSession;
    using AgentChatSession::setStartGeneration;

    // --- Script
    // start() and restart() leave the session running and idle unless this is set.
    std::optional<QString> startFailure;
    bool acceptsLiveChanges = true;
    AgentChatSubmissionOutcome sendOutcome = AgentChatSubmissionOutcome::delivered;
    // The task a delivered or steered message is recorded as.
    std::optional<QUuid> deliveryTask;
    // Runs inside applyLive before it answers, as other work would while it is awaited.
    std::function<void()> duringApplyLive;
    // The next restart (that one only) waits for restartGate's release before it takes
    // its settings.
    bool holdsNextRestart = false;
    ScriptedGate restartGate;

    // A turn is running that the agent can be asked to stop.
    bool interruptible = false;
    // Whether the agent takes an answer to its question.
    bool acceptsAnswers = true;

    // What isRunning() answers; start() and restart() set it.
    bool running = false;

    // --- Record
    struct Response {
        QString questionID;
        QHash<QString, QStringList> answers;
        bool cancelled = false;
    };
    QList<Response> responses;
    int interrupts = 0;
    int startCount = 0;
    int stopCount = 0;
    QList<TerminalAgentLaunchConfiguration> restarts;
    QStringList sent;

    QCoro::Task<> start() override {
        ++startCount;
        settle();
        co_return;
    }
    QCoro::Task<> restart(TerminalAgentLaunchConfiguration configuration) override {
        restarts.append(configuration);
        if (std::exchange(holdsNextRestart, false)) {
            restartGate.held = true;
            co_await restartGate.wait();
        }
        setLaunchConfiguration(configuration);
        settle();
        co_return;
    }
    QCoro::Task<bool> applyLive(LaunchChange change) override {
        if (duringApplyLive) duringApplyLive();
        if (!acceptsLiveChanges || !running) co_return false;
        TerminalAgentLaunchConfiguration changedConfiguration = launchConfiguration();
        change(changedConfiguration);
        setLaunchConfiguration(changedConfiguration);
        Q_EMIT changed();
        co_return true;
    }
    QCoro::Task<AgentChatSubmissionOutcome> send(QString text) override {
        sent.append(text);
        const bool handedOn =
            sendOutcome == AgentChatSubmissionOutcome::delivered || sendOutcome == AgentChatSubmissionOutcome::steered;
        setLastDeliveryTaskID(handedOn ? deliveryTask : std::nullopt);
        co_return sendOutcome;
    }
    bool canInterrupt() const override { return interruptible; }
    void interrupt() override {
        if (!interruptible) return;
        ++interrupts;
        pauseQueue();
    }
    bool respond(const AgentChatQuestionRequest& question, const QHash<QString, QStringList>& answers,
                 bool cancelled) override {
        if (!acceptsAnswers) return false;
        responses.append({question.id, answers, cancelled});
        return true;
    }
    void stop() override {
        ++stopCount;
        running = false;
        setConnecting(false);
        setStartGeneration(startGeneration() + 1);
    }
    bool isRunning() const override { return running; }

private:
    void settle() {
        setStartGeneration(startGeneration() + 1);
        setConnecting(false);
        AgentChatTranscript settled = transcript();
        if (startFailure) {
            running = false;
            settled.status = AgentChatStatus::failed(*startFailure);
        } else {
            running = true;
            settled.status = AgentChatStatus::idle();
        }
        setTranscript(std::move(settled));
        Q_EMIT changed();
    }
};

// Installs a factory of scripted sessions on a chat manager and keeps what it made.
struct ScriptedChatFactory {
    QList<ScriptedAgentChatSession*> made;
    // Runs on each new session before the canvas sees it.
    std::function<void(ScriptedAgentChatSession&)> prepare;

    void install(AgentChatManager& chats) {
        chats.sessionFactory = [this](const AgentChatSessionSettings& settings) {
            auto* session = new ScriptedAgentChatSession(settings);
            if (prepare) prepare(*session);
            made.append(session);
            return session;
        };
    }
};

}  // namespace qm::test
