// Session start-up and connection: model selection, the Live connection, local
// captions, the audio-configuration restart and the wiring done at construction.
#include <QCoreApplication>
#include <QJsonArray>

#include "Canvas/AppShell/WorldStateStore.h"
#include "Canvas/Store/CanvasStore.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Core/Stores/Analytics.h"
#include "Core/Stores/MemoryStore.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "Core/Stores/UsageStore.h"
#include "Foundation/Runtime/Logging.h"
#include "Platform/FrontmostAppMonitor.h"
#include "Platform/UserDefaults.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"
#include "Voice/Audio/AudioPipeline.h"
#include "Voice/Live/GeminiModels.h"
#include "Voice/Live/GeminiReadinessCache.h"
#include "Voice/Live/LocalReceiptSpeechRenderer.h"
#include "Voice/Session/VoiceSession.h"
#include "Voice/Session/VoiceSessionTasks.h"
#include "Voice/Session/VoiceSystemPrompt.h"
#include "Voice/Speech/LiveTranscriber.h"
#include "Voice/Speech/SpeechStartupCoordinator.h"
#include "Voice/Speech/WakeWordListener.h"

QM_LOGGING_CATEGORY(lcVoiceStartup, "voice")

namespace qm {

namespace {

constexpr char kStartupConversationKey[] = "pendingToolConversationID";

QByteArray startupBase64(const QByteArray& bytes) { return bytes.toBase64(); }

}  // namespace

VoiceSession::VoiceSession(VoiceSessionServices services, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_clock(*m_services.clock), m_state(*m_services.state) {
    if (!m_services.tools) m_services.tools = std::make_shared<UnavailableVoiceToolDispatcher>();
    if (!m_services.readinessCache) m_services.readinessCache = &GeminiReadinessCache::shared();
    m_client = GeminiLiveClient::create(m_clock, m_services.endpoint, m_services.socketFactory);
    m_audio = std::make_unique<AudioPipeline>(*m_services.audioBackend, m_clock);
    m_transcriber = std::make_unique<LiveTranscriber>(m_services.recognizers, m_clock);
    m_captionStartup = std::make_unique<SpeechStartupCoordinator>();
    wire();
}

void VoiceSession::wire() {
    QPointer<VoiceSession> self(this);
    for (auto signal :
         {&AppState::voicePhaseChanged, &AppState::typedConversationChanged, &AppState::captionClearGenerationChanged})
        connect(&m_state, signal, this, &VoiceSession::notifyTypedSubmissionGate);
    connect(this, &VoiceSession::toolDispatchTasksChanged, this, &VoiceSession::notifyTypedSubmissionGate);
    connect(this, &VoiceSession::isActiveChanged, this, &VoiceSession::notifyTypedSubmissionGate);
    if (m_services.frontmost) {
        if (const auto front = m_services.frontmost->frontmost();
            front && front->pid != QCoreApplication::applicationPid())
            m_lastExternalApplicationPID = front->pid;
        m_services.frontmost->onActivated = [self](const RunningApplication& application) {
            if (self) self->handleFrontmostActivated(application);
        };
    }
    if (m_services.traces) {
        m_services.traces->onStage = [self](const QUuid& id, VoiceActionTraceStage stage, double uptime) {
            if (self) self->handleTraceStage(id, stage, uptime);
        };
    }
    m_client->onEvent = [self](const GeminiLiveEvent::Event& event) {
        if (self) self->handle(event);
    };
    if (m_services.terminalTasks) {
        if (TerminalTaskRegistry* registry = m_services.terminalTasks()) {
            registry->addTransitionObserver([self](const TerminalTaskRegistry::TaskTransition& transition) {
                if (self && transition.kind == TerminalTaskTransition::Kind::finished)
                    self->handleFinishedTerminalTask(transition.task);
            });
        }
    }
    // The client is shared and thread-safe; the frame carries the bytes as captured.
    std::weak_ptr<GeminiLiveClient> client = m_client;
    m_audio->onCapturedAudio = [client](const QByteArray& pcm) {
        if (const auto live = client.lock()) {
            const QJsonObject frame{
                {QStringLiteral("realtimeInput"),
                 QJsonObject{{QStringLiteral("audio"),
                              QJsonObject{{QStringLiteral("data"), QString::fromLatin1(startupBase64(pcm))},
                                          {QStringLiteral("mimeType"), QStringLiteral("audio/pcm;rate=16000")}}}}}};
            live->sendJSON(frame, std::nullopt, nullptr, true);
        }
    };
    m_audio->onPlaybackActive = [self](bool active) {
        if (self) self->playbackActivityChanged(active);
    };
    m_audio->onPlaybackProgress = [self](std::uint64_t epoch, int frames) {
        if (self) self->handlePlaybackProgress(epoch, frames);
    };
    m_audio->onPlaybackDrained = [self](std::uint64_t epoch) {
        if (self) self->handlePlaybackDrained(epoch);
    };
    LiveTranscriber* transcriber = m_transcriber.get();
    m_audio->onRawBuffer = [transcriber](const QByteArray& pcm) {
        SpeechCaptureBuffer buffer;
        buffer.sampleRate = AudioPipeline::captureSampleRate;
        buffer.channelCount = 1;
        buffer.frameCount = pcm.size() / 2;
        std::vector<std::int16_t> samples(static_cast<std::size_t>(buffer.frameCount));
        std::memcpy(samples.data(), pcm.constData(), samples.size() * sizeof(std::int16_t));
        buffer.int16Channels.push_back(std::move(samples));
        transcriber->append(buffer);
    };
    m_audio->onConfigurationChanged = [self] {
        if (self) self->scheduleAudioConfigurationRestart();
    };
    m_audio->onOutputFailure = [self](const QString& reason) {
        if (!self) return;
        qCWarning(lcVoiceStartup).noquote()
            << QStringLiteral("audio output liveness failed after startup: %1 — rebuilding on fallback backend")
                   .arg(reason);
        self->scheduleAudioConfigurationRestart();
    };
    m_audio->onSpeakerIsolationStateChanged = [self](const SpeakerIsolationState& state) {
        if (self) self->speakerIsolationChanged(state);
    };
    m_audio->onExternalMediaSpeechEnded = [self](std::uint64_t token) {
        if (self) self->handleExternalMediaSpeechEnded(token);
    };
    m_audio->onExternalMediaQuarantineRetired = [self](std::uint64_t token) {
        if (self) self->handleExternalMediaQuarantineRetired(token);
    };
    m_transcriber->onPartial = [self](const QString& text, bool isFinal, std::int64_t segment) {
        if (self) self->handleLocalSpeechRecognition(text, isFinal, segment);
    };
    m_transcriber->onUnavailable = [self](LiveTranscriber::Unavailability reason) {
        if (self) self->handleRecognizerUnavailable(int(reason));
    };
}

void VoiceSession::handleFrontmostActivated(const RunningApplication& application) {
    if (application.pid <= 0 || application.pid == QCoreApplication::applicationPid()) return;
    m_lastExternalApplicationPID = application.pid;
    scheduleComputerUsePrewarm(std::chrono::milliseconds(1500));
}

void VoiceSession::handleTraceStage(const QUuid& id, VoiceActionTraceStage stage, double uptime) {
    if (!m_turn.metricRequestID || *m_turn.metricRequestID != id.toString(QUuid::WithoutBraces).toUpper() ||
        !m_services.requestMetrics)
        return;
    RequestMetricsStore& metrics = *m_services.requestMetrics;
    switch (stage) {
    case VoiceActionTraceStage::endpointCommitted: metrics.markEndpoint(*m_turn.metricRequestID, uptime); break;
    case VoiceActionTraceStage::effectCommitted: metrics.markEffect(*m_turn.metricRequestID, false, uptime); break;
    case VoiceActionTraceStage::effectVerified: metrics.markEffect(*m_turn.metricRequestID, true, uptime); break;
    case VoiceActionTraceStage::feedbackVisible: metrics.markFeedback(*m_turn.metricRequestID, uptime); break;
    default: break;
    }
}

void VoiceSession::handlePlaybackProgress(std::uint64_t captionEpoch, int frames) {
    if (m_activeAssistantCaptionEpoch != captionEpoch) return;
    const QString before = m_assistantCaptionTimeline.visibleText();
    m_assistantCaptionTimeline.presentAudio(frames, captionEpoch);
    if (m_assistantCaptionTimeline.visibleText() != before) syncAssistantCaption();
}

void VoiceSession::handlePlaybackDrained(std::uint64_t captionEpoch) {
    if (m_activeAssistantCaptionEpoch != captionEpoch) return;
    m_assistantCaptionTimeline.markPlaybackDrained(captionEpoch);
    syncAssistantCaption();
}

void VoiceSession::handleExternalMediaSpeechEnded(std::uint64_t token) {
    if (!m_isActive || !m_usingLocalCaptions || m_audio->externalMediaQuarantineToken() != token) return;
    if (const auto segment = m_transcriber->finalizeCurrentSegment()) {
        m_externalMediaRecognitionToken = token;
        m_externalMediaRecognitionSegment = *segment;
    }
}

void VoiceSession::handleExternalMediaQuarantineRetired(std::uint64_t token) {
    if (m_externalMediaRecognitionToken != token) return;
    postInfo(QStringLiteral("Please repeat that command"),
             QStringLiteral("Speech recognition did not finish while media was playing. You can also type the "
                            "request."));
    m_retiredLocalAuthoritySegments.retire(m_externalMediaRecognitionSegment);
    m_externalMediaRecognitionToken.reset();
    m_externalMediaRecognitionSegment.reset();
    if (m_usingLocalCaptions) m_transcriber->restartSegment();
}

void VoiceSession::beginVoiceSession() {
    m_sessionStartupTask.cancel();
    if (m_services.wakeListener) m_services.wakeListener->stop();
    resetReceiptLanguage();
    if (m_services.settings) m_sessionVoiceName = m_services.settings->voiceName();
    publishWakeStatus(QStringLiteral("Paused while assistant is active"));
    publishActive(true);
    const qint64 generation = ++m_sessionGeneration;
    scheduleComputerUsePrewarm(std::chrono::milliseconds(300));
    const QString key = apiKey();
    m_sessionReadiness.pending = GeminiLiveSessionReadinessGate::Pending{generation, key, m_sessionVoiceName};
    m_sessionReadiness.selected.reset();
    setVoicePhase(VoicePhase::connecting());
    m_state.setActivityHint(QStringLiteral("Checking assistant compatibility…"));
    if (m_services.receiptSpeech) m_services.receiptSpeech->reset();

    m_reconnectAttempts = 0;
    m_wasInterrupted = m_serverAssistantTurnActive = m_streamingConfirmedBargeIn = false;
    m_speakerIsolationRecovering = m_isolationStreamClosed = false;
    m_recentModelSpeech.clear();
    m_pendingUserTranscript.clear();
    m_pendingModelTranscript.clear();
    m_userTranscriptRecord.reset();
    m_cancelledToolIDs.clear();
    const QString stored =
        m_services.defaults
            ? m_services.defaults->string(QString::fromLatin1(kStartupConversationKey)).value_or(QString())
            : QString();
    if (!stored.isEmpty()) {
        m_toolConversationID = stored;
    } else {
        m_toolConversationID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        if (m_services.defaults)
            m_services.defaults->setObject(QString::fromLatin1(kStartupConversationKey), m_toolConversationID);
    }
    m_turn = {};
    m_retiredLocalAuthoritySegments.ordered.clear();
    m_retiredLocalAuthoritySegments.members.clear();
    m_providerTurnBoundarySpeechSegments.clear();
    m_pushToTalkCommittedSegments.clear();
    m_activeAssistantCaptionEpoch.reset();
    m_activeAssistantCaptionUserIntentEpoch.reset();
    m_activeAssistantCaptionLineID.reset();
    m_assistantCaptionHasAudio = false;
    m_assistantTranscriptIngress.reset();
    m_client->clearSessionResumption();

    const std::stop_token stop = m_sessionStartupTask.start();
    runStartup(QPointer(this), generation, key, stop);
}

QCoro::Task<> VoiceSession::runStartup(QPointer<VoiceSession> self, qint64 generation, QString key,
                                       std::stop_token stop) {
    if (!self || !self->m_isActive || self->m_sessionGeneration != generation) co_return;
    if (self->m_services.usage) self->m_services.usage->beginVoiceSession();
    Analytics::track(QStringLiteral("voice_session"));
    if (key.trimmed().isEmpty()) {
        self->finishPendingTypedStartup(RequestMetricOutcome::failed);
        self->deactivate("beginVoiceSession()", __LINE__);
        co_return;
    }
    if (stop.stop_requested()) co_return;
    std::expected<QString, GeminiValidationError> selected;
    if (self->m_services.selectModel) {
        selected = co_await self->m_services.selectModel(key, self->m_sessionVoiceName, stop);
    } else {
        selected = co_await GeminiModels::validateKeyAndPickLiveModel(key, self->m_sessionVoiceName, self->m_clock,
                                                                      *self->m_services.readinessCache,
                                                                      self->m_services.endpoint, {}, stop);
    }
    if (!self || stop.stop_requested() || !self->m_isActive || self->m_sessionGeneration != generation) co_return;
    if (selected) {
        if (!self->m_sessionReadiness.acceptReady(*selected, generation)) co_return;
        self->storeLiveModel(*selected);
        self->m_sessionStartupTask.release();
        self->setVoicePhase(VoicePhase::connecting());
        self->m_state.setActivityHint(QStringLiteral("Connecting assistant…"));
        self->connectLive();
        co_return;
    }
    const GeminiValidationError error = selected.error();
    if (error.kind == GeminiValidationError::Kind::cancelled) co_return;
    if (error.kind == GeminiValidationError::Kind::quota && self->m_services.providerLimits &&
        self->m_services.settings)
        self->m_services.providerLimits->reportVoiceLimit(self->m_services.settings->liveModel(), true);
    const QString description = self->redacted(describe(error));
    if (self->m_typedActivationGate.pending && self->m_typedActivationGate.pending->sessionGeneration == generation) {
        TypedAssistantTurnPresenter& presenter = self->typedTurnPresenter();
        presenter.beginUserTurn(self->m_typedActivationGate.pending->text);
        presenter.fail(description);
    }
    self->postError(QStringLiteral("Assistant couldn't start"), description);
    qCWarning(lcVoiceStartup).noquote() << QStringLiteral("session start failed: %1").arg(description);
    self->finishPendingTypedStartup(RequestMetricOutcome::failed);
    self->deactivate("beginVoiceSession()", __LINE__);
}

void VoiceSession::storeLiveModel(const QString& model) {
    // The settings store writes "liveModel" to the user defaults as it changes.
    if (m_services.settings) m_services.settings->setLiveModel(model);
}

QString VoiceSession::buildSystemPrompt() const {
    VoiceSystemPrompt::Context context;
    if (m_services.canvas) context.canvasOverview = m_services.canvas->overview();
    if (m_services.memory) {
        context.notes = m_services.memory->notes();
        context.habitSummary = m_services.memory->habitSummary(4);
        context.recentTranscript = m_services.memory->recentTranscript(16);
    }
    return VoiceSystemPrompt::build(context);
}

void VoiceSession::connectLive() {
    if (!m_isActive || !pendingBelongsToCurrentGeneration()) return;
    const auto& selected = *m_sessionReadiness.selected;
    const QList<QJsonObject> declarations =
        m_services.functionDeclarations ? m_services.functionDeclarations() : QList<QJsonObject>();
    m_client->connect(selected.apiKey, selected.model, selected.voice, buildSystemPrompt(), declarations);
    // Receipts speak with the conversation's key, model and voice.
    if (!m_isTextOnlySession && m_services.receiptSpeech)
        m_services.receiptSpeech->prepare({selected.apiKey, selected.model, selected.voice});
    if (m_services.worldState) {
        if (WorldStateStore* world = m_services.worldState()) world->markConnectionSnapshotDelivered();
    }
}

void VoiceSession::startLiveCaptions() {
    QPointer<VoiceSession> self(this);
    const qint64 generation = m_sessionGeneration;
    auto authorize = m_services.authorizeSpeech
                         ? m_services.authorizeSpeech
                         : SpeechStartupCoordinator::Authorize(&LiveTranscriber::requestAuthorization);
    m_captionStartup->start(
        authorize,
        [self, generation] {
            return self && self->canStartSessionCapture() && self->m_sessionGeneration == generation;
        },
        [self, generation](bool authorized) {
            if (!self || !self->canStartSessionCapture() || self->m_sessionGeneration != generation) return;
            bool running = false;
            if (authorized) {
                running = self->m_transcriber->start(
                    self->m_services.settings ? self->m_services.settings->preferredRecognitionLocaleIdentifier()
                                              : QString());
            }
            self->publishUsingLocalCaptions(running);
            if (!running)
                self->postInfo(QStringLiteral("Spoken interruption unavailable"),
                               QStringLiteral("Use the microphone button or shortcut to interrupt. Check Speech "
                                              "Recognition and the recognition language in Settings."));
        });
}

void VoiceSession::scheduleComputerUsePrewarm(Nanoseconds delay) {
    m_computerUsePrewarmTask.cancel();
    if (!m_isActive || !m_services.settings || !m_services.settings->computerControlEnabled() ||
        m_services.deterministicHarnessRun || !m_lastExternalApplicationPID)
        return;
    // The computer-use driver offers no warm-up on this platform: its sessions open on
    // the first call. The delay still drops a target that quit or changed meanwhile.
    const qint64 pid = *m_lastExternalApplicationPID;
    const std::stop_token stop = m_computerUsePrewarmTask.start();
    VoiceSessionTasks::runAfter(m_clock, delay, stop, [self = QPointer(this), pid] {
        if (!self || !self->m_isActive || self->m_privacyPurgeInProgress || self->m_lastExternalApplicationPID != pid)
            return;
        qCDebug(lcVoiceStartup) << "computer use warm-up target" << pid;
    });
}

void VoiceSession::scheduleAudioConfigurationRestart() {
    if (!canStartSessionCapture()) return;
    const qint64 generation = m_sessionGeneration;
    const std::stop_token stop = m_audioConfigurationRestartTask.start();
    VoiceSessionTasks::runAfter(m_clock, std::chrono::milliseconds(800), stop, [self = QPointer(this), generation] {
        if (!self || !self->canStartSessionCapture() || self->m_sessionGeneration != generation) return;
        self->cancelPendingBargeIn();
        self->m_streamingConfirmedBargeIn = false;
        self->m_speakingSettleTask.cancel();
        self->m_audioStreamEndTask.cancel();
        const bool preserve = self->m_serverAssistantTurnActive && !self->m_wasInterrupted &&
                              self->voicePhase().kind() == VoicePhase::Kind::speaking;
        if (self->m_activeAssistantCaptionEpoch) self->interruptAssistantCaption();
        if (!preserve) self->m_recentModelSpeech.clear();
        const auto started = self->m_audio->start(preserve);
        if (!started) {
            self->postError(QStringLiteral("Audio route problem"), describe(started.error()));
            self->deactivate("scheduleAudioConfigurationRestart()", __LINE__);
            return;
        }
        if (!self->voicePhase().isError())
            self->setVoicePhase(preserve ? VoicePhase::speaking() : VoicePhase::listening());
        if (self->m_usingLocalCaptions) self->m_transcriber->restartSegment();
    });
}

void VoiceSession::startLiveAudio() {
    const auto started = m_audio->start(false);
    if (!started) {
        qCWarning(lcVoiceStartup).noquote()
            << QStringLiteral("audio start failed on setupComplete: %1 — attempting recovery")
                   .arg(describe(started.error()));
        attemptAudioStartRecovery(describe(started.error()), 0);
        replayStalledTurnAfterSetupIfNeeded();
        return;
    }
    setVoicePhase(VoicePhase::listening());
    if (canStartSessionCapture()) startLiveCaptions();
    replayStalledTurnAfterSetupIfNeeded();
}

}  // namespace qm
