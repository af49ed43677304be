// A final prompt for a coding-agent card through the whole safety gate, from `execute`
// until its handler is entered: identity and replay lookup, composer reconciliation,
// the terminal binders and payload authority, the retry tail, the data plane, a planned
// ledger entry on disk and the authority. Two fake agents run on real terminals
// ("Atlas", Codex style, and "Nova", Claude style); no text model is asked. The handler
// only notes the time it was entered.
#include <chrono>
#include <memory>

#include <benchmark/benchmark.h>

#include "Support/SmokeRun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/Ledger/ActionLedger.h"
#include "Core/Stores/TelemetryStore.h"
#include "Foundation/Runtime/SystemClock.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "PlatformFakes/InMemoryUserDefaults.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"

using namespace qm;
using namespace std::chrono_literals;

namespace {

QString agentScript(const QTemporaryDir& home, const QString& style) {
    const QString script = home.filePath(style);
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(QStringLiteral("#!/bin/sh\nexec '%1' --style %2 --busy-ms 0\n")
                   .arg(QStringLiteral(QM_FAKE_AGENT), style)
                   .toUtf8());
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return script;
}

struct Canvas {
    QTemporaryDir home;
    SystemClock clock;
    TerminalManager terminals{clock};
    WorkspaceStore workspaces{home.filePath(QStringLiteral("support")), home.path(), clock};
    AgentChatManager chats;
    CanvasStore store{terminals, workspaces, chats, clock};
    std::unique_ptr<ActionLedger> ledger;
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    TelemetryStore telemetry{clock, Analytics::Services{defaults, nullptr}};
    std::unique_ptr<Orchestrator> orchestrator;
    QElapsedTimer sinceExecute;
    qint64 enteredAfterNs = -1;

    bool start() {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        environment.insert(QStringLiteral("HOME"), home.path());
        TerminalSession::Services sessionServices = terminals.sessionServices();
        sessionServices.environment = environment;
        sessionServices.homeDirectory = home.path();
        sessionServices.temporaryDirectory = home.path();
        sessionServices.runDiscoveryProcess = {};
        sessionServices.conversations = {};
        terminals.setSessionServices(std::move(sessionServices));
        workspaces.replaceForTesting({}, std::nullopt);
        const auto atlas =
            store.addPreparedTerminal(AgentKind::codex, agentScript(home, QStringLiteral("codex")), home.path(),
                                      QStringLiteral("Atlas"), {}, std::nullopt, TerminalPresentationMode::terminal);
        const auto nova =
            store.addPreparedTerminal(AgentKind::claude, agentScript(home, QStringLiteral("claude")), home.path(),
                                      QStringLiteral("Nova"), {}, std::nullopt, TerminalPresentationMode::terminal);
        if (!atlas || !nova) return false;
        auto opened = ActionLedger::open(home.filePath(QStringLiteral("action-ledger.json")), {}, clock);
        if (!opened) return false;
        ledger = std::move(*opened);
        ToolRouter::Services services;
        services.clock = &clock;
        services.canvas = &store;
        services.terminals = &terminals;
        Orchestrator::GateServices gate;
        gate.actionLedger = [this] { return ledger.get(); };
        gate.telemetry = &telemetry;
        orchestrator = std::make_unique<Orchestrator>(services, gate);
        orchestrator->router().setHandler(
            ToolName::sendPrompt, [this](QJsonObject, ToolExecutionContext, EffectCancellationTokenPtr) {
                enteredAfterNs = sinceExecute.nsecsElapsed();
                return []() -> QCoro::Task<QJsonObject> { co_return ToolResults::succeeded(true); }();
            });
        // Both agents at their empty prompt.
        const QElapsedTimer waited = [] {
            QElapsedTimer timer;
            timer.start();
            return timer;
        }();
        const auto ready = [&](const QUuid& id) {
            TerminalSession* session = terminals.session(id);
            return session && session->runtimeState() == TerminalRuntimeState::ready &&
                   session->deliveryComposerState() == TerminalComposerState::empty;
        };
        while (!(ready(atlas->id) && ready(nova->id))) {
            if (waited.elapsed() > 30'000) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::usleep(500);
        }
        return true;
    }
};

void finalPromptToHandler(benchmark::State& state) {
    Canvas canvas;
    if (!canvas.start()) {
        state.SkipWithError("the agents never reached their prompt");
        return;
    }
    const QJsonObject args{{QStringLiteral("terminal"), QStringLiteral("Atlas")},
                           {QStringLiteral("text"), QStringLiteral("run the tests")},
                           {QStringLiteral("submit"), true}};
    qint64 n = 0;
    double totalNs = 0;
    for (auto _ : state) {
        ToolExecutionContext context;
        // The user's own request, naming the card and the words the call types: the gate
        // binds both to it.
        context.userIntent = QStringLiteral("tell Atlas to run the tests");
        context.authorityIsFinal = true;
        context.conversationID = QStringLiteral("conversation-1");
        context.callID = QStringLiteral("k%1").arg(++n);
        context.sessionGeneration = 1;
        // A turn of its own each time: the same failing action would otherwise be braked.
        context.userIntentEpoch = static_cast<quint64>(n);
        context.semanticAuthority = ToolSemanticAuthority::trustedFinalGeminiPlan;
        canvas.enteredAfterNs = -1;
        canvas.sinceExecute.start();
        const QJsonObject result =
            QCoro::waitFor(canvas.orchestrator->execute(QStringLiteral("send_prompt"), args, context));
        if (canvas.enteredAfterNs < 0) {
            state.SkipWithError(qPrintable(QStringLiteral("the handler was not entered: ") +
                                           result.value(QStringLiteral("error")).toString()));
            return;
        }
        totalNs += double(canvas.enteredAfterNs);
    }
    state.counters["execute_to_handler_us"] = benchmark::Counter(totalNs / 1000.0 / double(std::max<qint64>(n, 1)));
}

}  // namespace

BENCHMARK(finalPromptToHandler)->Unit(benchmark::kMicrosecond)->Iterations(qm::bench::iterations(300));
