#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include "Cognition/GenerativeLanguage/GenerativeLanguageEndpoint.h"
#include "Foundation/Runtime/Clock.h"
#include "Platform/DesktopServices.h"
#include "Voice/Live/GeminiValidationError.h"

namespace qm {

class ActionLedger;
class AgentAttentionCenter;
class AgentAttentionNotifier;
class AgentChatManager;
class AppState;
class AudioBackend;
class BackgroundComputerUseDrivers;
class CanvasStore;
class CognitionService;
class ComputerUseDriver;
class DesktopNotifications;
class ErrorCenter;
class FrontmostAppMonitor;
class GeminiReadinessCache;
class GlobalHotKeys;
class HotkeyManager;
class MemoryStore;
class Orchestrator;
class PermissionsManager;
class ProviderLimitCenter;
struct ProviderLimitNotice;
class RemoteControlService;
class ReportCenter;
class RequestMetricsStore;
class ScreenshotWatcher;
class SecretStore;
class SettingsStore;
class SpeechRecognizer;
class SystemPermissions;
class TelemetryStore;
class TerminalManager;
class TerminalTaskRegistry;
class UpdateCenter;
class UsageStore;
class UserDefaults;
class VoiceActionTraceStore;
class VoiceSession;
class WorkspaceStore;
class WorldStateStore;

// The one service container: creates every long-lived service in a fixed order,
// wires them to each other with callbacks, boots them at launch and shuts them
// down at the end. Lives on the main thread for the life of the process.
class AppServices : public QObject {
    Q_OBJECT
public:
    struct Environment {
        Clock* clock = nullptr;
        QString supportDirectory;
        std::shared_ptr<UserDefaults> defaults;
        std::shared_ptr<SecretStore> secrets;
        // The desktop's services; the real ones when left empty (tests pass simulated ones).
        std::shared_ptr<SystemPermissions> systemPermissions;
        std::shared_ptr<GlobalHotKeys> hotKeys;
        std::shared_ptr<DesktopNotifications> notifications;
        // Windows, applications, Accessibility, input and capture; each member left
        // empty is the real Linux one.
        DesktopServices desktop;
        // The crash reporter takes process-wide signal handlers; in-process tests
        // keep the sanitizer's own.
        bool installCrashReporter = true;
        // The sound server and the on-device recogniser; the real ones, connected on first use, when empty.
        std::shared_ptr<AudioBackend> audioBackend;
        std::function<std::unique_ptr<SpeechRecognizer>(const QString&)> speechRecognizers;
        // Where the key check, the Live conversation and the model list are reached; the real
        // service when empty.
        std::optional<GenerativeLanguageEndpoint> generativeLanguageEndpoint;
        std::shared_ptr<FrontmostAppMonitor> frontmostApplications;
    };

    explicit AppServices(Environment environment, QObject* parent = nullptr);
    ~AppServices() override;

    // Created on first use with the process's real environment; never released.
    static AppServices& shared();

    void bootstrap();
    void shutdown();

    Clock& clock() const { return *m_clock; }
    const QString& supportDirectory() const { return m_supportDirectory; }

    AppState& state() const { return *m_state; }
    ErrorCenter& errors() const { return *m_errors; }
    PermissionsManager& permissions() const { return *m_permissions; }
    SettingsStore& settings() const { return *m_settings; }
    MemoryStore& memory() const { return *m_memory; }
    UsageStore& usage() const { return *m_usage; }
    RequestMetricsStore& requestMetrics() const { return *m_requestMetrics; }
    TerminalManager& terminals() const { return *m_terminals; }
    AgentChatManager& chats() const { return *m_chats; }
    HotkeyManager& hotkey() const { return *m_hotkey; }
    ScreenshotWatcher& screenshotWatcher() const { return *m_screenshotWatcher; }
    UpdateCenter& updates() const { return *m_updates; }
    ReportCenter& reports() const { return *m_reports; }
    TelemetryStore& telemetry() const { return *m_telemetry; }
    VoiceActionTraceStore& voiceActionTraces() const { return *m_voiceActionTraces; }
    ComputerUseDriver& computerUse() const { return *m_computerUse; }
    BackgroundComputerUseDrivers& backgroundComputerUse() const { return *m_backgroundComputerUse; }
    WorkspaceStore& workspaces() const { return *m_workspaces; }
    CanvasStore& canvas() const { return *m_canvas; }
    ActionLedger* actionLedger() const { return m_actionLedger.get(); }
    const std::optional<QString>& actionLedgerInitializationError() const { return m_actionLedgerInitializationError; }
    AgentAttentionNotifier& attentionNotifier() const { return *m_attentionNotifier; }
    CognitionService& cognition() const { return *m_cognition; }
    ProviderLimitCenter& providerLimits() const { return *m_providerLimits; }
    // Readiness verdicts of Live models per key, on this container's clock.
    GeminiReadinessCache& readinessCache() const { return *m_readinessCache; }

    // Created on first read.
    Orchestrator& orchestrator();
    VoiceSession& voice();
    WorldStateStore& worldState();
    TerminalTaskRegistry& terminalTasks();
    RemoteControlService& remoteControl();
    AgentAttentionCenter& agentAttention();

    // Whether a lazily created service exists yet (for diagnostics and tests).
    bool hasOrchestrator() const { return m_orchestrator != nullptr; }
    bool hasVoice() const { return m_voice != nullptr; }
    bool hasWorldState() const { return m_worldState != nullptr; }
    bool hasTerminalTasks() const { return m_terminalTasks != nullptr; }
    bool hasRemoteControl() const { return m_remoteControl != nullptr; }
    bool hasAgentAttention() const { return m_agentAttention != nullptr; }

    // Installed by the delegate with the main window: asks the user for a folder
    // when the workspace tool names none. Unset, no folder is chosen.
    std::function<QCoro::Task<std::optional<QString>>()> chooseWorkspaceFolder;

    // Operations that span several services; main thread only, none throws.
    // Stores the trimmed key and starts using it; false when it is empty or the
    // keyring refused it (then nothing else changes).
    bool updateAPIKey(const QString& key);
    // Proves a key with a short live voice exchange in `voiceName`: the Live model
    // that answered. Stores nothing.
    QCoro::Task<std::expected<QString, GeminiValidationError>> checkAPIKey(QString key, QString voiceName,
                                                                           std::stop_token stop);
    // Whether the default output plays to headphones; false when the route cannot be read.
    bool outputRouteIsEchoFree();
    // Opens a system settings address, as the permissions manager does.
    void openSystemSettingsAddress(const QString& address);
    QCoro::Task<bool> retryGeminiAfterBillingUpdate();
    void completeOnboarding();
    // False, with a warning toast, when the combination cannot be registered;
    // the previous shortcut stays.
    bool rebindHotkey(quint32 keyCode, quint32 modifiers);
    // True only when memory, usage history and the action ledger were all cleared.
    QCoro::Task<bool> deleteAllLocalConversationAndLearnedData();
    void captureScreenshotToCanvas();
    void captureCanvasSnapshot();
    // The message of the toast that tells a capture reached the canvas.
    static QString capturedImageHint();
    void voiceShortcutPressed();
    void voiceShortcutReleased();
    void announceProviderLimit(const ProviderLimitNotice& notice);

    bool didRestoreCanvas() const { return m_didRestoreCanvas; }
    bool canvasRestoreCompleted() const { return m_canvasRestoreCompleted; }
    bool isRestoringCanvas() const { return m_canvasRestoreStop.has_value(); }
    const std::optional<QString>& cachedAPIKey() const { return m_cachedAPIKey; }
    SecretStore& secrets() const { return *m_secrets; }
    const DesktopServices& desktop() const { return m_desktop; }

private:
    // Wiring at creation, one step per area, in this order (AppServices*.cpp).
    void wireAppShell();
    void wireTerminals();
    void wireCanvas();
    void openActionLedger();
    void wireStores();

    // Start-up steps, in the order bootstrap() runs them.
    std::optional<QString> bootCrashDetection();
    void bootProviderLimits();
    void bootComputerUseRuntime();
    void bootAPIKey();
    void bootAgentAttention();
    void bootRemoteControl();
    void reportLaunch(const std::optional<QString>& previousCrash);
    void bootShortcuts();
    void bootScreenshotImport();

    QString actionLedgerPath() const;
    bool resetActionLedger();
    void postProviderLimitNotification(const ProviderLimitNotice& notice);
    void restoreCanvasIfNeeded();
    void finishCanvasRestore(std::stop_token stop, const QStringList& warnings);
    friend QCoro::Task<void> runCanvasRestore(QPointer<AppServices> self, std::stop_token stop);

    Clock* m_clock;
    QString m_supportDirectory;
    std::shared_ptr<UserDefaults> m_defaults;
    std::shared_ptr<SecretStore> m_secrets;
    bool m_installCrashReporter;
    // Outlive the managers that use them.
    std::shared_ptr<SystemPermissions> m_systemPermissions;
    std::shared_ptr<GlobalHotKeys> m_hotKeys;
    std::shared_ptr<DesktopNotifications> m_notifications;
    DesktopServices m_desktop;
    std::shared_ptr<AudioBackend> m_audioBackend;
    std::function<std::unique_ptr<SpeechRecognizer>(const QString&)> m_speechRecognizers;
    std::optional<GenerativeLanguageEndpoint> m_generativeLanguageEndpoint;
    std::shared_ptr<FrontmostAppMonitor> m_frontmostApplications;

    std::unique_ptr<AppState> m_state;
    std::unique_ptr<ErrorCenter> m_errors;
    std::unique_ptr<PermissionsManager> m_permissions;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<MemoryStore> m_memory;
    std::unique_ptr<UsageStore> m_usage;
    std::unique_ptr<RequestMetricsStore> m_requestMetrics;
    std::unique_ptr<TerminalManager> m_terminals;
    std::unique_ptr<AgentChatManager> m_chats;
    std::unique_ptr<HotkeyManager> m_hotkey;
    std::unique_ptr<ScreenshotWatcher> m_screenshotWatcher;
    std::unique_ptr<UpdateCenter> m_updates;
    std::unique_ptr<ReportCenter> m_reports;
    std::unique_ptr<TelemetryStore> m_telemetry;
    std::unique_ptr<VoiceActionTraceStore> m_voiceActionTraces;
    std::unique_ptr<ComputerUseDriver> m_computerUse;
    std::unique_ptr<BackgroundComputerUseDrivers> m_backgroundComputerUse;
    std::unique_ptr<WorkspaceStore> m_workspaces;
    std::unique_ptr<CanvasStore> m_canvas;
    std::unique_ptr<ActionLedger> m_actionLedger;
    std::optional<QString> m_actionLedgerInitializationError;
    std::unique_ptr<Orchestrator> m_orchestrator;
    std::unique_ptr<VoiceSession> m_voice;
    std::unique_ptr<WorldStateStore> m_worldState;
    std::unique_ptr<TerminalTaskRegistry> m_terminalTasks;
    std::unique_ptr<RemoteControlService> m_remoteControl;
    std::unique_ptr<AgentAttentionCenter> m_agentAttention;
    std::unique_ptr<AgentAttentionNotifier> m_attentionNotifier;
    std::unique_ptr<CognitionService> m_cognition;
    std::unique_ptr<ProviderLimitCenter> m_providerLimits;
    std::unique_ptr<GeminiReadinessCache> m_readinessCache;

    bool m_didRestoreCanvas = false;
    bool m_canvasRestoreCompleted = false;
    std::optional<std::stop_source> m_canvasRestoreStop;
    std::optional<QString> m_cachedAPIKey;
    // The toast of the last total provider limit, while it may still show.
    std::optional<QUuid> m_totalLimitToastID;

    struct PushToTalkPress {
        Nanoseconds uptime;
        bool awaitedRelease = false;
    };
    std::optional<PushToTalkPress> m_pushToTalkPress;
};

}  // namespace qm
