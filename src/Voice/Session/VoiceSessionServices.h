#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include "Cognition/GenerativeLanguage/GenerativeLanguageEndpoint.h"
#include "Core/AppShell/AppState.h"
#include "Core/Stores/VoiceActionTraceStore.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Voice/Live/GeminiLiveClient.h"
#include "Voice/Live/GeminiValidationError.h"
#include "Voice/Session/VoiceConfirmationHooks.h"
#include "Voice/Speech/SpeechRecognizer.h"

namespace qm {

class ApplicationCatalog;
class AudioBackend;
class CanvasStore;
class Clock;
class CognitionService;
class ComputerUseDriver;
class ErrorCenter;
class FrontmostAppMonitor;
class GeminiReadinessCache;
class LocalReceiptSpeechRenderer;
class MediaPlayers;
class MemoryStore;
class Orchestrator;
class PermissionsManager;
class ProviderLimitCenter;
class RequestMetricsStore;
class RunningApplications;
class SettingsStore;
class TelemetryStore;
class TerminalManager;
class TerminalTaskRegistry;
class UsageStore;
class UserDefaults;
class WakeWordListener;
class WorldStateStore;

// What the voice session needs of the rest of the application. The container
// fills it; tests pass their own stores, a simulated audio backend and a fake
// Live endpoint. Optional members may be left empty.
struct VoiceSessionServices {
    using SelectModel = std::function<QCoro::Task<std::expected<QString, GeminiValidationError>>(
        QString apiKey, QString voiceName, std::stop_token stop)>;

    Clock* clock = nullptr;
    AppState* state = nullptr;
    ErrorCenter* errors = nullptr;
    PermissionsManager* permissions = nullptr;
    SettingsStore* settings = nullptr;
    UserDefaults* defaults = nullptr;
    MemoryStore* memory = nullptr;
    UsageStore* usage = nullptr;
    RequestMetricsStore* requestMetrics = nullptr;
    VoiceActionTraceStore* traces = nullptr;
    ProviderLimitCenter* providerLimits = nullptr;
    CanvasStore* canvas = nullptr;
    TerminalManager* terminals = nullptr;
    std::function<TerminalTaskRegistry*()> terminalTasks;
    std::function<WorldStateStore*()> worldState;
    std::function<std::optional<QString>()> cachedAPIKey;
    // Checks the key that waits for its check again now.
    std::function<void()> recheckApiKey;
    // The tool declarations offered to the voice model.
    std::function<QList<QJsonObject>()> functionDeclarations;

    std::shared_ptr<AudioBackend> audioBackend;
    SpeechRecognizerFactory recognizers;
    std::function<QCoro::Task<bool>()> authorizeSpeech;
    std::shared_ptr<WakeWordListener> wakeListener;
    GenerativeLanguageEndpoint endpoint;
    GeminiLiveClient::SocketFactory socketFactory;
    GeminiReadinessCache* readinessCache = nullptr;
    // Finds a Live model that answers for the key and voice; the real selection when empty.
    SelectModel selectModel;
    // The gate and router every tool call of the model goes through; none answers each call
    // that nothing was done.
    std::function<Orchestrator*()> orchestrator;
    // The computer-control driver the gate's screen tools run on; none without one.
    std::function<ComputerUseDriver*()> computerUse;
    // The installed and the running applications, for the direct delivery into a named app.
    std::shared_ptr<ApplicationCatalog> applications;
    std::shared_ptr<RunningApplications> runningApplications;
    // Runs one admitted call through the gate and its handler; the orchestrator's when empty.
    std::function<QCoro::Task<QJsonObject>(QString name, QJsonObject args, ToolExecutionContext context,
                                           std::function<bool()> shouldCancel)>
        executeToolCall;
    VoiceConfirmationHooks confirmations;
    std::shared_ptr<FrontmostAppMonitor> frontmost;
    // Readies computer control for the application (its desktop id and process) in the
    // background; nothing waits for it and it reports nothing.
    std::function<void(const QString& bundleIdentifier, qint64 pid)> prewarmComputerUse;
    // The text model's questions (receipt language, the shadow check of finished
    // agent tasks); without it they are not asked.
    CognitionService* cognition = nullptr;
    TelemetryStore* telemetry = nullptr;
    // Renders spoken receipts in a Live session of its own; none leaves them unrendered.
    std::shared_ptr<LocalReceiptSpeechRenderer> receiptSpeech;
    // Other applications' media players, paused when the user says "stop" over them.
    std::shared_ptr<MediaPlayers> mediaPlayers;
    bool deterministicHarnessRun = false;
};

}  // namespace qm
