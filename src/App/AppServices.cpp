#include "App/AppServices.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QQuickWindow>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThreadPool>

#include "Canvas/AppShell/WorldStateStore.h"
#include "Canvas/Attention/AgentAttentionCenter.h"
#include "Canvas/Attention/AgentAttentionNotifier.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Cognition/CognitionService.h"
#include "ComputerUse/Driver/BackgroundComputerUseDrivers.h"
#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "Core/AppShell/AppState.h"
#include "Core/AppShell/CrashReporter.h"
#include "Core/AppShell/HotkeyManager.h"
#include "Core/AppShell/PermissionsManager.h"
#include "Core/AppShell/ScreenshotWatcher.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Core/Attention/ReportCenter.h"
#include "Core/Ledger/ActionLedger.h"
#include "Core/Stores/Analytics.h"
#include "Core/Stores/MemoryStore.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "Core/Stores/TelemetryStore.h"
#include "Core/Stores/UsageStore.h"
#include "Core/Update/UpdateCenter.h"
#include "Foundation/Runtime/LocalQARuntime.h"
#include "Foundation/Runtime/Logging.h"
#include "Foundation/Runtime/RuntimeDirectory.h"
#include "Foundation/Runtime/SupportDirectory.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Platform/FrontmostAppMonitor.h"
#include "Platform/Linux/AtSpiAccessibilityClient.h"
#include "Platform/Linux/DBusDesktopNotifications.h"
#include "Platform/Linux/LinuxSystemPermissions.h"
#include "Platform/Linux/MprisMediaPlayers.h"
#include "Platform/Linux/ProcRunningApplications.h"
#include "Platform/Linux/PulseAudioBackend.h"
#include "Platform/Linux/QSettingsUserDefaults.h"
#include "Platform/Linux/QtImageCodec.h"
#include "Platform/Linux/QtScreenCapture.h"
#include "Platform/Linux/QtScreenInfo.h"
#include "Platform/Linux/SecretServiceStore.h"
#include "Platform/Linux/UnavailableDesktopEvents.h"
#include "Platform/Linux/X11GlobalHotKeys.h"
#include "Platform/Linux/X11WindowServer.h"
#include "Platform/Linux/XdgApplicationCatalog.h"
#include "Platform/RunningApplications.h"
#include "PlatformFakes/SimulatedDesktop.h"
#include "Remote/RemoteControlService.h"
#include "Terminal/ChatSession/AgentChatManager.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"
#include "Voice/Live/GeminiReadinessCache.h"
#include "Voice/Session/VoiceActionTraceStore.h"
#include "Voice/Session/VoiceSession.h"
#include "Voice/Speech/Linux/PocketsphinxSpeechRecognizer.h"
#include "Voice/Speech/Linux/PulseWakeMicrophoneCapture.h"
#include "Voice/Speech/LiveTranscriber.h"
#include "Voice/Speech/WakeWordListener.h"

QM_LOGGING_CATEGORY(lcLifecycle, "lifecycle")

namespace qm {

using namespace std::chrono_literals;

namespace {

// The own window renders itself: no screen access needed, never covered by another window.
QImage renderOwnWindow(QWindow* window) {
    auto* quick = qobject_cast<QQuickWindow*>(window);
    return quick ? quick->grabWindow() : QImage();
}

// The real desktop layer for every member the caller left empty.
DesktopServices completedDesktop(DesktopServices desktop) {
    auto x11Windows = std::make_shared<X11WindowServer>();
    if (!desktop.accessibility) desktop.accessibility = std::make_shared<AtSpiAccessibilityClient>();
    if (!desktop.events) desktop.events = std::make_shared<UnavailableDesktopEvents>();
    if (!desktop.windows) desktop.windows = x11Windows;
    if (!desktop.applications) desktop.applications = std::make_shared<XdgApplicationCatalog>();
    if (!desktop.running) desktop.running = std::make_shared<ProcRunningApplications>(desktop.applications, x11Windows);
    if (!desktop.images) desktop.images = std::make_shared<QtImageCodec>();
    if (!desktop.capture)
        desktop.capture = std::make_shared<QtScreenCapture>(&MemoryStore::capturesDirectory, desktop.windows,
                                                            desktop.images, renderOwnWindow);
    if (!desktop.screens) desktop.screens = std::make_shared<QtScreenInfo>();
    return desktop;
}

// A harness run may talk to a local fake of the Live service: the override names a
// loopback https address (and the certificate authority that signs it) and is read
// only when the deterministic harness flag is given, so a normal start never sends
// the key anywhere but the real service.
std::optional<GenerativeLanguageEndpoint> harnessGenerativeLanguageEndpoint() {
    const QString address = qEnvironmentVariable("QUILLMERE_HARNESS_LIVE_ENDPOINT");
    if (address.isEmpty()) return std::nullopt;
    const QUrl url(address);
    const QString host = url.host();
    const bool loopback =
        host == QLatin1String("127.0.0.1") || host == QLatin1String("::1") || host == QLatin1String("localhost");
    if (url.scheme() != QLatin1String("https") || !loopback) {
        qCWarning(lcLifecycle) << "event=harness_endpoint_refused reason=not_loopback_https";
        return std::nullopt;
    }
    const QString authority = qEnvironmentVariable("QUILLMERE_HARNESS_CA_FILE");
    if (!authority.isEmpty()) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(QSslCertificate::fromPath(authority));
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
    return GenerativeLanguageEndpoint{url};
}

}  // namespace

AppServices& AppServices::shared() {
    static AppServices* instance = [] {
        Environment environment;
        environment.clock = &Clock::system();
        environment.supportDirectory = MemoryStore::supportDirectory();
        environment.defaults = std::make_shared<QSettingsUserDefaults>();
        environment.secrets = std::make_shared<SecretServiceStore>();
        // A harness run drives a scripted desktop, never the user's own windows.
        if (LocalQARuntime::isDeterministicHarnessRun()) {
            auto simulated = std::make_shared<SimulatedDesktop>(MemoryStore::capturesDirectory());
            simulated->setOwnWindowRenderer(renderOwnWindow);
            environment.desktop = SimulatedDesktop::services(simulated);
            environment.generativeLanguageEndpoint = harnessGenerativeLanguageEndpoint();
        }
        return new AppServices(std::move(environment));
    }();
    return *instance;
}

AppServices::AppServices(Environment environment, QObject* parent)
    : QObject(parent),
      m_clock(environment.clock != nullptr ? environment.clock : &Clock::system()),
      m_supportDirectory(environment.supportDirectory.isEmpty() ? SupportDirectory::path()
                                                                : environment.supportDirectory),
      m_defaults(std::move(environment.defaults)),
      m_secrets(environment.secrets ? std::move(environment.secrets) : std::make_shared<SecretServiceStore>()),
      m_installCrashReporter(environment.installCrashReporter),
      m_systemPermissions(environment.systemPermissions ? std::move(environment.systemPermissions)
                                                        : std::make_shared<LinuxSystemPermissions>()),
      m_hotKeys(environment.hotKeys ? std::move(environment.hotKeys) : std::make_shared<X11GlobalHotKeys>()),
      m_notifications(environment.notifications ? std::move(environment.notifications)
                                                : std::make_shared<DBusDesktopNotifications>()),
      m_desktop(completedDesktop(std::move(environment.desktop))),
      m_audioBackend(std::move(environment.audioBackend)),
      m_speechRecognizers(std::move(environment.speechRecognizers)),
      m_generativeLanguageEndpoint(std::move(environment.generativeLanguageEndpoint)),
      m_frontmostApplications(std::move(environment.frontmostApplications)) {
    const QDateTime now = m_clock->now();

    m_state = std::make_unique<AppState>();
    m_errors = std::make_unique<ErrorCenter>(*m_clock);
    // Refreshes the statuses as it is made.
    m_permissions = std::make_unique<PermissionsManager>(*m_systemPermissions, *m_defaults, *m_clock);
    m_settings = std::make_unique<SettingsStore>(*m_defaults);
    // Events and telemetry days go out with this container's settings and keyring.
    Analytics::configure(Analytics::Services{m_defaults, m_secrets});

    m_memory = std::make_unique<MemoryStore>(*m_clock, now, m_supportDirectory);
    m_usage = std::make_unique<UsageStore>(*m_clock, now, m_supportDirectory);
    m_requestMetrics =
        std::make_unique<RequestMetricsStore>(*m_clock, m_supportDirectory + QStringLiteral("/request-metrics.json"));

    m_terminals = std::make_unique<TerminalManager>(*m_clock);
    m_terminals->sessionServices.clock = m_clock;
    m_terminals->sessionServices.errors = m_errors.get();
    m_chats = std::make_unique<AgentChatManager>();
    m_hotkey = std::make_unique<HotkeyManager>(*m_hotKeys);
    m_screenshotWatcher = std::make_unique<ScreenshotWatcher>(*m_clock);
    m_updates = std::make_unique<UpdateCenter>();
    m_reports = std::make_unique<ReportCenter>(Analytics::Services{m_defaults, m_secrets});
    m_telemetry = std::make_unique<TelemetryStore>(*m_clock, Analytics::Services{m_defaults, m_secrets});
    m_voiceActionTraces = std::make_unique<VoiceActionTraceStore>(*m_clock);
    m_computerUse = std::make_unique<ComputerUseDriver>();
    m_backgroundComputerUse = std::make_unique<BackgroundComputerUseDrivers>();

    m_attentionNotifier = std::make_unique<AgentAttentionNotifier>(m_notifications, m_defaults, *m_clock);
    // Text and vision questions go where the voice goes: a harness run's key never
    // reaches the real service.
    m_cognition = std::make_unique<CognitionService>(
        *m_clock, m_generativeLanguageEndpoint.value_or(GenerativeLanguageEndpoint{}));
    m_providerLimits = std::make_unique<ProviderLimitCenter>(*m_clock);
    m_readinessCache = std::make_unique<GeminiReadinessCache>(*m_clock);

    m_workspaces = std::make_unique<WorkspaceStore>(m_supportDirectory, QDir::homePath(), *m_clock);
    m_canvas = std::make_unique<CanvasStore>(*m_terminals, *m_workspaces, *m_chats, *m_clock);
    m_canvas->agents().setHomeDirectory(QDir::homePath());
    m_canvas->setErrorCenter(m_errors.get());

    // One watcher of the frontmost application feeds the voice session and the digest.
    if (!m_frontmostApplications)
        m_frontmostApplications =
            std::make_shared<PollingFrontmostAppMonitor>(m_desktop.windows, m_desktop.running, *m_clock);

    wireAppShell();
    // Creates the task registry: after the canvas, before the ledger.
    wireTerminals();
    wireCanvas();
    openActionLedger();
    wireStores();
}

AppServices::~AppServices() = default;

QString AppServices::actionLedgerPath() const { return m_supportDirectory + QStringLiteral("/action-ledger.json"); }

void AppServices::openActionLedger() {
    ActionLedgerConfiguration configuration;
    configuration.maxEntries = 512;
    configuration.terminalRetention = std::chrono::seconds(604800);
    configuration.maxResultBytes = 65536;
    auto opened = ActionLedger::open(actionLedgerPath(), configuration, *m_clock);
    if (opened) {
        m_actionLedger = std::move(*opened);
        return;
    }
    m_actionLedgerInitializationError = describe(opened.error());
    qCWarning(lcLifecycle) << "event=action_ledger_unavailable";
}

void AppServices::wireStores() {
    // Every recorded tool result counts toward reliability, opted out of analytics or not.
    m_telemetry->onRecord = [usage = QPointer<UsageStore>(m_usage.get())](const QJsonObject& result) {
        if (usage) usage->recordToolOutcome(result);
    };
}

namespace {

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
    if (!services || !services->chooseWorkspaceFolder) co_return std::nullopt;
    auto choosing = services->chooseWorkspaceFolder();
    co_return co_await choosing;
}

}  // namespace

Orchestrator& AppServices::orchestrator() {
    if (!m_orchestrator) {
        QPointer<AppServices> self(this);
        Orchestrator::Services services;
        services.clock = m_clock;
        services.canvas = m_canvas.get();
        services.workspaces = m_workspaces.get();
        services.terminals = m_terminals.get();
        services.memory = m_memory.get();
        services.errors = m_errors.get();
        services.homeDirectory = QDir::homePath();
        services.worldSnapshot = [self] { return self ? self->worldState().fullSnapshotPayload() : QJsonObject(); };
        services.accessibilityTrusted = [permissions = m_systemPermissions] {
            return permissions && permissions->isAccessibilityTrusted(false);
        };
        services.computerControlEnabled = [self] { return self && self->settings().computerControlEnabled(); };
        services.regularApplicationName = [running = m_desktop.running](pid_t pid) -> std::optional<QString> {
            if (!running) return std::nullopt;
            const auto applications = running->runningApplications();
            if (!applications) return std::nullopt;
            for (const RunningApplication& application : *applications) {
                if (application.pid == pid && !application.name.isEmpty()) return application.name;
            }
            return std::nullopt;
        };
        services.resolveBinary = [self](AgentKind agent) { return preparedAgentProgram(self, agent); };
        services.chooseFolder = [self] { return chosenWorkspaceFolder(self); };
        m_orchestrator = std::make_unique<Orchestrator>(std::move(services));
    }
    return *m_orchestrator;
}

VoiceSession& AppServices::voice() {
    if (m_voice) return *m_voice;
    if (!m_audioBackend) m_audioBackend = std::make_shared<PulseAudioBackend>();
    if (!m_speechRecognizers) m_speechRecognizers = PocketsphinxSpeechRecognizer::factory({});
    QPointer<AppServices> self(this);
    VoiceSessionServices services;
    services.clock = m_clock;
    services.state = m_state.get();
    services.errors = m_errors.get();
    services.permissions = m_permissions.get();
    services.settings = m_settings.get();
    services.defaults = m_defaults.get();
    services.memory = m_memory.get();
    services.usage = m_usage.get();
    services.requestMetrics = m_requestMetrics.get();
    services.traces = m_voiceActionTraces.get();
    services.providerLimits = m_providerLimits.get();
    services.canvas = m_canvas.get();
    services.terminals = m_terminals.get();
    services.terminalTasks = [self]() -> TerminalTaskRegistry* { return self ? &self->terminalTasks() : nullptr; };
    services.worldState = [self]() -> WorldStateStore* { return self ? &self->worldState() : nullptr; };
    services.cachedAPIKey = [self]() -> std::optional<QString> { return self ? self->m_cachedAPIKey : std::nullopt; };
    services.audioBackend = m_audioBackend;
    services.recognizers = m_speechRecognizers;
    services.wakeListener = std::make_shared<WakeWordListener>(
        std::make_unique<PulseWakeMicrophoneCapture>(),
        std::make_unique<LocalWakeSpeechRecognition>(
            PocketsphinxSpeechRecognizer::factory(PocketsphinxSpeechRecognizer::wakePhrase()), *m_clock),
        std::chrono::seconds(3), &LiveTranscriber::requestAuthorization, *m_clock);
    services.endpoint = m_generativeLanguageEndpoint.value_or(GenerativeLanguageEndpoint{});
    services.frontmost = m_frontmostApplications;
    services.cognition = m_cognition.get();
    services.telemetry = m_telemetry.get();
    services.mediaPlayers = std::make_shared<MprisMediaPlayers>();
    // No receipt renderer yet: nothing plays spoken receipts, and its warm-ups would
    // open a Live session of their own on every start and spend the key's quota.
    services.deterministicHarnessRun = LocalQARuntime::isDeterministicHarnessRun();
    if (services.deterministicHarnessRun && m_generativeLanguageEndpoint) {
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
            *m_canvas, *m_terminals, [self](const QUuid& terminalID) -> std::optional<QString> {
                if (!self) return std::nullopt;
                if (auto active = self->terminalTasks().activeTaskLine(terminalID)) return active;
                return self->terminalTasks().lastFinishedTaskLine(terminalID);
            });
        m_worldState->frontmostApplication =
            [monitor = m_frontmostApplications]() -> std::optional<WorldStateStore::FrontmostApplication> {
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

TerminalTaskRegistry& AppServices::terminalTasks() {
    if (!m_terminalTasks) m_terminalTasks = std::make_unique<TerminalTaskRegistry>(*m_terminals, *m_clock);
    return *m_terminalTasks;
}

RemoteControlService& AppServices::remoteControl() {
    if (!m_remoteControl) m_remoteControl = std::make_unique<RemoteControlService>(*this);
    return *m_remoteControl;
}

AgentAttentionCenter& AppServices::agentAttention() {
    if (!m_agentAttention)
        m_agentAttention = std::make_unique<AgentAttentionCenter>(*m_terminals, *m_workspaces, *m_settings, *m_clock);
    return *m_agentAttention;
}

void AppServices::bootComputerUseRuntime() {
    QPointer<AppServices> self(this);
    m_backgroundComputerUse->sessionIsAlive = [self](const QUuid& sessionID) {
        return self ? self->terminals().isSessionAlive(sessionID) : false;
    };
    // Runtime folders left by helpers of earlier runs, swept off the main thread.
    if (const auto runtimeRoot = RuntimeDirectory::path()) {
        const uid_t uid = geteuid();
        const QDateTime now = m_clock->now();
        QThreadPool::globalInstance()->start(
            [root = *runtimeRoot, uid, now] { CuaDriverLifeline::sweepStaleRuntimes(root, uid, now, 2000ms); },
            QThread::LowPriority);
    }
}

void AppServices::bootRemoteControl() {
    if (remoteControl().isEnabled()) remoteControl().start();
}

void AppServices::bootstrap() {
    qCInfo(lcLifecycle) << "event=bootstrap";
    // Crash detection first: a crash from here on is this run's.
    const std::optional<QString> previousCrash = bootCrashDetection();
    bootProviderLimits();
    bootComputerUseRuntime();
    bootAPIKey();
    voice();
    bootAgentAttention();
    bootRemoteControl();
    reportLaunch(previousCrash);
    m_state->setPhase(m_settings->onboardingComplete() && m_cachedAPIKey && !m_cachedAPIKey->isEmpty()
                          ? AppPhase::ready
                          : AppPhase::onboarding);
    bootShortcuts();
    voice().setWakeActivationEnabled(m_settings->wakeActivationEnabled());
    bootScreenshotImport();
    m_updates->startPolling();
    m_telemetry->start();
    restoreCanvasIfNeeded();
    m_memory->startSession();
}

void AppServices::shutdown() {
    qCInfo(lcLifecycle) << "event=shutdown";
    CrashReporter::markCleanExit(m_supportDirectory);
    if (m_canvasRestoreStop) m_canvasRestoreStop->request_stop();
    voice().shutdown();
    m_computerUse->stop();
    m_backgroundComputerUse->stopAll();
    m_screenshotWatcher->stop();
    if (m_canvasRestoreCompleted) m_canvas->persist();
    remoteControl().stop(QStringLiteral("closed"), 1500ms);
    m_chats->closeAll();
    m_terminals->terminateAll();
}

}  // namespace qm
