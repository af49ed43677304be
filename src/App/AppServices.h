#pragma once

#include <memory>
#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include "Foundation/Runtime/Clock.h"

namespace qm {

class ActionLedger;
class AgentAttentionCenter;
class AgentAttentionNotifier;
class AgentChatManager;
class AppState;
class BackgroundComputerUseDrivers;
class CanvasStore;
class CognitionService;
class DesktopNotifications;
class GlobalHotKeys;
class SystemPermissions;
class ComputerUseDriver;
class ErrorCenter;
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
class SettingsStore;
class TelemetryStore;
class TerminalManager;
class TerminalTaskRegistry;
class UpdateCenter;
class UsageStore;
class SecretStore;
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
        // The crash reporter takes process-wide signal handlers; in-process tests
        // keep the sanitizer's own.
        bool installCrashReporter = true;
    };

    explicit AppServices(Environment environment, QObject* parent = nullptr);
    ~AppServices() override;

    // Created on first use with the process's real environment; never released.
    static AppServices& shared();

    void bootstrap();
    void shutdown();

    Clock& clock() const { return *clock_; }
    const QString& supportDirectory() const { return supportDirectory_; }

    AppState& state() const { return *state_; }
    ErrorCenter& errors() const { return *errors_; }
    PermissionsManager& permissions() const { return *permissions_; }
    SettingsStore& settings() const { return *settings_; }
    MemoryStore& memory() const { return *memory_; }
    UsageStore& usage() const { return *usage_; }
    RequestMetricsStore& requestMetrics() const { return *requestMetrics_; }
    TerminalManager& terminals() const { return *terminals_; }
    AgentChatManager& chats() const { return *chats_; }
    HotkeyManager& hotkey() const { return *hotkey_; }
    ScreenshotWatcher& screenshotWatcher() const { return *screenshotWatcher_; }
    UpdateCenter& updates() const { return *updates_; }
    ReportCenter& reports() const { return *reports_; }
    TelemetryStore& telemetry() const { return *telemetry_; }
    VoiceActionTraceStore& voiceActionTraces() const { return *voiceActionTraces_; }
    ComputerUseDriver& computerUse() const { return *computerUse_; }
    BackgroundComputerUseDrivers& backgroundComputerUse() const { return *backgroundComputerUse_; }
    WorkspaceStore& workspaces() const { return *workspaces_; }
    CanvasStore& canvas() const { return *canvas_; }
    ActionLedger* actionLedger() const { return actionLedger_.get(); }
    const std::optional<QString>& actionLedgerInitializationError() const { return actionLedgerInitializationError_; }
    AgentAttentionNotifier& attentionNotifier() const { return *attentionNotifier_; }
    CognitionService& cognition() const { return *cognition_; }
    ProviderLimitCenter& providerLimits() const { return *providerLimits_; }

    // Created on first read.
    Orchestrator& orchestrator();
    VoiceSession& voice();
    WorldStateStore& worldState();
    TerminalTaskRegistry& terminalTasks();
    RemoteControlService& remoteControl();
    AgentAttentionCenter& agentAttention();

    // Whether a lazily created service exists yet (for diagnostics and tests).
    bool hasOrchestrator() const { return orchestrator_ != nullptr; }
    bool hasVoice() const { return voice_ != nullptr; }
    bool hasWorldState() const { return worldState_ != nullptr; }
    bool hasTerminalTasks() const { return terminalTasks_ != nullptr; }
    bool hasRemoteControl() const { return remoteControl_ != nullptr; }
    bool hasAgentAttention() const { return agentAttention_ != nullptr; }

    // Operations that span several services; main thread only, none throws.
    // Stores the trimmed key and starts using it; false when it is empty or the
    // keyring refused it (then nothing else changes).
    bool updateAPIKey(const QString& key);
    QCoro::Task<bool> retryGeminiAfterBillingUpdate();
    void completeOnboarding();
    // False, with a warning toast, when the combination cannot be registered;
    // the previous shortcut stays.
    bool rebindHotkey(quint32 keyCode, quint32 modifiers);
    // True only when memory, usage history and the action ledger were all cleared.
    QCoro::Task<bool> deleteAllLocalConversationAndLearnedData();
    void captureScreenshotToCanvas();
    void captureCanvasSnapshot();
    void voiceShortcutPressed();
    void voiceShortcutReleased();
    void announceProviderLimit(const ProviderLimitNotice& notice);

    bool didRestoreCanvas() const { return didRestoreCanvas_; }
    bool canvasRestoreCompleted() const { return canvasRestoreCompleted_; }
    bool isRestoringCanvas() const { return canvasRestoreStop_.has_value(); }
    const std::optional<QString>& cachedAPIKey() const { return cachedAPIKey_; }
    SecretStore& secrets() const { return *secrets_; }

private:
    void wireCreationCallbacks();
    void openActionLedger();
    QString actionLedgerPath() const;
    bool resetActionLedger();
    void postProviderLimitNotification(const ProviderLimitNotice& notice);
    void loadAPIKey();
    void wireAttentionCallbacks();
    void wireBootstrapCallbacks();
    void registerShortcuts();
    void restoreCanvasIfNeeded();
    void finishCanvasRestore(std::stop_token stop, const QStringList& warnings);
    friend QCoro::Task<void> runCanvasRestore(QPointer<AppServices> self, std::stop_token stop);

    Clock* clock_;
    QString supportDirectory_;
    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<SecretStore> secrets_;
    bool installCrashReporter_;
    // Outlive the managers that use them.
    std::shared_ptr<SystemPermissions> systemPermissions_;
    std::shared_ptr<GlobalHotKeys> hotKeys_;
    std::shared_ptr<DesktopNotifications> notifications_;

    std::unique_ptr<AppState> state_;
    std::unique_ptr<ErrorCenter> errors_;
    std::unique_ptr<PermissionsManager> permissions_;
    std::unique_ptr<SettingsStore> settings_;
    std::unique_ptr<MemoryStore> memory_;
    std::unique_ptr<UsageStore> usage_;
    std::unique_ptr<RequestMetricsStore> requestMetrics_;
    std::unique_ptr<TerminalManager> terminals_;
    std::unique_ptr<AgentChatManager> chats_;
    std::unique_ptr<HotkeyManager> hotkey_;
    std::unique_ptr<ScreenshotWatcher> screenshotWatcher_;
    std::unique_ptr<UpdateCenter> updates_;
    std::unique_ptr<ReportCenter> reports_;
    std::unique_ptr<TelemetryStore> telemetry_;
    std::unique_ptr<VoiceActionTraceStore> voiceActionTraces_;
    std::unique_ptr<ComputerUseDriver> computerUse_;
    std::unique_ptr<BackgroundComputerUseDrivers> backgroundComputerUse_;
    std::unique_ptr<WorkspaceStore> workspaces_;
    std::unique_ptr<CanvasStore> canvas_;
    std::unique_ptr<ActionLedger> actionLedger_;
    std::optional<QString> actionLedgerInitializationError_;
    std::unique_ptr<Orchestrator> orchestrator_;
    std::unique_ptr<VoiceSession> voice_;
    std::unique_ptr<WorldStateStore> worldState_;
    std::unique_ptr<TerminalTaskRegistry> terminalTasks_;
    std::unique_ptr<RemoteControlService> remoteControl_;
    std::unique_ptr<AgentAttentionCenter> agentAttention_;
    std::unique_ptr<AgentAttentionNotifier> attentionNotifier_;
    std::unique_ptr<CognitionService> cognition_;
    std::unique_ptr<ProviderLimitCenter> providerLimits_;

    bool didRestoreCanvas_ = false;
    bool canvasRestoreCompleted_ = false;
    std::optional<std::stop_source> canvasRestoreStop_;
    std::optional<QString> cachedAPIKey_;

    struct PushToTalkPress {
        Nanoseconds uptime;
        bool awaitedRelease = false;
    };
    std::optional<PushToTalkPress> pushToTalkPress_;
};

}  // namespace qm
