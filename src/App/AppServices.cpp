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
      clock_(environment.clock != nullptr ? environment.clock : &Clock::system()),
      supportDirectory_(environment.supportDirectory.isEmpty() ? SupportDirectory::path() : environment.supportDirectory),
      defaults_(std::move(environment.defaults)),
      secrets_(environment.secrets ? std::move(environment.secrets) : std::make_shared<SecretServiceStore>()),
      installCrashReporter_(environment.installCrashReporter),
      systemPermissions_(environment.systemPermissions ? std::move(environment.systemPermissions)
                                                       : std::make_shared<LinuxSystemPermissions>()),
      hotKeys_(environment.hotKeys ? std::move(environment.hotKeys) : std::make_shared<X11GlobalHotKeys>()),
      notifications_(environment.notifications ? std::move(environment.notifications)
                                               : std::make_shared<DBusDesktopNotifications>()) {
    const QDateTime now = clock_->now();

    state_ = std::make_unique<AppState>();
    errors_ = std::make_unique<ErrorCenter>(*clock_);
    // Refreshes the statuses as it is made.
    permissions_ = std::make_unique<PermissionsManager>(*systemPermissions_, *defaults_, *clock_);
    settings_ = std::make_unique<SettingsStore>(*defaults_);
    // Events and telemetry days go out with this container's settings and keyring.
    Analytics::configure(Analytics::Services{defaults_, secrets_});

    memory_ = std::make_unique<MemoryStore>(*clock_, now, supportDirectory_);
    usage_ = std::make_unique<UsageStore>(*clock_, now, supportDirectory_);
    requestMetrics_ = std::make_unique<RequestMetricsStore>(*clock_, supportDirectory_ + QStringLiteral("/request-metrics.json"));

    terminals_ = std::make_unique<TerminalManager>(*clock_);
    terminals_->sessionServices.clock = clock_;
    terminals_->sessionServices.errors = errors_.get();
    chats_ = std::make_unique<AgentChatManager>();
    hotkey_ = std::make_unique<HotkeyManager>(*hotKeys_);
    screenshotWatcher_ = std::make_unique<ScreenshotWatcher>(*clock_);
    updates_ = std::make_unique<UpdateCenter>();
    reports_ = std::make_unique<ReportCenter>(Analytics::Services{defaults_, secrets_});
    telemetry_ = std::make_unique<TelemetryStore>(*clock_, Analytics::Services{defaults_, secrets_});
    voiceActionTraces_ = std::make_unique<VoiceActionTraceStore>();
    computerUse_ = std::make_unique<ComputerUseDriver>();
    backgroundComputerUse_ = std::make_unique<BackgroundComputerUseDrivers>();

    attentionNotifier_ = std::make_unique<AgentAttentionNotifier>(notifications_, defaults_, *clock_);
    cognition_ = std::make_unique<CognitionService>(*clock_);
    providerLimits_ = std::make_unique<ProviderLimitCenter>(*clock_);

    workspaces_ = std::make_unique<WorkspaceStore>();
    canvas_ = std::make_unique<CanvasStore>(*terminals_, *workspaces_, *chats_);

    wireCreationCallbacks();
    openActionLedger();

    // Row 9: every recorded tool result counts toward reliability, opted out of
    // analytics or not.
    telemetry_->onRecord = [usage = QPointer<UsageStore>(usage_.get())](const QJsonObject& result) {
        if (usage) usage->recordToolOutcome(result);
    };
}

AppServices::~AppServices() = default;

void AppServices::wireCreationCallbacks() {
    QPointer<AppServices> self(this);
    errors_->openPermissionSettings = [self](PermissionKind kind) {
        if (self) self->permissions().openSystemSettings(kind);
    };
    terminals_->externalRunningAgentCountProvider = [chats = QPointer<AgentChatManager>(chats_.get())] {
        return chats ? chats->runningCount() : 0;
    };
    terminals_->sessionVisibilityProvider = [canvas = QPointer<CanvasStore>(canvas_.get())](const QUuid& id) {
        return canvas ? canvas->activeTerminalSessionIDs().contains(id) : false;
    };
    terminals_->onSessionCreated = [self](TerminalSession*) {
        if (!self) return;
        if (!self->terminalTasks().isPolling()) self->terminalTasks().schedulePoll(0.75);
    };
    terminals_->onSessionRelaunched = [self](TerminalSession* session) {
        if (!self || session == nullptr) return;
        self->terminalTasks().terminalRestarted(session->id);
    };
    terminals_->taskTitleSummarizer = [self](QString agentName, QString currentTitle, QString userRequest) {
        return summarizeTitle(self, false, std::move(agentName), std::move(currentTitle), std::move(userRequest));
    };
    terminals_->taskTitleFromScreenSummarizer = [self](QString agentName, QString currentTitle, QString screenTail) {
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
    settings_->onWakeActivationEnabledSet = [self](bool enabled) {
        if (self) self->voice().setWakeActivationEnabled(enabled);
    };
    settings_->onPreferredRecognitionLocaleIdentifierSet = [self](const QString&) {
        if (self) self->voice().refreshRecognitionConfiguration();
    };
    settings_->onComputerControlDisabled = [self] {
        if (self) self->computerUse().stop();
    };

    canvas_->defaultAgentPresentationProvider = [settings = QPointer<SettingsStore>(settings_.get())] {
        return settings ? settings->defaultAgentPresentation() : TerminalPresentationMode::terminal;
    };
}

QString AppServices::actionLedgerPath() const { return supportDirectory_ + QStringLiteral("/action-ledger.json"); }

void AppServices::openActionLedger() {
    ActionLedgerConfiguration configuration;
    configuration.maxEntries = 512;
    configuration.terminalRetention = std::chrono::seconds(604800);
    configuration.maxResultBytes = 65536;
    auto opened = ActionLedger::open(actionLedgerPath(), configuration, *clock_);
    if (opened) {
        actionLedger_ = std::move(*opened);
        return;
    }
    actionLedgerInitializationError_ = describe(opened.error());
    qCWarning(lcLifecycle) << "event=action_ledger_unavailable";
}

Orchestrator& AppServices::orchestrator() {
    if (!orchestrator_) orchestrator_ = std::make_unique<Orchestrator>(*this);
    return *orchestrator_;
}

VoiceSession& AppServices::voice() {
    if (!voice_) voice_ = std::make_unique<VoiceSession>(*this);
    return *voice_;
}

WorldStateStore& AppServices::worldState() {
    if (!worldState_) {
        QPointer<AppServices> self(this);
        worldState_ = std::make_unique<WorldStateStore>(*canvas_, *terminals_, [self](const QUuid& terminalID) -> std::optional<QString> {
            if (!self) return std::nullopt;
            if (auto active = self->terminalTasks().activeTaskLine(terminalID)) return active;
            return self->terminalTasks().lastFinishedTaskLine(terminalID);
        });
    }
    return *worldState_;
}

TerminalTaskRegistry& AppServices::terminalTasks() {
    if (!terminalTasks_) terminalTasks_ = std::make_unique<TerminalTaskRegistry>(*terminals_);
    return *terminalTasks_;
}

RemoteControlService& AppServices::remoteControl() {
    if (!remoteControl_) remoteControl_ = std::make_unique<RemoteControlService>(*this);
    return *remoteControl_;
}

AgentAttentionCenter& AppServices::agentAttention() {
    if (!agentAttention_) agentAttention_ = std::make_unique<AgentAttentionCenter>(*terminals_, *workspaces_, *settings_, *clock_);
    return *agentAttention_;
}

void AppServices::bootstrap() {
    qCInfo(lcLifecycle) << "event=bootstrap";
    QPointer<AppServices> self(this);

    const std::optional<QString> previousCrash = CrashReporter::consumePreviousCrash(supportDirectory_);
    if (installCrashReporter_) CrashReporter::install(supportDirectory_);

    providerLimits_->onNewNotice = [self](const ProviderLimitNotice& notice) {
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
        const QDateTime now = clock_->now();
        QThreadPool::globalInstance()->start([root = *runtimeRoot, uid, now] {
            CuaDriverLifeline::sweepStaleRuntimes(root, uid, now, 2000ms);
        }, QThread::LowPriority);
    }

    loadAPIKey();
    if (hasKey(cachedAPIKey_)) {
        const QString key = *cachedAPIKey_;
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
        toast.action = [reports = QPointer<ReportCenter>(reports_.get()), details = *previousCrash] {
            if (reports) reports->present(ReportKind::crash, QString::fromUtf8(kCrashDescriptionPrefix) + details);
        };
        errors_->post(std::move(toast), 14s);
    }

    state_->setPhase(settings_->onboardingComplete() && hasKey(cachedAPIKey_) ? AppPhase::ready : AppPhase::onboarding);

    wireBootstrapCallbacks();
    registerShortcuts();
    voice().setWakeActivationEnabled(settings_->wakeActivationEnabled());

    screenshotWatcher_->onScreenshot = [self](const QString& filePath) {
        if (!self || !self->settings().autoImportScreenshots() || self->state().phase() != AppPhase::ready) return;
        if (!self->canvas().addCapturedImage(filePath, QFileInfo(filePath).fileName())) return;
        self->errors().post(Toast::make(ToastStyle::info, QStringLiteral("Screenshot added to canvas"),
                                      QStringLiteral("Click the thumbnail to annotate, or drag it onto an agent.")),
                            6s);
    };
    screenshotWatcher_->start();
    updates_->startPolling();
    telemetry_->start();
    restoreCanvasIfNeeded();
    memory_->startSession();
}

void AppServices::loadAPIKey() {
    // The current item, else a non-empty legacy one copied over once.
    cachedAPIKey_ = Keychain::loadApiKey(*secrets_);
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
    hotkey_->onActivate = [self] {
        if (self) self->voiceShortcutPressed();
    };
    hotkey_->onVoiceRelease = [self] {
        if (self) self->voiceShortcutReleased();
    };
    backgroundComputerUse_->sessionIsAlive = [self](const QUuid& sessionID) {
        return self ? self->terminals().isSessionAlive(sessionID) : false;
    };
    hotkey_->onScreenshot = [self] {
        if (self && self->state().phase() == AppPhase::ready) self->captureScreenshotToCanvas();
    };
}

void AppServices::registerShortcuts() {
    if (!hotkey_->registerHotkey(settings_->hotkeyKeyCode(), settings_->hotkeyModifiers())) {
        errors_->post(Toast::make(ToastStyle::error, QStringLiteral("Voice shortcut is unavailable"),
                                QStringLiteral("Another app uses ") + settings_->hotkeyDisplay() +
                                    QStringLiteral(". Open Settings to choose a different shortcut, or use the microphone or typed command button.")),
                      9s);
    }
    if (!hotkey_->registerScreenshot(settings_->screenshotHotkeyKeyCode(), settings_->screenshotHotkeyModifiers())) {
        errors_->post(Toast::make(ToastStyle::warning, QStringLiteral("Screenshot shortcut is unavailable"),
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
    if (didRestoreCanvas_ || state_->phase() != AppPhase::ready) return;
    didRestoreCanvas_ = true;
    canvasRestoreStop_.emplace();
    runCanvasRestore(QPointer<AppServices>(this), canvasRestoreStop_->get_token());
}

void AppServices::finishCanvasRestore(std::stop_token stop, const QStringList& warnings) {
    // A cancelled restoration, or one replaced since, leaves no trace.
    const bool current = canvasRestoreStop_ && canvasRestoreStop_->get_token() == stop;
    if (stop.stop_requested()) {
        if (current) {
            didRestoreCanvas_ = false;
            canvasRestoreStop_.reset();
        }
        return;
    }
    if (!current) return;
    canvasRestoreCompleted_ = true;
    canvasRestoreStop_.reset();
    for (qsizetype i = 0; i < std::min<qsizetype>(3, warnings.size()); ++i)
        errors_->post(Toast::make(ToastStyle::warning, QStringLiteral("A saved agent wasn't reopened"), warnings[i]), 6s);
    if (warnings.size() >= 4)
        errors_->post(Toast::make(ToastStyle::warning, QStringLiteral("Some saved agents weren't reopened"),
                                QString::number(warnings.size() - 3) + QStringLiteral(" more installed-agent checks failed.")),
                      6s);
}

void AppServices::shutdown() {
    qCInfo(lcLifecycle) << "event=shutdown";
    CrashReporter::markCleanExit(supportDirectory_);
    if (canvasRestoreStop_) canvasRestoreStop_->request_stop();
    voice().deactivate("shutdown", __LINE__);
    computerUse_->stop();
    backgroundComputerUse_->stopAll();
    screenshotWatcher_->stop();
    if (canvasRestoreCompleted_) canvas_->persist();
    remoteControl().stop(QStringLiteral("closed"), 1500ms);
    chats_->closeAll();
    terminals_->terminateAll();
}

}  // namespace qm
