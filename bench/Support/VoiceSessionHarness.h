#pragma once

// A voice session against the local fake of the Live service on a manual clock, its tool
// calls gated by the real orchestrator with handlers that answer at once, as the voice
// benchmarks run it. Main thread, under a QCoreApplication.
#include <memory>

#include <QCoreApplication>
#include <QJsonObject>
#include <QTemporaryDir>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/WorldStateStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Cognition/CognitionService.h"
#include "Cognition/GenerativeLanguage/BoundedHttp.h"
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
#include "Support/FakeModelServer.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"
#include "Voice/Live/GeminiReadinessCache.h"
#include "Voice/Live/LocalReceiptSpeechRenderer.h"
#include "Voice/Session/VoiceSession.h"
#include "Voice/Speech/ScriptedSpeechRecognizer.h"

namespace qm {

inline QCoro::Task<QJsonObject> answeredAtOnce() { co_return ToolResults::succeeded(true); }

struct VoiceSessionHarness {
    enum class Receipts { unspoken, spoken };

    // Spoken receipts are rendered by a receipt voice of their own, a second local fake that
    // says what it is asked; the text model's questions then go to a local fake that serves
    // no model, so a receipt's language is decided on the device or not at all.
    // `hearsTheUser`: the on-device recogniser is allowed and gives the user's words.
    explicit VoiceSessionHarness(Receipts receipts = Receipts::unspoken, bool hearsTheUser = false)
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
        orchestrator->router().setHandler(
            ToolName::canvasState,
            [](QJsonObject, ToolExecutionContext, EffectCancellationTokenPtr) { return answeredAtOnce(); });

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
        s.authorizeSpeech = [hearsTheUser]() -> QCoro::Task<bool> { co_return hearsTheUser; };
        s.endpoint = GenerativeLanguageEndpoint{QUrl(server.baseUrl())};
        s.readinessCache = &readiness;
        s.selectModel = [](QString, QString,
                           std::stop_token) -> QCoro::Task<std::expected<QString, GeminiValidationError>> {
            co_return QStringLiteral("gemini-3.1-flash-live-preview");
        };
        s.orchestrator = [this] { return orchestrator.get(); };
        s.worldState = [this] { return &world; };
        s.canvas = &canvas;
        if (receipts == Receipts::spoken) {
            receiptVoice = std::make_unique<test::FakeLiveServer>(identity);
            receiptVoice->speakReceipts = true;
            s.receiptSpeech = std::make_shared<LocalReceiptSpeechRenderer>(
                GeminiLiveClient::create(clock, GenerativeLanguageEndpoint{QUrl(receiptVoice->baseUrl())}), clock);
            models = std::make_unique<test::FakeModelServer>(identity);
            cognition = std::make_unique<CognitionService>(clock, GenerativeLanguageEndpoint{QUrl(models->baseUrl())},
                                                           CognitionService::OnDeviceResponder{});
            s.cognition = cognition.get();
        }
        receiptSpeech = s.receiptSpeech;
        session = std::make_unique<VoiceSession>(s);
    }

    // The session and its sockets close before the services they talk to.
    ~VoiceSessionHarness() {
        session.reset();
        receiptSpeech.reset();
        cognition.reset();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        BoundedHttp::releaseConnections();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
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
    std::unique_ptr<test::FakeLiveServer> receiptVoice;
    std::unique_ptr<test::FakeModelServer> models;
    std::unique_ptr<CognitionService> cognition;
    std::shared_ptr<LocalReceiptSpeechRenderer> receiptSpeech;
    std::unique_ptr<VoiceSession> session;
};

}  // namespace qm
