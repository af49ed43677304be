#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include "App/AppEnvironment.h"
#include "App/Shell/AgentWork.h"
#include "App/Shell/AppUpdates.h"
#include "App/Shell/DesktopControl.h"

namespace qm {

struct RemoteBridgeServices;

class AgentAttentionCenter;
class AgentAttentionNotifier;
class AgentChatManager;
class ApiKeyService;
class AppState;
class AudioBackend;
class BackgroundComputerUseDrivers;
class CanvasCaptures;
class CanvasRestoration;
class CanvasStore;
class Clock;
class CognitionService;
class OnDeviceLanguage;
class AXControl;
class ComputerUseDriver;
class ErrorCenter;
class GeminiReadinessCache;
class GlobalShortcuts;
class HotkeyManager;
class LaunchPhase;
class LocalDataDeletion;
class LocalRecords;
class OnDeviceSpeech;
class Orchestrator;
class PermissionsManager;
class ProviderLimitAnnouncer;
class ProviderLimitCenter;
class RemoteControlService;
class ReportCenter;
class ScreenshotWatcher;
class SecretStore;
class SettingsStore;
class SystemPermissions;
class AgentConversationCatalog;
class TerminalManager;
class TerminalTaskRegistry;
class UpdateCenter;
class UserDefaults;
class VoiceActionTraceStore;
class VoiceSession;
class WorkspaceStore;
class WorldStateStore;

// The one service container: creates every long-lived service in a fixed order,
// wires them to each other with callbacks, boots them at launch and shuts them
// down at the end. Lives on the main thread for the life of the process.
class AppServices : public QObject, private DesktopControlHost, private AgentWorkHost {
    Q_OBJECT
public:
    using Environment = AppEnvironment;

    explicit AppServices(Environment environment, QObject* parent = nullptr);
    ~AppServices() override;

    // Created on first use with the process's real environment; never released.
    static AppServices& shared();

    // Both start-up halves, one after the other.
    void bootstrap();
    // What the window's first frame shows: the phase, the restored canvas and what
    // watches them. The rest waits for startAfterFirstFrame().
    void bootstrapForFirstFrame();
    // Services the first frame does not need (shortcuts, polling, remote control):
    // started once the window has drawn. Called once, after bootstrapForFirstFrame().
    void startAfterFirstFrame();
    // Stops the services; only the first call acts.
    void shutdown();
    // The end of an installed update: the settings and every sheet close, the services
    // stop, and the application quits the usual way 0.3 s later, on the container's clock.
    void handOverForUpdate();

    Clock& clock() const { return *m_environment.clock; }
    const QString& supportDirectory() const { return m_environment.supportDirectory; }
    SecretStore& secrets() const { return *m_environment.secrets; }
    SystemPermissions& systemPermissions() const { return *m_environment.systemPermissions; }
    // The user defaults the settings store keeps its values in.
    UserDefaults& defaults() const { return *m_environment.defaults; }
    const DesktopServices& desktop() const { return m_environment.desktop; }
    // Connected on first use; the voice session plays and records through the same one.
    AudioBackend& audioBackend() override;

    AppState& state() const { return *m_state; }
    ErrorCenter& errors() const { return *m_errors; }
    PermissionsManager& permissions() const { return *m_permissions; }
    SettingsStore& settings() const { return *m_settings; }
    // Memory, usage history, request metrics, telemetry and the action ledger.
    LocalRecords& records() const { return *m_records; }
    TerminalManager& terminals() const { return m_agents->terminals(); }
    AgentChatManager& chats() const { return m_agents->chats(); }
    HotkeyManager& hotkey() const { return *m_hotkey; }
    ScreenshotWatcher& screenshotWatcher() const { return *m_screenshotWatcher; }
    UpdateCenter& updates() const { return m_updates->center(); }
    ReportCenter& reports() const { return *m_reports; }
    VoiceActionTraceStore& voiceActionTraces() const { return *m_voiceActionTraces; }
    ComputerUseDriver& computerUse() const { return m_desktopControl->computerUse(); }
    // Reads and presses other applications' controls; shared with the worker threads that
    // run its blocking queries.
    const std::shared_ptr<AXControl>& accessibilityControl() const { return m_desktopControl->accessibilityControl(); }
    BackgroundComputerUseDrivers& backgroundComputerUse() const { return m_desktopControl->backgroundComputerUse(); }
    WorkspaceStore& workspaces() const { return *m_workspaces; }
    CanvasStore& canvas() const { return *m_canvas; }
    AgentConversationCatalog& conversationCatalog() const { return m_agents->conversationCatalog(); }
    AgentAttentionNotifier& attentionNotifier() const { return m_agents->attentionNotifier(); }
    CognitionService& cognition() const { return *m_cognition; }
    ProviderLimitCenter& providerLimits() const { return *m_providerLimits; }
    // Readiness verdicts of Live models per key, on this container's clock.
    GeminiReadinessCache& readinessCache() const { return *m_readinessCache; }

    // Operations that span several services; main thread only.
    ApiKeyService& apiKeys() const { return *m_apiKeys; }
    LaunchPhase& launchPhase() const { return *m_launchPhase; }
    GlobalShortcuts& shortcuts() const { return *m_shortcuts; }
    CanvasRestoration& canvasRestoration() const { return *m_canvasRestoration; }
    CanvasCaptures& captures() const { return *m_captures; }
    LocalDataDeletion& localDataDeletion() const { return *m_localDataDeletion; }

    // Created on first read.
    Orchestrator& orchestrator();
    VoiceSession& voice();
    // The on-device models with their stores: speech's as voice starts, language's when asked.
    OnDeviceSpeech& onDeviceSpeech();
    OnDeviceLanguage& onDeviceLanguage() { return *m_onDeviceLanguage; }
    WorldStateStore& worldState();
    TerminalTaskRegistry& terminalTasks() { return m_agents->terminalTasks(); }
    RemoteControlService& remoteControl();
    AgentAttentionCenter& agentAttention() { return m_agents->agentAttention(); }

    // Whether a lazily created service exists yet (for diagnostics and tests).
    bool hasOrchestrator() const { return m_orchestrator != nullptr; }
    bool hasVoice() const { return m_voice != nullptr; }
    bool hasWorldState() const { return m_worldState != nullptr; }
    bool hasTerminalTasks() const { return m_agents->hasTerminalTasks(); }
    bool hasRemoteControl() const { return m_remoteControl != nullptr; }
    bool hasAgentAttention() const { return m_agents->hasAgentAttention(); }

    // What the phones' bridge reads and steers; creates the lazy services it names.
    RemoteBridgeServices remoteBridgeServices();

    // Asks for a folder the workspace tool names none of; the delegate sets it with the main window.
    using FolderChooser = std::function<QCoro::Task<std::optional<QString>>()>;
    void setWorkspaceFolderChooser(FolderChooser choose) { m_chooseWorkspaceFolder = std::move(choose); }
    const FolderChooser& workspaceFolderChooser() const { return m_chooseWorkspaceFolder; }

private:
    void endVoiceSession(const char* caller, int line) override;
    // AgentWorkHost
    QCoro::Task<std::optional<QString>> summarizeTaskTitle(bool fromScreen, QString agentName, QString currentTitle,
                                                           QString text) override;
    void jumpToAttention(const AgentAttentionEvent& event) override;
    void forwardAttentionToPhones(const AgentAttentionEvent& event) override;
    // Creation and wiring, one step per area, in this order (AppServices*.cpp).
    void createOperations();
    void wireAppShell();
    void wireCanvas();

    // Start-up steps, in the order bootstrapForFirstFrame() and startAfterFirstFrame() run them.
    std::optional<QString> bootCrashDetection();
    void bootProviderLimits();
    // Old annotated copies no saved canvas names, off the main thread.
    void pruneAnnotatedCaptures();
    void bootApiKey();
    void bootRemoteControl();
    void reportLaunch(const std::optional<QString>& previousCrash);
    void bootShortcuts();
    void bootScreenshotImport();

    // Every member the caller left empty is filled with the real one.
    Environment m_environment;
    // The services stop once, whoever asks first (an installed update, then the delegate).
    bool m_didShutDown = false;

    std::unique_ptr<AppState> m_state;
    std::unique_ptr<ErrorCenter> m_errors;
    std::unique_ptr<PermissionsManager> m_permissions;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<LocalRecords> m_records;
    std::unique_ptr<AgentWork> m_agents;
    std::unique_ptr<HotkeyManager> m_hotkey;
    std::unique_ptr<ScreenshotWatcher> m_screenshotWatcher;
    std::unique_ptr<AppUpdates> m_updates;
    std::unique_ptr<ReportCenter> m_reports;
    std::unique_ptr<VoiceActionTraceStore> m_voiceActionTraces;
    std::unique_ptr<DesktopControl> m_desktopControl;
    std::unique_ptr<WorkspaceStore> m_workspaces;
    std::unique_ptr<CanvasStore> m_canvas;
    std::unique_ptr<Orchestrator> m_orchestrator;
    // Before the voice session, which asks it for the model as it starts.
    std::unique_ptr<OnDeviceSpeech> m_onDeviceSpeech;
    std::unique_ptr<VoiceSession> m_voice;
    std::unique_ptr<WorldStateStore> m_worldState;
    std::unique_ptr<RemoteControlService> m_remoteControl;
    std::unique_ptr<OnDeviceLanguage> m_onDeviceLanguage;
    std::unique_ptr<CognitionService> m_cognition;
    std::unique_ptr<ProviderLimitCenter> m_providerLimits;
    std::unique_ptr<GeminiReadinessCache> m_readinessCache;
    FolderChooser m_chooseWorkspaceFolder;

    // Destroyed before the services they use.
    std::unique_ptr<ApiKeyService> m_apiKeys;
    std::unique_ptr<LaunchPhase> m_launchPhase;
    std::unique_ptr<GlobalShortcuts> m_shortcuts;
    std::unique_ptr<CanvasRestoration> m_canvasRestoration;
    std::unique_ptr<CanvasCaptures> m_captures;
    std::unique_ptr<ProviderLimitAnnouncer> m_limitAnnouncer;
    std::unique_ptr<LocalDataDeletion> m_localDataDeletion;
};

}  // namespace qm
