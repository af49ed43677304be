#include "App/AppServices.h"

#include <unistd.h>

#include <QFileInfo>
#include <QGuiApplication>
#include <QWindow>
#include <QThreadPool>

#include "App/Attention/AgentAttentionJumpCoordinator.h"
#include "Canvas/Attention/AgentAttentionCenter.h"
#include "Canvas/Attention/AgentAttentionNotifier.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Canvas/AppShell/WorldStateStore.h"
#include "Cognition/CognitionService.h"
#include "ComputerUse/Driver/BackgroundComputerUseDrivers.h"
#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "Core/Ledger/ActionLedger.h"
#include "Core/Stores/Analytics.h"
#include "Core/AppShell/AppState.h"
#include "Core/AppShell/CrashReporter.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/AppShell/HotkeyManager.h"
#include "Core/AppShell/Keychain.h"
#include "Core/Stores/MemoryStore.h"
#include "Core/AppShell/PermissionsManager.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Core/Attention/ReportCenter.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "Core/AppShell/ScreenshotWatcher.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Stores/TelemetryStore.h"
#include "Core/Update/UpdateCenter.h"
#include "Core/Stores/UsageStore.h"
#include "Foundation/Runtime/Logging.h"
#include "Foundation/Runtime/RuntimeDirectory.h"
#include "Foundation/Runtime/SupportDirectory.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Platform/Linux/DBusDesktopNotifications.h"
#include "Platform/Linux/LinuxSystemPermissions.h"
#include "Platform/Linux/QSettingsUserDefaults.h"
#include "Platform/Linux/X11GlobalHotKeys.h"
#include "Platform/Linux/SecretServiceStore.h"
#include "Remote/RemoteControlService.h"
#include "Terminal/ChatSession/AgentChatManager.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"
#include "Voice/Session/VoiceActionTraceStore.h"
#include "Voice/Session/VoiceSession.h"

QM_LOGGING_CATEGORY(lcLifecycle, "lifecycle")

namespace qm {

using namespace std::chrono_literals;

namespace {

constexpr char kCrashDescriptionPrefix[] =
    "What were you doing when it crashed?\n\n\n———\nDiagnostic details (auto-attached):\n";

bool hasKey(const std::optional<QString>& key) { return key.has_value() && !key->isEmpty(); }

// Asks the cognition service for a title only when a key is at hand.
QCoro::Task<std::optional<QString>> summarizeTitle(QPointer<AppServices> self, bool fromScreen, QString agentName,
                                                   QString currentTitle, QString text) {
    if (!self || !hasKey(self->cachedAPIKey())) co_return std::nullopt;
    const QString key = *self->cachedAPIKey();
    if (fromScreen)
        co_return co_await self->cognition().summarizeAgentTaskTitleFromScreen(key, agentName, currentTitle, text);
    co_return co_await self->cognition().summarizeAgentTaskTitle(key, agentName, currentTitle, text);
}

}  // namespace

AppServices& AppServices::shared() {
    static AppServices* instance = [] {
        Environment environment;
        environment.clock = &Clock::system();
        environment.supportDirectory = MemoryStore::supportDirectory();
        environment.defaults = std::make_shared<QSettingsUserDefaults>();
        environment.secrets = std::make_shared<SecretServiceStore>();
        return new AppServices(std::move(environment));
    }();
    return *instance;
}

AppServices::AppServices(Environment environment, QObject* parent)
    : QObject(parent),
      m_clock(environment.clock != nullptr ? environment.clock : &Clock::system()),
      m_supportDirectory(environment.supportDirectory.isEmpty() ? SupportDirectory::path() : environment.supportDirectory),
      m_defaults(std::move(environment.defaults)),
      m_secrets(environment.secrets ? std::move(environment.secrets) : std::make_shared<SecretServiceStore>()),
      m_installCrashReporter(environment.installCrashReporter),
      m_systemPermissions(environment.systemPermissions ? std::move(environment.systemPermissions)
                                                       : std::make_shared<LinuxSystemPermissions>()),
      m_hotKeys(environment.hotKeys ? std::move(environment.hotKeys) : std::make_shared<X11GlobalHotKeys>()),
      m_notifications(environment.notifications ? std::move(environment.notifications)
                                               : std::make_shared<DBusDesktopNotifications>()) {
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
    m_requestMetrics = std::make_unique<RequestMetricsStore>(*m_clock, m_supportDirectory + QStringLiteral("/request-metrics.json"));

    m_terminals = std::make_unique<TerminalManager>(*m_clock);
    m_terminals->sessionServices.clock = m_clock;
    m_terminals->sessionServices.errors = m_errors.get();
    m_chats = std::make_unique<AgentChatManager>();
    m_hotkey = std::make_unique<HotkeyManager>(*m_hotKeys);
    m_screenshotWatcher = std::make_unique<ScreenshotWatcher>(*m_clock);
    m_updates = std::make_unique<UpdateCenter>();
    m_reports = std::make_unique<ReportCenter>(Analytics::Services{m_defaults, m_secrets});
    m_telemetry = std::make_unique<TelemetryStore>(*m_clock, Analytics::Services{m_defaults, m_secrets});
    m_voiceActionTraces = std::make_unique<VoiceActionTraceStore>();
    m_computerUse = std::make_unique<ComputerUseDriver>();
    m_backgroundComputerUse = std::make_unique<BackgroundComputerUseDrivers>();

    m_attentionNotifier = std::make_unique<AgentAttentionNotifier>(m_notifications, m_defaults, *m_clock);
    m_cognition = std::make_unique<CognitionService>(*m_clock);
    m_providerLimits = std::make_unique<ProviderLimitCenter>(*m_clock);

    m_workspaces = std::make_unique<WorkspaceStore>();
    m_canvas = std::make_unique<CanvasStore>(*m_terminals, *m_workspaces, *m_chats);

    wireCreationCallbacks();
    openActionLedger();

    // Row 9: every recorded tool result counts toward reliability, opted out of
    // analytics or not.
    m_telemetry->onRecord = [usage = QPointer<UsageStore>(m_usage.get())](const QJsonObject& result) {
        if (usage) usage->recordToolOutcome(result);
    };
}

AppServices::~AppServices() = default;

void AppServices::wireCreationCallbacks() {
    QPointer<AppServices> self(this);
    m_errors->openPermissionSettings = [self](PermissionKind kind) {
        if (self) self->permissions().openSystemSettings(kind);
    };
    m_terminals->externalRunningAgentCountProvider = [chats = QPointer<AgentChatManager>(m_chats.get())] {
        return chats ? chats->runningCount() : 0;
    };
    m_terminals->sessionVisibilityProvider = [canvas = QPointer<CanvasStore>(m_canvas.get())](const QUuid& id) {
        return canvas ? canvas->activeTerminalSessionIDs().contains(id) : false;
    };
    m_terminals->onSessionCreated = [self](TerminalSession*) {
        if (!self) return;
        if (!self->terminalTasks().isPolling()) self->terminalTasks().schedulePoll(0.75);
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

    // Creating the registry here, after the canvas and before the ledger.
    terminalTasks().transitionObservers.append(
        {QUuid::createUuid(), [self](const TerminalTaskRegistry::TaskTransition& transition) {
             if (!self) return;
             if (transition.kind != TerminalTaskRegistry::TaskTransition::Kind::started) return;
             if (transition.task.origin != TerminalTaskRegistry::TaskOrigin::observed) return;
             if (TerminalSession* session = self->terminals().session(transition.task.terminalID))
                 self->terminals().refreshTaskSummaryFromTerminal(session);
         }});

    // Three settings act on other services once written.
    m_settings->onWakeActivationEnabledSet = [self](bool enabled) {
        if (self) self->voice().setWakeActivationEnabled(enabled);
    };
    m_settings->onPreferredRecognitionLocaleIdentifierSet = [self](const QString&) {
        if (self) self->voice().refreshRecognitionConfiguration();
    };
    m_settings->onComputerControlDisabled = [self] {
        if (self) self->computerUse().stop();
    };

    m_canvas->defaultAgentPresentationProvider = [settings = QPointer<SettingsStore>(m_settings.get())] {
        return settings ? settings->defaultAgentPresentation() : TerminalPresentationMode::terminal;
    };
}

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

Orchestrator& AppServices::orchestrator() {
    if (!m_orchestrator) m_orchestrator = std::make_unique<Orchestrator>(*this);
    return *m_orchestrator;
}

VoiceSession& AppServices::voice() {
    if (!m_voice) m_voice = std::make_unique<VoiceSession>(*this);
    return *m_voice;
}

WorldStateStore& AppServices::worldState() {
    if (!m_worldState) {
        QPointer<AppServices> self(this);
        m_worldState = std::make_unique<WorldStateStore>(*m_canvas, *m_terminals, [self](const QUuid& terminalID) -> std::optional<QString> {
            if (!self) return std::nullopt;
            if (auto active = self->terminalTasks().activeTaskLine(terminalID)) return active;
            return self->terminalTasks().lastFinishedTaskLine(terminalID);
        });
    }
    return *m_worldState;
}

TerminalTaskRegistry& AppServices::terminalTasks() {
    if (!m_terminalTasks) m_terminalTasks = std::make_unique<TerminalTaskRegistry>(*m_terminals);
    return *m_terminalTasks;
}

RemoteControlService& AppServices::remoteControl() {
    if (!m_remoteControl) m_remoteControl = std::make_unique<RemoteControlService>(*this);
    return *m_remoteControl;
}

AgentAttentionCenter& AppServices::agentAttention() {
    if (!m_agentAttention) m_agentAttention = std::make_unique<AgentAttentionCenter>(*m_terminals, *m_workspaces, *m_settings, *m_clock);
    return *m_agentAttention;
}

void AppServices::bootstrap() {
    qCInfo(lcLifecycle) << "event=bootstrap";
    QPointer<AppServices> self(this);

    const std::optional<QString> previousCrash = CrashReporter::consumePreviousCrash(m_supportDirectory);
    if (m_installCrashReporter) CrashReporter::install(m_supportDirectory);

    m_providerLimits->onNewNotice = [self](const ProviderLimitNotice& notice) {
        if (self) self->announceProviderLimit(notice);
    };

    QMetaObject::invokeMethod(this, [self] {
        if (!self) return;
        self->cognition().limitObserver = [self](std::uint64_t revision, const std::optional<ProviderLimitNotice>& notice) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), [self, revision, notice] {
                if (self) self->providerLimits().applyAssistant(notice, revision);
            }, Qt::QueuedConnection);
        };
        self->cognition().publishLimitStatus();
    }, Qt::QueuedConnection);

    if (const auto runtimeRoot = RuntimeDirectory::path()) {
        const uid_t uid = geteuid();
        const QDateTime now = m_clock->now();
        QThreadPool::globalInstance()->start([root = *runtimeRoot, uid, now] {
            CuaDriverLifeline::sweepStaleRuntimes(root, uid, now, 2000ms);
        }, QThread::LowPriority);
    }

    loadAPIKey();
    if (hasKey(m_cachedAPIKey)) {
        const QString key = *m_cachedAPIKey;
        QMetaObject::invokeMethod(this, [self, key] {
            if (self) self->cognition().prewarmTextModel(key);
        }, Qt::QueuedConnection);
    }

    voice();
    agentAttention().observe(terminalTasks());
    wireAttentionCallbacks();

    if (remoteControl().isEnabled()) remoteControl().start();

    Analytics::track(QStringLiteral("app_launch"));
    if (previousCrash) {
        Analytics::track(QStringLiteral("crash_detected"));
        Toast toast = Toast::make(ToastStyle::warning, QStringLiteral("Quillmere quit unexpectedly"),
                                QStringLiteral("Sorry about that. Sending a quick report helps us fix it."));
        toast.actionLabel = QStringLiteral("Send report");
        toast.action = [reports = QPointer<ReportCenter>(m_reports.get()), details = *previousCrash] {
            if (reports) reports->present(ReportKind::crash, QString::fromUtf8(kCrashDescriptionPrefix) + details);
        };
        m_errors->post(std::move(toast), 14s);
    }

    m_state->setPhase(m_settings->onboardingComplete() && hasKey(m_cachedAPIKey) ? AppPhase::ready : AppPhase::onboarding);

    wireBootstrapCallbacks();
    registerShortcuts();
    voice().setWakeActivationEnabled(m_settings->wakeActivationEnabled());

    m_screenshotWatcher->onScreenshot = [self](const QString& filePath) {
        if (!self || !self->settings().autoImportScreenshots() || self->state().phase() != AppPhase::ready) return;
        if (!self->canvas().addCapturedImage(filePath, QFileInfo(filePath).fileName())) return;
        self->errors().post(Toast::make(ToastStyle::info, QStringLiteral("Screenshot added to canvas"),
                                      QStringLiteral("Click the thumbnail to annotate, or drag it onto an agent.")),
                            6s);
    };
    m_screenshotWatcher->start();
    m_updates->startPolling();
    m_telemetry->start();
    restoreCanvasIfNeeded();
    m_memory->startSession();
}

void AppServices::loadAPIKey() {
    // The current item, else a non-empty legacy one copied over once.
    m_cachedAPIKey = Keychain::loadApiKey(*m_secrets);
}

void AppServices::wireAttentionCallbacks() {
    QPointer<AppServices> self(this);
    AgentAttentionCenter& attention = agentAttention();
    attention.onEvent = [self](const AgentAttentionEvent& event) {
        if (!self) return;
        self->attentionNotifier().post(event, self->settings());
        if (RemoteControlBridge* bridge = self->remoteControl().bridge()) bridge->forward(event);
    };
    attention.onWithdraw = [self](const QList<QString>& ids) {
        if (self) self->attentionNotifier().clearDelivered(ids);
    };
    attention.onFirstTrackedRun = [self] {
        if (self) self->attentionNotifier().requestAuthorizationIfNeeded();
    };
    attention.onOpenEvent = [self](const AgentAttentionEvent& event) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, event] {
            if (self) AgentAttentionJumpCoordinator::jump(event, *self);
        }, Qt::QueuedConnection);
    };

    AgentAttentionNotifier& notifier = attentionNotifier();
    notifier.attentionCenter = [self]() -> AgentAttentionCenter* { return self ? &self->agentAttention() : nullptr; };
    notifier.onJump = [self](const AgentAttentionEvent& event) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, event] {
            if (self) AgentAttentionJumpCoordinator::jump(event, *self);
        }, Qt::QueuedConnection);
    };
    notifier.presentationStateProvider = [] {
        AgentAttentionNotifier::PresentationState presentation;
        auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        if (!gui) return presentation;
        presentation.appIsActive = QGuiApplication::applicationState() == Qt::ApplicationActive;
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (window->isVisible() && window->windowState() != Qt::WindowMinimized) presentation.mainWindowVisible = true;
        }
        // X11 does not tell an application that it is covered.
        return presentation;
    };
    notifier.attach();
}

void AppServices::wireBootstrapCallbacks() {
    QPointer<AppServices> self(this);
    m_hotkey->onActivate = [self] {
        if (self) self->voiceShortcutPressed();
    };
    m_hotkey->onVoiceRelease = [self] {
        if (self) self->voiceShortcutReleased();
    };
    m_backgroundComputerUse->sessionIsAlive = [self](const QUuid& sessionID) {
        return self ? self->terminals().isSessionAlive(sessionID) : false;
    };
    m_hotkey->onScreenshot = [self] {
        if (self && self->state().phase() == AppPhase::ready) self->captureScreenshotToCanvas();
    };
}

void AppServices::registerShortcuts() {
    if (!m_hotkey->registerHotkey(m_settings->hotkeyKeyCode(), m_settings->hotkeyModifiers())) {
        m_errors->post(Toast::make(ToastStyle::error, QStringLiteral("Voice shortcut is unavailable"),
                                QStringLiteral("Another app uses ") + m_settings->hotkeyDisplay() +
                                    QStringLiteral(". Open Settings to choose a different shortcut, or use the microphone or typed command button.")),
                      9s);
    }
    if (!m_hotkey->registerScreenshot(m_settings->screenshotHotkeyKeyCode(), m_settings->screenshotHotkeyModifiers())) {
        m_errors->post(Toast::make(ToastStyle::warning, QStringLiteral("Screenshot shortcut is unavailable"),
                                QStringLiteral("Use Capture from the Canvas menu, or free the shortcut in the other app.")),
                      6s);
    }
}

QCoro::Task<void> runCanvasRestore(QPointer<AppServices> self, std::stop_token stop) {
    if (!self) co_return;
    const QStringList warnings = co_await self->canvas().restore(stop);
    if (!self) co_return;
    self->finishCanvasRestore(stop, warnings);
}

void AppServices::restoreCanvasIfNeeded() {
    if (m_didRestoreCanvas || m_state->phase() != AppPhase::ready) return;
    m_didRestoreCanvas = true;
    m_canvasRestoreStop.emplace();
    runCanvasRestore(QPointer<AppServices>(this), m_canvasRestoreStop->get_token());
}

void AppServices::finishCanvasRestore(std::stop_token stop, const QStringList& warnings) {
    // A cancelled restoration, or one replaced since, leaves no trace.
    const bool current = m_canvasRestoreStop && m_canvasRestoreStop->get_token() == stop;
    if (stop.stop_requested()) {
        if (current) {
            m_didRestoreCanvas = false;
            m_canvasRestoreStop.reset();
        }
        return;
    }
    if (!current) return;
    m_canvasRestoreCompleted = true;
    m_canvasRestoreStop.reset();
    for (qsizetype i = 0; i < std::min<qsizetype>(3, warnings.size()); ++i)
        m_errors->post(Toast::make(ToastStyle::warning, QStringLiteral("A saved agent wasn't reopened"), warnings[i]), 6s);
    if (warnings.size() >= 4)
        m_errors->post(Toast::make(ToastStyle::warning, QStringLiteral("Some saved agents weren't reopened"),
                                QString::number(warnings.size() - 3) + QStringLiteral(" more installed-agent checks failed.")),
                      6s);
}

void AppServices::shutdown() {
    qCInfo(lcLifecycle) << "event=shutdown";
    CrashReporter::markCleanExit(m_supportDirectory);
    if (m_canvasRestoreStop) m_canvasRestoreStop->request_stop();
    voice().deactivate("shutdown", __LINE__);
    m_computerUse->stop();
    m_backgroundComputerUse->stopAll();
    m_screenshotWatcher->stop();
    if (m_canvasRestoreCompleted) m_canvas->persist();
    remoteControl().stop(QStringLiteral("closed"), 1500ms);
    m_chats->closeAll();
    m_terminals->terminateAll();
}

}  // namespace qm
