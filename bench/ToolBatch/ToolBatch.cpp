// From the model's tool call reaching the voice session to its answer queued for the
// socket: one canvas read on a typed turn, through the batch's gate, the orchestrator's
// gate and a handler that answers at once, and the world state the answer carries. The
// session runs against the local fake of the Live service on a manual clock.
#include <chrono>
#include <cstdio>
#include <memory>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTemporaryDir>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/WorldStateStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/AppShell/AppState.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Core/Stores/MemoryStore.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "Core/Stores/UsageStore.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "PlatformFakes/InMemoryUserDefaults.h"
#include "PlatformFakes/SimulatedAudioBackend.h"
#include "Support/FakeLiveServer.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"
#include "Voice/Live/GeminiReadinessCache.h"
#include "Voice/Session/VoiceSession.h"
#include "Voice/Speech/ScriptedSpeechRecognizer.h"

using namespace qm;
using namespace std::chrono_literals;

namespace {

QCoro::Task<QJsonObject> answered() { co_return ToolResults::succeeded(true); }

struct Harness {
    Harness()
        : server(identity),
          trust(identity.certificate),
          settings(defaults),
          memory(clock, clock.now(), folder.path()),
          usage(clock, clock.now(), folder.path()),
          metrics(clock, folder.filePath(QStringLiteral("request-metrics.json"))),
          traces(clock),
          limits(clock),
          errors(clock),
          terminals(clock),
          registry(terminals, clock),
          readiness(clock) {
        state.setPhase(AppPhase::ready);
        backend->currentRoute = AudioRoute{QStringLiteral("mic"), QStringLiteral("headphones"), true};
        ToolRouter::Services router;
        router.clock = &clock;
        Orchestrator::GateServices gate;
        gate.hooks.authorizationDenial = [](ToolName, const QJsonObject&, const GateBindings&,
                                            const ToolExecutionContext&) { return std::optional<QString>(); };
        orchestrator = std::make_unique<Orchestrator>(router, gate);
        orchestrator->router().setHandler(ToolName::canvasState, [](QJsonObject, ToolExecutionContext,
                                                                    EffectCancellationTokenPtr) { return answered(); });

        VoiceSessionServices s;
        s.clock = &clock;
        s.state = &state;
        s.errors = &errors;
        s.settings = &settings;
        s.defaults = &defaults;
        s.memory = &memory;
        s.usage = &usage;
        s.requestMetrics = &metrics;
        s.traces = &traces;
        s.providerLimits = &limits;
        s.terminals = &terminals;
        s.terminalTasks = [this] { return &registry; };
        s.cachedAPIKey = [] { return std::optional<QString>(QStringLiteral("AIzaBENCH-key-0123456789")); };
        s.audioBackend = backend;
        s.recognizers = test::ScriptedSpeechRecognizer::factory(speech);
        s.authorizeSpeech = []() -> QCoro::Task<bool> { co_return false; };
        s.endpoint = GenerativeLanguageEndpoint{QUrl(server.baseUrl())};
        s.readinessCache = &readiness;
        s.selectModel = [](QString, QString,
                           std::stop_token) -> QCoro::Task<std::expected<QString, GeminiValidationError>> {
            co_return QStringLiteral("gemini-3.1-flash-live-preview");
        };
        s.orchestrator = [this] { return orchestrator.get(); };
        s.worldState = [this] { return &world; };
        session = std::make_unique<VoiceSession>(s);
    }

    bool start() {
        session->activate();
        return test::waitUntil([&] { return state.voicePhase() == VoicePhase::listening(); });
    }

    test::TlsIdentity identity = test::TlsIdentity::selfSigned();
    test::FakeLiveServer server;
    test::ScopedTrust trust;
    QTemporaryDir folder;
    ManualClock clock;
    InMemoryUserDefaults defaults;
    AppState state;
    SettingsStore settings;
    MemoryStore memory;
    UsageStore usage;
    RequestMetricsStore metrics;
    VoiceActionTraceStore traces;
    ProviderLimitCenter limits;
    ErrorCenter errors;
    TerminalManager terminals;
    TerminalTaskRegistry registry;
    GeminiReadinessCache readiness;
    WorkspaceStore workspaces{folder.filePath(QStringLiteral("support")), folder.path(), clock};
    AgentChatManager chats;
    CanvasStore canvas{terminals, workspaces, chats, clock};
    WorldStateStore world{canvas, terminals};
    std::shared_ptr<SimulatedAudioBackend> backend = std::make_shared<SimulatedAudioBackend>();
    std::shared_ptr<test::ScriptedSpeechRecognizer::Record> speech =
        std::make_shared<test::ScriptedSpeechRecognizer::Record>();
    std::unique_ptr<Orchestrator> orchestrator;
    std::unique_ptr<VoiceSession> session;
};

void canvasReadOnTypedTurn(benchmark::State& bench) {
    Harness harness;
    if (!harness.start()) {
        bench.SkipWithError("the voice session did not start");
        return;
    }
    harness.session->sendTypedCommand(QStringLiteral("what's on my canvas"));
    const qint64 connection = harness.session->client().currentConnectionGeneration();
    const QJsonObject state{{QStringLiteral("action"), QStringLiteral("state")}};
    std::int64_t call = 0;
    for (auto _ : bench) {
        GeminiLiveEvent::ToolCall batch;
        batch.calls.append({QStringLiteral("call-%1").arg(++call), QStringLiteral("canvas_tool"), state});
        batch.connectionGeneration = connection;
        harness.session->handle(batch);
        while (harness.session->hasToolDispatchTasks()) QCoreApplication::processEvents();
    }
    const qsizetype frames = harness.server.framesOfLatest().size();
    benchmark::DoNotOptimize(frames);
}
BENCHMARK(canvasReadOnTypedTurn)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
