#pragma once

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <QList>
#include <QString>
#include <QStringList>

#include "Agents/Chat/Adapters/AgentChatAdapter.h"
#include "Agents/Chat/Adapters/AgentChatLaunchContext.h"
#include "Agents/Chat/Session/AgentChatQuestionRequest.h"
#include "Agents/Chat/Session/AgentChatSession.h"
#include "Agents/Chat/Transcript/AgentChatBlock.h"
#include "Agents/Chat/Transcript/AgentChatEvent.h"

namespace qm::test {

// Holds a coroutine of the adapter until the test releases it, so a test can act while a
// start, send or steer is "on its way".
struct ScriptedGate {
    bool held = false;
    std::coroutine_handle<> waiter;

    struct Awaiter {
        ScriptedGate* gate;
        bool await_ready() const noexcept { return !gate->held; }
        void await_suspend(std::coroutine_handle<> caller) noexcept { gate->waiter = caller; }
        void await_resume() const noexcept {}
    };
    Awaiter wait() { return {this}; }
    bool isWaiting() const { return bool(waiter); }
    void release() {
        held = false;
        if (auto caller = std::exchange(waiter, {})) caller.resume();
    }
};

// A chat adapter that runs no agent: it records every call, answers what the test
// scripted and emits the events the test hands it. Main thread only, like a real one.
class ScriptedAgentChatAdapter final : public AgentChatAdapter {
public:
    using AgentChatAdapter::respond;
    using AgentChatAdapter::send;
    using AgentChatAdapter::steer;

    struct Sent {
        QString text;
        Attachments attachments;
        std::optional<QString> clientMessageID;
    };
    struct Response {
        QString questionID;
        Answers answers;
        bool cancelled = false;
    };

    explicit ScriptedAgentChatAdapter(AgentChatLaunchContext launchContext = {}) : context(std::move(launchContext)) {}

    // --- Script
    Result startResult;
    // Emitted, in order, just before start() returns (a session-started event, a replay).
    QList<AgentChatEvent> startEvents;
    Result sendResult;
    Result steerResult;
    bool liveSteer = false;
    bool interruptible = true;
    bool liveModelSwitch = false;
    bool livePermissionSwitch = false;
    bool acceptsAnswers = true;
    // Reports an accepted answer's question resolved before returning, as the Codex
    // adapter does.
    bool resolvesAnswered = false;
    ScriptedGate startGate;
    ScriptedGate sendGate;
    ScriptedGate steerGate;

    // --- Record
    AgentChatLaunchContext context;
    int starts = 0;
    int stops = 0;
    int interrupts = 0;
    bool running = false;
    QList<Sent> sent;
    QList<Sent> steered;
    QList<Response> responses;
    // Permission answers: the request's id and the option as handed over.
    QList<std::pair<QString, AgentPermissionOption>> permissionAnswers;

    // Reports an event as the agent would.
    void report(const AgentChatEvent& event) { emitEvent(event); }

    bool supportsLiveModelSwitch() const override { return liveModelSwitch; }
    bool supportsLivePermissionSwitch() const override { return livePermissionSwitch; }
    bool supportsInterrupt() const override { return interruptible; }
    bool supportsLiveSteer() const override { return liveSteer; }
    bool isRunning() const override { return running; }

    QCoro::Task<Result> start() override {
        auto self = shared_from_this();
        ++starts;
        running = true;
        co_await startGate.wait();
        if (!startResult) running = false;
        for (const AgentChatEvent& event : startEvents) emitEvent(event);
        // Copies: QCoro moves from an lvalue given to co_return.
        Result result = startResult;
        co_return result;
    }
    QCoro::Task<Result> send(QString text, Attachments attachments) override {
        co_return co_await send(std::move(text), std::move(attachments), std::nullopt);
    }
    QCoro::Task<Result> send(QString text, Attachments attachments, std::optional<QString> clientMessageID) override {
        auto self = shared_from_this();
        sent.append({text, attachments, clientMessageID});
        co_await sendGate.wait();
        Result result = sendResult;
        co_return result;
    }
    QCoro::Task<Result> steer(QString text, Attachments attachments, std::optional<QString> clientMessageID) override {
        auto self = shared_from_this();
        steered.append({text, attachments, clientMessageID});
        co_await steerGate.wait();
        Result result = steerResult;
        co_return result;
    }
    void respond(const AgentPermissionRequest& request, const AgentPermissionOption& option) override {
        permissionAnswers.append({request.id, option});
    }
    bool respond(const AgentChatQuestionRequest& question, const Answers& answers, bool cancelled) override {
        if (!acceptsAnswers) return false;
        responses.append({question.id, answers, cancelled});
        if (resolvesAnswered) emitEvent(AgentChatEvent(AgentChatEvent::QuestionResolved{.id = question.id}));
        return true;
    }
    QCoro::Task<bool> setModel(std::optional<QString>) override { co_return bool(liveModelSwitch); }
    QCoro::Task<bool> setPermissionMode(TerminalAgentLaunchConfiguration::PermissionMode) override {
        co_return bool(livePermissionSwitch);
    }
    void interrupt() override { ++interrupts; }
    void stop() override {
        ++stops;
        running = false;
    }
};

// A program lookup that always finds `path`.
inline AgentChatServices::ExecutableLookup fixedAgentExecutable(QString path) {
    return [path = std::move(path)](AgentKind) -> QCoro::Task<AgentChatServices::ExecutableResult> {
        AgentChatServices::ExecutableResult result = std::optional<QString>(path);
        co_return result;
    };
}

// A factory of scripted adapters that keeps what it made. `prepare` runs on each new
// adapter before the session sees it; agents in `unsupported` get none.
struct ScriptedAdapterFactory {
    QList<std::shared_ptr<ScriptedAgentChatAdapter>> made;
    std::function<void(ScriptedAgentChatAdapter&)> prepare;

    AgentChatAdapterMaker factory() {
        return [this](const AgentChatLaunchContext& context) -> std::shared_ptr<AgentChatAdapter> {
            if (context.agent == AgentKind::shell) return nullptr;
            auto adapter = std::make_shared<ScriptedAgentChatAdapter>(context);
            if (prepare) prepare(*adapter);
            made.append(adapter);
            return adapter;
        };
    }
    ScriptedAgentChatAdapter& last() { return *made.last(); }

    // Real chat sessions over these adapters, for a chat manager's `sessionFactory`: the
    // agent's program is found at "/usr/bin/agent", the clock and home are the test's.
    std::function<AgentChatSession*(const AgentChatSessionSettings&)> sessions(Clock& clock, QString home) {
        return [this, &clock, home = std::move(home)](const AgentChatSessionSettings& settings) {
            AgentChatServices services;
            services.makeAdapter = factory();
            services.executable = fixedAgentExecutable(QStringLiteral("/usr/bin/agent"));
            services.clock = &clock;
            services.homeDirectory = home;
            return new AgentChatSession(settings, std::move(services));
        };
    }
};

}  // namespace qm::test
