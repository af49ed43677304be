#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include "AudioDSP/Audio/AssistantAudioHealthPolicy.h"
#include "AudioDSP/Audio/AssistantCaptionTimeline.h"
#include "Cognition/GenerativeLanguage/GenerativeLanguageEndpoint.h"
#include "Cognition/Questions/ReceiptLanguageDecision.h"
#include "Core/AppShell/AppState.h"
#include "Core/Stores/LiveTokenUsage.h"
#include "Core/Stores/RequestMetricSample.h"
#include "DispatchAuthority/Authority/LocalSpeechFinalSequenceAccumulator.h"
#include "DispatchAuthority/Authority/RetiredLocalAuthoritySegments.h"
#include "Platform/RunningApplications.h"
#include "Terminal/Tasks/TerminalTask.h"
#include "Voice/Live/GeminiLiveClient.h"
#include "Voice/Live/GeminiLiveSessionReadinessGate.h"
#include "Voice/Live/GeminiValidationError.h"
#include "Voice/Session/TypedAssistantTurnPresenter.h"
#include "Voice/Session/VoiceActionTraceStore.h"
#include "Voice/Session/VoiceSessionRecords.h"
#include "Voice/Session/VoiceToolDispatcher.h"
#include "Voice/Session/VoiceTurn.h"
#include "Voice/Session/VoiceUserCaptionPresenter.h"
#include "Voice/Speech/SpeechRecognizer.h"

namespace qm {

class AudioBackend;
class AudioPipeline;
class CanvasStore;
class Clock;
class CognitionService;
class EffectCancellationToken;
class ErrorCenter;
class FrontmostAppMonitor;
class GeminiReadinessCache;
class LiveTranscriber;
class LocalReceiptSpeechRenderer;
class MediaPlayers;
class MemoryStore;
class PermissionsManager;
class ProviderLimitCenter;
class RequestMetricsStore;
class SettingsStore;
class SpeechStartupCoordinator;
class TelemetryStore;
class TerminalManager;
class TerminalTaskRegistry;
class UsageStore;
class UserDefaults;
class WakeWordListener;
class WorldStateStore;
struct SpeakerIsolationState;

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
    std::shared_ptr<VoiceToolDispatcher> tools;
    std::shared_ptr<FrontmostAppMonitor> frontmost;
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

// The one controller of the spoken conversation with the realtime voice model:
// it joins the microphone, the Live client, on-device speech, captions, the task
// registry and the tool dispatcher, and holds every piece of per-session state.
// Every asynchronous step is a main-thread task that re-checks the session, its
// generation and (for turn work) the user-intent epoch after each suspension.
// Main thread only.
class VoiceSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isActive READ isActive NOTIFY isActiveChanged)
    Q_PROPERTY(bool isTextOnlySession READ isTextOnlySession NOTIFY isTextOnlySessionChanged)
    Q_PROPERTY(QString wakeActivationStatus READ wakeActivationStatus NOTIFY wakeActivationStatusChanged)
    Q_PROPERTY(bool usingLocalCaptions READ usingLocalCaptions NOTIFY usingLocalCaptionsChanged)
public:
    struct RemoteVoiceRoute {
        std::function<void(const QByteArray&)> audio;
        std::function<void()> interrupted;
        std::function<void()> ended;
    };

    static constexpr char systemEventMarker[] =
        "[QUILLMERE SYSTEM EVENT \xE2\x80\x94 generated by the app, not spoken by the user]";

    explicit VoiceSession(VoiceSessionServices services, QObject* parent = nullptr);
    ~VoiceSession() override;

    // Controls.
    void activate();
    void toggle();
    bool shortcutPressAwaitsRelease() const;
    void commitPushToTalkTurn();
    void deactivate(const char* caller, int line);
    void beginPrivacyPurge();
    void finishPrivacyPurge() { m_privacyPurgeInProgress = false; }
    // Ends the session for good when the application quits: the microphone is not
    // reopened for wake listening on the way out.
    void shutdown();
    QCoro::Task<void> cancelAndDrainToolTasks();
    void cancelOutstandingToolTasksWithoutWaiting();
    void setWakeActivationEnabled(bool enabled);
    void refreshRecognitionConfiguration();
    void clearRemoteVoiceRoute();

    // Entry points of other subsystems.
    bool sendVisionFrame(const QByteArray& jpeg, std::optional<qint64> connectionGeneration,
                         const std::shared_ptr<EffectCancellationToken>& cancellationToken);
    void receiveRemoteAudio(const QByteArray& pcm);
    std::optional<QString> activateRemote(RemoteVoiceRoute route);
    QCoro::Task<bool> submitAssistantCommand(QString text,
                                             std::optional<AppState::TypedCommandSubmissionLease> lease = {});
    void sendTypedCommand(const QString& text);
    void finishIncompleteTypedResponse();

    // Live events, on the main thread.
    void handle(const GeminiLiveEvent::Event& event);
    void handleServerContent(const GeminiLiveEvent::ServerContent& batch);
    // A finished agent task the registry reported.
    void handleFinishedTerminalTask(const TerminalTask& task);
    // On-device recogniser results.
    void handleLocalSpeechRecognition(const QString& text, bool isFinal, qint64 segment,
                                      bool debugBypassCaptionAuthorization = false);

    // Helpers the tool dispatch consults.
    std::optional<QString> finalAuthorityText(quint64 epoch, const QString& fallback) const;
    std::optional<QString> providerTextUnlessEchoSuspect(const std::optional<QString>& resolvedFinalAuthority,
                                                         bool excludedByGate, bool excludedByCaller,
                                                         const QString& providerText, quint64 epoch) const;
    static QString sanitizedAnnouncementField(const QString& text, qsizetype limit);
    static QString announcementLine(const TerminalTask& task, const QString& status);

    // State read by views and tests.
    bool isActive() const { return m_isActive; }
    bool isTextOnlySession() const { return m_isTextOnlySession; }
    const QString& wakeActivationStatus() const { return m_wakeActivationStatus; }
    bool usingLocalCaptions() const { return m_usingLocalCaptions; }
    // A confirmation question raised during a typed session, for the pill to show.
    const std::optional<TypedConfirmationPresentation>& pendingTypedConfirmation() const {
        return m_pendingTypedConfirmation;
    }
    // True from beginPrivacyPurge() until the caller has deleted the data and calls
    // finishPrivacyPurge(): nothing the session does meanwhile is recorded.
    bool privacyPurgeInProgress() const { return m_privacyPurgeInProgress; }
    qint64 sessionGeneration() const { return m_sessionGeneration; }
    quint64 userIntentEpoch() const { return m_turn.epoch; }
    qint64 reconnectAttempts() const { return m_reconnectAttempts; }
    const QString& toolConversationID() const { return m_toolConversationID; }
    const std::optional<PendingStalledTurnReplay>& pendingStalledTurnReplay() const {
        return m_pendingStalledTurnReplay;
    }
    const QList<QueuedTaskAnnouncement>& pendingTaskAnnouncements() const { return m_pendingTaskAnnouncements; }
    bool turnStallWatchdogArmed() const { return bool(m_turnStallWatchdog); }
    const std::optional<ResolvedReceiptLanguage>& receiptLanguageResolved() const { return m_receiptLanguageResolved; }
    const std::optional<QString>& persistentReceiptLanguage() const { return m_persistentReceiptLanguage; }
    const GeminiLiveSessionReadinessGate& sessionReadiness() const { return m_sessionReadiness; }
    AudioPipeline& audio() const { return *m_audio; }
    LiveTranscriber& transcriber() const { return *m_transcriber; }
    GeminiLiveClient& client() const { return *m_client; }
    // Strips the API key and any "key=" query value out of a text from the socket or HTTP layer.
    QString redacted(const QString& text) const;

Q_SIGNALS:
    void isActiveChanged();
    void isTextOnlySessionChanged();
    void wakeActivationStatusChanged();
    void usingLocalCaptionsChanged();
    void pendingTypedConfirmationChanged();
    void toolDispatchTasksChanged();
    // Something changed that may let a waiting typed command go out.
    void typedSubmissionGateChanged();

private:
    static QCoro::Task<> runStartup(QPointer<VoiceSession> self, qint64 generation, QString key, std::stop_token stop);
    static QCoro::Task<> runReroute(QPointer<VoiceSession> self, qint64 generation,
                                    GeminiLiveSessionReadinessGate::Configuration exhausted, std::stop_token stop);
    static QCoro::Task<> runDispatch(QPointer<VoiceSession> self, QUuid taskID,
                                     QList<GeminiLiveEvent::FunctionCallPayload> calls, qint64 connectionGeneration,
                                     qint64 generation, quint64 epoch, std::stop_token stop);
    static QCoro::Task<> runAnnouncementDrain(QPointer<VoiceSession> self, std::stop_token stop);
    static QCoro::Task<> runSubmitWait(QPointer<VoiceSession> self, std::stop_token stop);
    static QCoro::Task<> runReceiptLanguage(QPointer<VoiceSession> self, QPointer<CognitionService> cognition,
                                            QString key, QString utterance, std::optional<QString> persistent,
                                            qint64 generation, quint64 epoch, std::stop_token stop);
    static QCoro::Task<> runExternalMediaReflex(QPointer<VoiceSession> self, std::shared_ptr<MediaPlayers> players,
                                                std::uint64_t token, std::optional<qint64> segment,
                                                std::stop_token stop);
    static QCoro::Task<> runShadowCheck(QPointer<VoiceSession> self, QPointer<CognitionService> cognition, QString key,
                                        TerminalTask task, QString output, QString deterministicState,
                                        std::stop_token stop);

    // Wiring.
    void wire();
    void sendCapturedAudio(const QByteArray& pcm);
    void handleFrontmostActivated(const RunningApplication& application);
    void handleTraceStage(const QUuid& id, VoiceActionTraceStage stage, double uptime);
    void handlePlaybackProgress(std::uint64_t captionEpoch, int frames);
    void handlePlaybackDrained(std::uint64_t captionEpoch);
    void handleExternalMediaSpeechEnded(std::uint64_t token);
    void handleExternalMediaQuarantineRetired(std::uint64_t token);
    void handleRecognizerUnavailable(int reason);

    // Start-up and connection.
    void beginVoiceSession();
    void connectLive();
    void startLiveCaptions();
    void scheduleComputerUsePrewarm(Nanoseconds delay);
    void scheduleAudioConfigurationRestart();
    QString buildSystemPrompt() const;
    QString apiKey() const;
    void storeLiveModel(const QString& model);
    void startLiveAudio();

    // Live events.
    void handleToolCall(const GeminiLiveEvent::ToolCall& call);
    void handleClosed(const std::optional<GeminiLiveError>& error);
    void handleSetupComplete();
    void reconnectTail(const QString& reason);
    bool actionInFlight() const;
    void dispatch(const QList<GeminiLiveEvent::FunctionCallPayload>& calls, qint64 connectionGeneration);

    // Turns.
    void handleInputTranscript(const QString& fragment);
    void beginEpochProvenByNewAssistantAudio();
    void replaceUserCaptionWithProviderTranscriptIfAvailable(bool mayBelongToFinalizedLine);
    void appendUserTranscript(const QString& text);
    void persistUserTranscript(const QString& text, bool isFinal, bool providerTranscription);
    void flushPendingUserTranscript();
    void flushTurnTranscripts();
    void handleAssistantTurnComplete();
    std::optional<PendingProviderToolContinuation> validPendingProviderToolContinuation();
    void scheduleMetricSettlementAfterContinuationWindow();
    void commitTurnUsage();
    void finishRequestMetric(RequestMetricOutcome outcome);
    RequestMetricOutcome settledMetricOutcome() const;
    bool ownedWorkOrToolsBusy() const;

    // Watchdog and recovery.
    void markTurnIngress();
    void armTurnStallWatchdog();
    void disarmTurnStallWatchdog(bool clearReplay);
    void turnStallFired(qint64 generation, quint64 epoch);
    void retainCurrentFinalTurnForReconnect(const QString& reason);
    void replayStalledTurnAfterSetupIfNeeded();
    void finishStalledAssistantRequest(const QString& title, const QString& message);
    void finishPendingTypedStartup(RequestMetricOutcome outcome);
    void attemptReconnectAfterAudio(const QString& reason);
    bool canStartSessionCapture() const;
    void attemptAudioStartRecovery(const QString& error, qint64 attempt);
    void rerouteLiveModelAfterQuota(const GeminiLiveSessionReadinessGate::Configuration& exhausted);

    // Typed commands and captions.
    quint64 ensureAssistantCaptionTurn();
    void appendAssistantTranscript(const QString& fragment);
    void syncAssistantCaption();
    void finalizeAssistantCaption(quint64 epoch);
    void interruptAssistantCaption();
    // Finalises the assistant's caption line, flushes the turn's transcripts and forgets the line.
    void closeAssistantCaptionLine();
    void updateTurnScopedMediaDucking();
    void forceRestoreMediaDucking();
    bool typedSubmissionBusy(qint64 generation);
    // Whether a waiting typed command may be sent now; when not, the waiter is woken at the next change.
    bool typedSubmissionMayProceed(qint64 generation);
    void notifyTypedSubmissionGate();
    void wakeTypedSubmissionWhenContinuationLapses();
    bool liveSessionReady() const;
    TypedAssistantTurnPresenter& typedTurnPresenter();
    VoiceUserCaptionPresenter& userCaptionPresenter();
    void resetTypedConfirmationPresentation();
    void prepareReceiptLanguage(const QString& utterance);
    void recordReceiptLanguage(quint64 epoch, const ReceiptLanguageDecision& decision);
    void resetReceiptLanguage();

    // Local speech and epochs.
    bool localSequenceContinues(qint64 segment, double now) const;
    void scheduleLocalSpeechFinalFlush(Nanoseconds delay);
    void finalizePendingLocalSpeechSequence(const QString& reason);
    void resetLocalSpeechFinalSequence();
    void recordFinalUserTurnForReferences(const QString& text);
    void bindLocallyWitnessedInputTranscriptIfNeeded();
    void validateProvisionalTerminalActions(const QString& text);
    void maybeStartDirectLocalAction(const QString& text);
    void considerBargeInPartial(const QString& text, bool isFinal);
    void cancelPendingBargeIn();
    void beginVoiceActionTrace(VoiceActionTraceSource source);
    void advanceUserIntentEpoch();
    std::optional<qint64> recognizerOpenSegment() const;

    // Barge-in.
    void registerInterruption(bool restartTranscriber);
    void bargeInCheck(qint64 generation, std::uint64_t token, bool isFinal);
    void acceptWordValidatedBargeIn(const QString& words, std::uint64_t token);
    void finishExternalMediaRecognition(std::uint64_t token, std::optional<qint64> segment);
    void considerExternalMediaReflex(const QString& text, bool isFinal, std::uint64_t token,
                                     std::optional<qint64> segment);
    void finishExternalMediaReflex(std::uint64_t token, std::optional<qint64> segment, const QJsonObject& result);

    // Playback activity.
    void playbackActivityChanged(bool active);
    void speakerIsolationChanged(const SpeakerIsolationState& state);
    void beginSpeakerIsolationRecovery(const QString& message);
    void beginInteractionDucking();
    void scheduleInteractionDuckingRestore();

    // Announcements.
    void drainTaskAnnouncementsSoon();
    std::optional<QString> announcementGateBlocker() const;
    void deliverTaskAnnouncements();
    void runShadowCognition(const TerminalTask& task);

    // Small helpers.
    double uptimeSeconds() const;
    void setVoicePhase(const VoicePhase& phase);
    const VoicePhase& voicePhase() const;
    void postError(const QString& title, const QString& message);
    void postInfo(const QString& title, const QString& message);
    void publishActive(bool active);
    void publishTextOnly(bool textOnly);
    void publishUsingLocalCaptions(bool using_);
    void publishWakeStatus(const QString& status);
    bool pendingBelongsToCurrentGeneration() const;
    void removePendingToolConversationID();

    VoiceSessionServices m_services;
    Clock& m_clock;
    AppState& m_state;
    std::shared_ptr<GeminiLiveClient> m_client;
    std::unique_ptr<AudioPipeline> m_audio;
    std::unique_ptr<LiveTranscriber> m_transcriber;
    std::unique_ptr<SpeechStartupCoordinator> m_captionStartup;
    std::unique_ptr<TypedAssistantTurnPresenter> m_typedTurnPresenter;
    std::unique_ptr<VoiceUserCaptionPresenter> m_userCaptionPresenter;

    bool m_isActive = false;
    bool m_isTextOnlySession = false;
    QString m_wakeActivationStatus = QStringLiteral("Off");
    bool m_usingLocalCaptions = false;

    qint64 m_sessionGeneration = 0;
    VoiceTurn m_turn;
    bool m_shutDown = false;
    bool m_privacyPurgeInProgress = false;
    QString m_sessionVoiceName = QStringLiteral("Charon");
    GeminiLiveSessionReadinessGate m_sessionReadiness;
    VoiceTaskSlot m_sessionStartupTask;
    std::optional<QUuid> m_pendingTypedStartupTraceID;
    TypedAssistantActivationGate m_typedActivationGate;
    qint64 m_reconnectAttempts = 0;
    std::optional<qint64> m_lastExternalApplicationPID;
    VoiceTaskSlot m_computerUsePrewarmTask;
    VoiceTaskSlot m_audioConfigurationRestartTask;
    VoiceTaskSlot m_reconnectTask;
    VoiceTaskSlot m_audioRecoveryTask;
    bool m_speakerIsolationRecovering = false;
    bool m_isolationStreamClosed = false;
    std::optional<RemoteVoiceRoute> m_remoteVoiceRoute;

    QString m_toolConversationID;
    QSet<QString> m_cancelledToolIDs;

    bool m_wasInterrupted = false;
    bool m_serverAssistantTurnActive = false;
    VoiceTaskSlot m_speakingSettleTask;
    VoiceTaskSlot m_audioStreamEndTask;
    VoiceTaskSlot m_bargeInEvidenceTask;
    std::optional<std::uint64_t> m_bargeInEvidenceTaskToken;
    QString m_pendingBargeInPartial;
    std::optional<std::uint64_t> m_pendingBargeInToken;
    bool m_streamingConfirmedBargeIn = false;
    double m_lastAcceptedBargeInTime = -1e9;
    std::optional<std::uint64_t> m_handledExternalMediaReflexToken;
    std::optional<std::uint64_t> m_externalMediaRecognitionToken;
    std::optional<qint64> m_externalMediaRecognitionSegment;
    VoiceTaskSlot m_externalMediaReflexTask;
    bool m_interactionDuckingActive = false;
    bool m_mediaVolumeDucked = false;
    VoiceTaskSlot m_mediaDuckRestoreTask;

    LocalSpeechFinalSequenceAccumulator m_localSpeechFinalSequence;
    VoiceTaskSlot m_localSpeechFinalFlushTask;
    RetiredLocalAuthoritySegments m_retiredLocalAuthoritySegments;
    QSet<qint64> m_providerTurnBoundarySpeechSegments;
    QSet<qint64> m_pushToTalkCommittedSegments;
    VoiceTaskSlot m_pushToTalkCommitTask;
    std::optional<QDateTime> m_lastInputTranscriptAt;
    std::optional<double> m_lastInputTranscriptUptime;

    VoiceTaskSlot m_metricSettlementTask;

    QHash<QUuid, std::shared_ptr<DispatchTask>> m_toolDispatchTasks;

    TypedSubmissionTurnBoundary m_typedSubmissionBoundary;
    bool m_typedSubmissionGateNotifyQueued = false;
    VoiceTaskSlot m_typedSubmissionWakeTask;
    TypedConfirmationPresentationState m_typedConfirmationPresentation;
    std::optional<TypedConfirmationPresentation> m_pendingTypedConfirmation;

    QString m_pendingUserTranscript;
    QString m_pendingModelTranscript;
    QString m_recentModelSpeech;
    std::optional<UserTranscriptRecord> m_userTranscriptRecord;
    VoiceTaskSlot m_recentModelSpeechClearTask;
    AssistantCaptionTimeline m_assistantCaptionTimeline{AssistantCaptionTimeline::Configuration{24000, 3.0, 8192}};
    quint64 m_assistantCaptionEpochCounter = 0;
    std::optional<quint64> m_activeAssistantCaptionEpoch;
    std::optional<quint64> m_activeAssistantCaptionUserIntentEpoch;
    std::optional<QUuid> m_activeAssistantCaptionLineID;
    bool m_assistantCaptionHasAudio = false;
    AssistantTranscriptIngressGate m_assistantTranscriptIngress{8192};
    AssistantAudioHealthPolicy m_assistantAudioHealth;
    std::optional<LiveTokenUsage> m_pendingTurnUsage;

    VoiceTaskSlot m_receiptLanguageTask;
    std::optional<quint64> m_receiptLanguageEpoch;
    QString m_receiptLanguageAuthority;
    std::optional<ResolvedReceiptLanguage> m_receiptLanguageResolved;
    std::optional<QString> m_persistentReceiptLanguage;

    VoiceTaskSlot m_turnStallWatchdog;
    std::optional<PendingStalledTurnReplay> m_pendingStalledTurnReplay;
    std::optional<QUuid> m_backgroundWatchdogToken;
    // Stopped when the session goes: steps not held in a field end with it.
    std::stop_source m_lifetime;
    std::optional<QUuid> m_ingressCheckToken;
    bool m_turnIngressUncleared = false;
    QList<QueuedTaskAnnouncement> m_pendingTaskAnnouncements;
    VoiceTaskSlot m_announcementDrainTask;
    QString m_lastLoggedAnnouncementBlocker;
    // Shadow checks in flight; a privacy purge stops them before they record anything.
    std::stop_source m_shadowChecks;
};

}  // namespace qm
