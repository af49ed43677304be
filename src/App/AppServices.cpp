#include "App/AppServices.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QThreadPool>

#include <QGuiApplication>
#include <QWindow>
#include "Agents/Catalog/AgentConversationCatalog.h"
#include "Agents/Chat/Session/AgentChatManager.h"
#include "App/Canvas/CanvasCaptures.h"
#include "App/Canvas/CanvasRestoration.h"
#include "App/Shell/ApiKeyService.h"
#include "App/Shell/GlobalShortcuts.h"
#include "App/Shell/LaunchPhase.h"
#include "App/Shell/LocalDataDeletion.h"
#include "App/Shell/OnDeviceLanguage.h"
#include "App/Shell/OnDeviceSpeech.h"
#include "Canvas/Attention/AgentAttentionCenter.h"
#include "Canvas/Attention/AgentAttentionNotifier.h"
#include "Canvas/Store/AnnotatedCaptures.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/WorldStateStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Cognition/CognitionService.h"
#include "ComputerUse/Accessibility/AXControl.h"
#include "ComputerUse/Driver/BackgroundComputerUseDrivers.h"
#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "Core/AppShell/AppState.h"
#include "Core/AppShell/CrashReporter.h"
#include "Core/AppShell/HotkeyManager.h"
#include "Core/AppShell/PermissionsManager.h"
#include "Core/AppShell/ScreenshotWatcher.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/ProviderLimitAnnouncer.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Core/Attention/ReportCenter.h"
#include "Core/Stores/Analytics.h"
#include "Core/Stores/LocalRecords.h"
#include "Core/Stores/MakerService.h"
#include "Core/Stores/MemoryStore.h"
#include "Core/Stores/TelemetryStore.h"
#include "Core/Stores/VoiceActionTraceStore.h"
#include "Core/Update/UpdateCenter.h"
#include "Foundation/Runtime/LocalQARuntime.h"
#include "Foundation/Runtime/Logging.h"
#include "Orchestrator/Binding/VoiceConfirmationQueue.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Platform/FrontmostAppMonitor.h"
#include "Platform/Linux/AvahiServiceAdvertiser.h"
#include "Platform/Linux/PulseAudioBackend.h"
#include "Platform/PowerManagement.h"
#include "Platform/RunningApplications.h"
#include "Platform/SystemPermissions.h"
#include "Remote/Bridge/RemoteBridgeServices.h"
#include "Remote/Service/RemoteControlService.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"
#include "Voice/Dispatch/GateConfirmationHooks.h"
#include "Voice/Live/GeminiReadinessCache.h"
#include "Voice/Live/LocalReceiptSpeechRenderer.h"
#include "Voice/Session/VoiceSession.h"
#include "Voice/Speech/Linux/PocketsphinxSpeechRecognizer.h"
#include "Voice/Speech/Linux/PulseWakeMicrophoneCapture.h"
#include "Voice/Speech/LiveTranscriber.h"
#include "Voice/Speech/WakeWordListener.h"

QM_LOGGING_CATEGORY(lcLifecycle, "lifecycle")

namespace qm {

using namespace std::chrono_literals;

AppServices& AppServices::shared() {
    static AppServices* instance = new AppServices(AppEnvironment::ofProcess());
    return *instance;
}

AppServices::AppServices(Environment environment, QObject* parent)
    : QObject(parent), m_environment(AppEnvironment::completed(std::move(environment))) {
    Clock& clock = *m_environment.clock;
    const QString& support = m_environment.supportDirectory;
    const Analytics::Services analytics{m_environment.defaults, m_environment.secrets};

    m_state = std::make_unique<AppState>();
    m_errors = std::make_unique<ErrorCenter>(
        clock, [this](PermissionKind kind) { return permissions().openSystemSettings(kind); });
    // Refreshes the statuses as it is made.
    m_permissions =
        std::make_unique<PermissionsManager>(*m_environment.systemPermissions, *m_environment.defaults, clock);
    m_settings = std::make_unique<SettingsStore>(*m_environment.defaults);
    // Events and telemetry days go out with this container's settings and keyring.
    Analytics::configure(analytics);
    m_records = std::make_unique<LocalRecords>(clock, clock.now(), support, analytics);

    AgentWorkHost& agentsHost = *this;
    m_agents = std::make_unique<AgentWork>(agentsHost, clock, *m_errors, *m_settings, m_environment.notifications,
                                           m_environment.defaults);
    m_hotkey = std::make_unique<HotkeyManager>(*m_environment.hotKeys);
    m_screenshotWatcher = std::make_unique<ScreenshotWatcher>(clock);
    m_updates = std::make_unique<AppUpdates>(clock, m_environment, [this] { handOverForUpdate(); });
    m_reports = std::make_unique<ReportCenter>(analytics, support + QStringLiteral("/Reports"));
    m_voiceActionTraces = std::make_unique<VoiceActionTraceStore>(clock);
    DesktopControlHost& desktopHost = *this;
    m_desktopControl = std::make_unique<DesktopControl>(desktopHost, clock, m_environment.desktop,
                                                        m_environment.systemPermissions, terminals());

    // Questions go where the voice goes: a harness run's key never reaches the real service.
    m_onDeviceLanguage = std::make_unique<OnDeviceLanguage>(clock, *m_state, *m_settings, *m_errors);
    const GenerativeLanguageEndpoint endpoint =
        m_environment.generativeLanguageEndpoint.value_or(GenerativeLanguageEndpoint{});
    m_cognition = std::make_unique<CognitionService>(clock, endpoint, m_onDeviceLanguage->responder());
    m_providerLimits = std::make_unique<ProviderLimitCenter>(clock);
    m_readinessCache = std::make_unique<GeminiReadinessCache>(clock);

    m_workspaces = std::make_unique<WorkspaceStore>(support, QDir::homePath(), clock);
    m_canvas = std::make_unique<CanvasStore>(terminals(), *m_workspaces, chats(), clock);
    m_canvas->agents().setHomeDirectory(QDir::homePath());
    m_canvas->setErrorCenter(m_errors.get());

    createOperations();
    wireAppShell();
    // Creates the task registry: after the canvas.
    m_agents->wire(*m_canvas, *m_workspaces, m_environment.desktop.images);
    wireCanvas();
}

AppServices::~AppServices() = default;

void AppServices::endVoiceSession(const char* caller, int line) {
    if (hasVoice()) voice().deactivate(caller, line);
}

AudioBackend& AppServices::audioBackend() {
    if (!m_environment.audioBackend) m_environment.audioBackend = std::make_shared<PulseAudioBackend>();
    return *m_environment.audioBackend;
}

namespace {

// The running application with that process id; none when there is none or the list
// cannot be read.
std::optional<RunningApplication> runningApplication(const std::shared_ptr<RunningApplications>& running, qint64 pid) {
    if (!running) return std::nullopt;
    const auto applications = running->runningApplications();
    if (!applications) return std::nullopt;
    for (const RunningApplication& application : *applications) {
        if (application.pid == pid) return application;
    }
    return std::nullopt;
}

// The agent's installed program as terminal creation finds it; none when absent.
QCoro::Task<std::optional<QString>> preparedAgentProgram(QPointer<AppServices> services, AgentKind agent) {
    if (!services) co_return std::nullopt;
    auto preparing = services->terminals().prepareExecutable(agent);
    const auto prepared = co_await preparing;
    if (!prepared || !*prepared) co_return std::nullopt;
    co_return **prepared;
}

// The folder the user picks for a new workspace; none without a main window.
QCoro::Task<std::optional<QString>> chosenWorkspaceFolder(QPointer<AppServices> services) {
    if (!services || !services->workspaceFolderChooser()) co_return std::nullopt;
    auto choosing = services->workspaceFolderChooser()();
    co_return co_await choosing;
}

// The application's own window for a canvas capture: the focused top-level window,
// else the first visible one; none while none shows.
QWindow* ownCaptureWindow() {
    QWindow* focused = QGuiApplication::focusWindow();
    if (focused && focused->isTopLevel() && focused->type() == Qt::Window && focused->isVisible()) return focused;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible() && window->type() == Qt::Window) return window;
    }
    return nullptr;
}

VoiceConfirmationHooks voiceConfirmationHooks(QPointer<AppServices> self) {
    // Only a call through the gate makes the orchestrator: before one, nothing is pending.
    return gateConfirmationHooks([self]() -> VoiceConfirmationQueue* {
        return self && self->hasOrchestrator() ? &self->orchestrator().confirmations() : nullptr;
    });
}

}  // namespace

Orchestrator& AppServices::orchestrator() {
    if (!m_orchestrator) {
        QPointer<AppServices> self(this);
        Orchestrator::Services services;
        services.clock = m_environment.clock;
        services.canvas = m_canvas.get();
        services.workspaces = m_workspaces.get();
        services.terminals = &terminals();
        services.terminalTasks = [self]() -> TerminalTaskRegistry* { return self ? &self->terminalTasks() : nullptr; };
        services.memory = &m_records->memory();
        services.errors = m_errors.get();
        services.homeDirectory = QDir::homePath();
        services.worldSnapshot = [self] { return self ? self->worldState().fullSnapshotPayload() : QJsonObject(); };
        // Each look turns the desktop's accessibility on again: toolkits such as Qt expose
        // their controls only while it is on, and a new login session starts with it off.
        services.accessibilityTrusted = [permissions = m_environment.systemPermissions] {
            return permissions && permissions->isAccessibilityTrusted(true);
        };
        services.computerControlEnabled = [self] { return self && self->settings().computerControlEnabled(); };
        services.regularApplicationName = [running =
                                               m_environment.desktop.running](pid_t pid) -> std::optional<QString> {
            const auto application = runningApplication(running, pid);
            if (!application || application->name.isEmpty()) return std::nullopt;
            return application->name;
        };
        services.resolveBinary = [self](AgentKind agent) { return preparedAgentProgram(self, agent); };
        services.chooseFolder = [self] { return chosenWorkspaceFolder(self); };
        services.catalog = &conversationCatalog();
        m_desktopControl->wireToolkit(services.toolkit);
        services.screen.capture = m_environment.desktop.capture;
        services.screen.screenRecordingGranted = [self] {
            if (!self) return false;
            self->permissions().refresh();
            return self->permissions().isGranted(PermissionKind::screenRecording);
        };
        services.screen.state = m_state.get();
        services.screen.sendVisionFrame = [self](QByteArray jpeg, EffectCancellationTokenPtr token) {
            return self && self->voice().sendVisionFrame(jpeg, token);
        };
        services.screen.ownWindow = &ownCaptureWindow;
        services.screen.backgroundComputerUse = &backgroundComputerUse();
        services.screen.hostAppId = QStringLiteral("com.quillmere.app");
        if (const auto source = m_environment.npmTarballSource)
            services.installerHost = [source = *source] {
                TerminalAgentInstaller::Host host = TerminalAgentInstaller::Host::system();
                // A harness run's package managers are the ones on its own PATH.
                host.packageManagerDirectories.clear();
                host.nodeDirectories.clear();
                host.npmTarball = [source](const NpmPackageIdentity&) { return source; };
                return host;
            };
        Orchestrator::GateServices gate;
        LocalRecords* records = m_records.get();
        gate.actionLedger = [records] { return records->actionLedger(); };
        gate.actionLedgerInitializationError = [records] { return records->actionLedgerInitializationError(); };
        gate.telemetry = &m_records->telemetry();
        gate.voiceActionTraces = m_voiceActionTraces.get();
        gate.runningApplicationIdentifier = [running =
                                                 m_environment.desktop.running](qint64 pid) -> std::optional<QString> {
            const auto application = runningApplication(running, pid);
            if (!application || application->id.isEmpty()) return std::nullopt;
            return application->id;
        };
        gate.runningApplication = [running = m_environment.desktop.running](qint64 pid) {
            return runningApplication(running, pid);
        };
        gate.cognition = m_cognition.get();
        gate.cachedAPIKey = [keys = m_apiKeys.get()] { return keys->cachedAPIKey(); };
        gate.payloadExtractionEnabled = [self] { return self && self->settings().cognitionPayloadExtraction(); };
        gate.accessibilityControl = accessibilityControl();
        gate.computerUseDriver = &computerUse();
        m_orchestrator = std::make_unique<Orchestrator>(std::move(services), std::move(gate));
    }
    return *m_orchestrator;
}

OnDeviceSpeech& AppServices::onDeviceSpeech() {
    if (!m_onDeviceSpeech)
        m_onDeviceSpeech = std::make_unique<OnDeviceSpeech>(*m_settings, *m_state, [this] {
            if (m_voice) m_voice->refreshRecognitionConfiguration();
        });
    return *m_onDeviceSpeech;
}

VoiceSession& AppServices::voice() {
    if (m_voice) return *m_voice;
    audioBackend();
    if (!m_environment.speechRecognizers) m_environment.speechRecognizers = onDeviceSpeech().recognizers();
    QPointer<AppServices> self(this);
    VoiceSessionServices services;
    services.clock = m_environment.clock;
    services.state = m_state.get();
    services.errors = m_errors.get();
    services.permissions = m_permissions.get();
    services.settings = m_settings.get();
    services.defaults = m_environment.defaults.get();
    services.memory = &m_records->memory();
    services.usage = &m_records->usage();
    services.requestMetrics = &m_records->requestMetrics();
    services.traces = m_voiceActionTraces.get();
    services.providerLimits = m_providerLimits.get();
    services.canvas = m_canvas.get();
    services.terminals = &terminals();
    services.terminalTasks = [self]() -> TerminalTaskRegistry* { return self ? &self->terminalTasks() : nullptr; };
    services.worldState = [self]() -> WorldStateStore* { return self ? &self->worldState() : nullptr; };
    services.cachedAPIKey = [self]() -> std::optional<QString> {
        return self ? self->apiKeys().cachedAPIKey() : std::nullopt;
    };
    services.recheckApiKey = [self] {
        if (self) self->apiKeys().recheckNow();
    };
    services.audioBackend = m_environment.audioBackend;
    services.recognizers = m_environment.speechRecognizers;
    services.wakeListener = std::make_shared<WakeWordListener>(
        std::make_unique<PulseWakeMicrophoneCapture>(),
        std::make_unique<LocalWakeSpeechRecognition>(
            PocketsphinxSpeechRecognizer::factory(PocketsphinxSpeechRecognizer::wakePhrase()), clock()),
        std::chrono::seconds(3), &LiveTranscriber::requestAuthorization, clock());
    services.endpoint = m_environment.generativeLanguageEndpoint.value_or(GenerativeLanguageEndpoint{});
    services.frontmost = m_environment.frontmostApplications;
    services.prewarmComputerUse = [self](const QString& appId, qint64 pid) {
        if (self) self->computerUse().prewarm(appId, pid);
    };
    services.cognition = m_cognition.get();
    services.telemetry = &m_records->telemetry();
    // The voice model's calls take the one road of every tool call: the orchestrator's gate.
    services.orchestrator = [self]() -> Orchestrator* { return self ? &self->orchestrator() : nullptr; };
    services.computerUse = [self]() -> ComputerUseDriver* { return self ? &self->computerUse() : nullptr; };
    services.applications = desktop().applications;
    services.runningApplications = desktop().running;
    services.confirmations = voiceConfirmationHooks(self);
    services.functionDeclarations = [] {
        QList<QJsonObject> declarations;
        for (const QJsonValue& declaration : Orchestrator::liveFunctionDeclarations())
            declarations.append(declaration.toObject());
        return declarations;
    };
    services.mediaPlayers = m_desktopControl->mediaPlayers();
    // Spoken receipts come from a Live session of their own, on the same service as the
    // conversation (a harness run's local fake included).
    services.receiptSpeech = std::make_shared<LocalReceiptSpeechRenderer>(
        GeminiLiveClient::create(clock(), services.endpoint, services.socketFactory), clock());
    services.deterministicHarnessRun = LocalQARuntime::isDeterministicHarnessRun();
    if (services.deterministicHarnessRun && m_environment.generativeLanguageEndpoint) {
        // The local fake serves the conversation only: the configured model is taken as it is.
        services.selectModel = [self](QString, QString,
                                      std::stop_token) -> QCoro::Task<std::expected<QString, GeminiValidationError>> {
            if (!self) co_return std::unexpected(GeminiValidationError{GeminiValidationError::Kind::cancelled, {}});
            co_return self->settings().liveModel();
        };
    }
    m_voice = std::make_unique<VoiceSession>(std::move(services));
    return *m_voice;
}

WorldStateStore& AppServices::worldState() {
    if (!m_worldState) {
        QPointer<AppServices> self(this);
        m_worldState = std::make_unique<WorldStateStore>(
            *m_canvas, terminals(), [self](const QUuid& terminalID) -> std::optional<QString> {
                if (!self) return std::nullopt;
                if (auto active = self->terminalTasks().activeTaskLine(terminalID)) return active;
                return self->terminalTasks().lastFinishedTaskLine(terminalID);
            });
        m_worldState->frontmostApplication =
            [monitor = m_environment.frontmostApplications]() -> std::optional<WorldStateStore::FrontmostApplication> {
            const auto front = monitor ? monitor->frontmost() : std::nullopt;
            if (!front) return std::nullopt;
            // Our own window in front is no other application's.
            if (front->pid == QCoreApplication::applicationPid()) return std::nullopt;
            return WorldStateStore::FrontmostApplication{
                front->id.isEmpty() ? std::nullopt : std::optional<QString>(front->id), front->name};
        };
    }
    return *m_worldState;
}

RemoteControlService& AppServices::remoteControl() {
    if (!m_remoteControl) {
        const bool harness = m_environment.remoteListenerPort.has_value();
        RemoteControlService::Services services{.defaults = defaults(),
                                                .secrets = secrets(),
                                                .clock = clock(),
                                                .power = *m_environment.powerManagement,
                                                .supportDirectory = supportDirectory(),
                                                .bridgeServices = [this] { return remoteBridgeServices(); },
                                                .computerName = [] { return computerName(); },
                                                .harnessPort = m_environment.remoteListenerPort,
                                                .harnessRelayBase = m_environment.remoteRelayBase,
                                                // A loopback listener is announced on loopback alone.
                                                .advertiser = [harness]() -> std::unique_ptr<ServiceAdvertiser> {
                                                    return std::make_unique<AvahiServiceAdvertiser>(
                                                        harness ? AvahiServiceAdvertiser::Interfaces::loopbackOnly
                                                                : AvahiServiceAdvertiser::Interfaces::all);
                                                }};
        m_remoteControl = std::make_unique<RemoteControlService>(std::move(services));
    }
    return *m_remoteControl;
}

RemoteBridgeServices AppServices::remoteBridgeServices() {
    return RemoteBridgeServices{state(),
                                terminals(),
                                chats(),
                                canvas(),
                                workspaces(),
                                terminalTasks(),
                                voice(),
                                clock(),
                                supportDirectory(),
                                QDir::homePath(),
                                MakerService::appVersion(),
                                [this] { return apiKeys().cachedAPIKey(); },
                                m_environment.generativeLanguageEndpoint.value_or(GenerativeLanguageEndpoint{})};
}

void AppServices::bootRemoteControl() {
    if (remoteControl().isEnabled()) remoteControl().start();
}

void AppServices::bootstrap() {
    bootstrapForFirstFrame();
    startAfterFirstFrame();
}

void AppServices::bootstrapForFirstFrame() {
    qCInfo(lcLifecycle, "event=bootstrap");
    // Crash detection first: a crash from here on is this run's.
    const std::optional<QString> previousCrash = bootCrashDetection();
    bootProviderLimits();
    bootApiKey();
    voice();
    // Before the canvas restores, so that it sees the restored cards' sessions.
    m_agents->bootAttention();
    reportLaunch(previousCrash);
    m_launchPhase->enter();
    m_canvasRestoration->restoreCanvasIfNeeded();
}

void AppServices::pruneAnnotatedCaptures() {
    QStringList canvasFiles;
    for (const QuillmereWorkspace& workspace : m_workspaces->workspaces())
        canvasFiles.append(m_workspaces->canvasFilePath(workspace.id));
    QThreadPool::globalInstance()->start(
        [canvasFiles, now = clock().now()] {
            const int removed = AnnotatedCaptures::pruneStale(MemoryStore::capturesDirectory(), canvasFiles, now);
            qCInfo(lcLifecycle, "event=annotated_captures_pruned removed=%d", removed);
        },
        QThread::LowPriority);
}

void AppServices::startAfterFirstFrame() {
    m_desktopControl->sweepStaleRuntimes();
    pruneAnnotatedCaptures();
    bootRemoteControl();
    bootShortcuts();
    voice().setWakeActivationEnabled(m_settings->wakeActivationEnabled());
    bootScreenshotImport();
    m_updates->start(m_environment);
    m_records->telemetry().start();
    m_records->memory().startSession();
}

void AppServices::handOverForUpdate() {
    m_state->setShowSettings(false);
    // Sheets and dialogs go with the settings: nothing holds the quit back.
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->type() == Qt::Sheet || window->modality() != Qt::NonModal) window->close();
    }
    shutdown();
    // The normal quit path, so the delegate saves the window as on any other quit.
    clock().schedule(300ms, [] { QCoreApplication::quit(); });
}

void AppServices::shutdown() {
    if (m_didShutDown) return;
    m_didShutDown = true;
    qCInfo(lcLifecycle, "event=shutdown");
    m_environment.powerManagement->watchWake({});
    CrashReporter::markCleanExit(supportDirectory());
    m_canvasRestoration->cancel();
    voice().shutdown();
    m_desktopControl->stop();
    m_screenshotWatcher->stop();
    if (m_canvasRestoration->canvasRestoreCompleted()) m_canvas->persist();
    remoteControl().stop(QStringLiteral("closed"), 1500ms);
    m_agents->stop();
}

}  // namespace qm
