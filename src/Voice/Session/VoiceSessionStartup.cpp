// Session start-up and connection: model selection, the Live connection, local
// captions, the audio-configuration restart and the wiring done at construction.
#include <type_traits>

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
#include "Voice/Dispatch/VoiceToolCalls.h"
#include "Voice/Live/GeminiModels.h"
#include "Voice/Live/GeminiReadinessCache.h"
#include "Voice/Live/LocalReceiptSpeechRenderer.h"
#include "Voice/Session/AssistantCaption.h"
#include "Voice/Session/AssistantSpeech.h"
#include "Voice/Session/LiveCaptions.h"
#include "Voice/Session/LiveConnection.h"
#include "Voice/Session/LocalSpeechTurns.h"
#include "Voice/Session/ReceiptLanguageResolver.h"
#include "Voice/Session/TurnRecovery.h"
#include "Voice/Session/TypedCommands.h"
#include "Voice/Session/VoiceAnnouncements.h"
#include "Voice/Session/VoiceBargeIn.h"
#include "Voice/Session/VoiceSession.h"
#include "Voice/Session/VoiceSessionTasks.h"
#include "Voice/Session/VoiceSystemPrompt.h"
#include "Voice/Session/VoiceTurns.h"
#include "Voice/Session/VoiceUserCaptionPresenter.h"
#include "Voice/Session/WakeActivation.h"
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
    if (!m_services.readinessCache) m_services.readinessCache = &GeminiReadinessCache::shared();
    m_live = std::make_unique<LiveConnection>(static_cast<LiveConnection::Host&>(*this), m_clock, m_state, m_services);
    m_recovery = std::make_unique<TurnRecovery>(static_cast<TurnRecovery::Host&>(*this), m_clock, m_state, m_services);
    m_announcements =
        std::make_unique<VoiceAnnouncements>(static_cast<VoiceAnnouncements::Host&>(*this), m_clock, m_services);
    m_bargeIn = std::make_unique<VoiceBargeIn>(static_cast<VoiceBargeIn::Host&>(*this), m_clock, m_state, m_services);
    m_localSpeech =
        std::make_unique<LocalSpeechTurns>(static_cast<LocalSpeechTurns::Host&>(*this), m_clock, m_state, m_services);
    m_turns = std::make_unique<VoiceTurns>(static_cast<VoiceTurns::Host&>(*this), m_clock, m_state, m_services);
    m_caption = std::make_unique<AssistantCaption>(m_state, m_turn, *m_turns);
    m_speech =
        std::make_unique<AssistantSpeech>(static_cast<AssistantSpeech::Host&>(*this), m_clock, m_state, m_services);
    m_tools = std::make_unique<VoiceToolCalls>(static_cast<VoiceToolCalls::Host&>(*this), m_state, m_services,
                                               VoiceToolCalls::Parts{*m_recovery, *m_speech, *m_caption, *m_turns});
    m_typed = std::make_unique<TypedCommands>(static_cast<TypedCommands::Host&>(*this), m_clock, m_state, m_services,
                                              TypedCommands::Parts{*m_live, *m_recovery});
    m_receiptLanguage =
        std::make_unique<ReceiptLanguageResolver>(static_cast<ReceiptLanguageResolver::Host&>(*this), m_services);
    m_wake = std::make_unique<WakeActivation>(static_cast<WakeActivation::Host&>(*this), m_state, m_services);
    m_captions = std::make_unique<LiveCaptions>(static_cast<LiveCaptions::Host&>(*this), m_clock, m_services,
                                                LiveCaptions::Parts{*m_speech, *m_caption});
    m_recovery->attach({m_turns.get(), m_typed.get()});
    m_bargeIn->attach(*m_caption);
    m_localSpeech->attach({m_bargeIn.get(), m_caption.get(), m_turns.get()});
    m_turns->attach({m_localSpeech.get(), m_caption.get(), m_speech.get(), m_typed.get()});
    m_speech->attach({m_bargeIn.get(), m_localSpeech.get(), m_turns.get(), m_caption.get(), m_typed.get()});
    m_live->attach({m_recovery.get(), m_caption.get(), m_speech.get(), m_typed.get(), m_tools.get()});
    m_audio = std::make_unique<AudioPipeline>(*m_services.audioBackend, m_clock);
    m_transcriber = std::make_unique<LiveTranscriber>(m_services.recognizers, m_clock);
    wire();
}

void VoiceSession::wire() {
    QPointer<VoiceSession> self(this);
    // Any part may end the session or tell the user something; the session alone does either.
    const auto endsAndTells = [this](auto* part) {
        using Part = std::remove_pointer_t<decltype(part)>;
        if constexpr (requires { &Part::deactivationNeeded; })
            connect(part, &Part::deactivationNeeded, this, &VoiceSession::deactivate);
        if constexpr (requires { &Part::errorToShow; })
            connect(part, &Part::errorToShow, this, &VoiceSession::postError);
        if constexpr (requires { &Part::infoToShow; }) connect(part, &Part::infoToShow, this, &VoiceSession::postInfo);
    };
    endsAndTells(m_speech.get());
    endsAndTells(m_captions.get());
    endsAndTells(m_live.get());
    endsAndTells(m_localSpeech.get());
    endsAndTells(m_recovery.get());
    endsAndTells(m_typed.get());
    endsAndTells(m_bargeIn.get());
    endsAndTells(m_wake.get());
    for (auto signal :
         {&AppState::voicePhaseChanged, &AppState::typedConversationChanged, &AppState::captionClearGenerationChanged})
        connect(&m_state, signal, m_typed.get(), &TypedCommands::notifyTypedSubmissionGate);
    connect(this, &VoiceSession::toolDispatchTasksChanged, m_typed.get(), &TypedCommands::notifyTypedSubmissionGate);
    connect(this, &VoiceSession::isActiveChanged, m_typed.get(), &TypedCommands::notifyTypedSubmissionGate);
    connect(m_bargeIn.get(), &VoiceBargeIn::mediaWordsRequested, m_typed.get(), &TypedCommands::sendTypedCommand);
    connect(m_typed.get(), &TypedCommands::pendingConfirmationChanged, this,
            &VoiceSession::pendingTypedConfirmationChanged);
    connect(m_typed.get(), &TypedCommands::submissionGateChanged, this, &VoiceSession::typedSubmissionGateChanged);
    // Order matters: slots run in the order they are connected.
    connect(m_typed.get(), &TypedCommands::userTurnTyped, m_speech.get(), &AssistantSpeech::beginInteractionDucking);
    connect(m_typed.get(), &TypedCommands::userTurnTyped, this, [this] {
        // Typing over the assistant cuts it off; a reply that has finished playing only closes its caption.
        if (voicePhase().kind() == VoicePhase::Kind::speaking) {
            m_turns->commitTurnUsage();
            m_audio->flushPlayback(true, 0.9, false);
            m_bargeIn->registerInterruption(true);
        } else if (const std::optional<quint64> epoch = m_caption->activeEpoch();
                   epoch && m_caption->playbackDrained()) {
            m_caption->finalizeAssistantCaption(*epoch);
        }
        if (m_turn.completedUserIntentEpoch() == m_turn.epoch() && !m_caption->hasActiveLine()) {
            m_turns->flushTurnTranscripts();
            m_state.endCaptionTurn();
        }
        m_caption->markTranscriptUserBoundary();
        m_turns->advanceUserIntentEpoch();
    });
    connect(m_typed.get(), &TypedCommands::typedWordsCommitted, m_localSpeech.get(),
            [localSpeech = m_localSpeech.get()](const QString& text) {
                localSpeech->recordFinalUserTurnForReferences(text);
                localSpeech->bindLocallyWitnessedInputTranscriptIfNeeded();
                localSpeech->validateProvisionalTerminalActions(text);
            });
    connect(m_typed.get(), &TypedCommands::typedWordsShown, m_turns.get(), &VoiceTurns::appendUserTranscript);
    connect(m_typed.get(), &TypedCommands::typedWordsShown, m_localSpeech.get(),
            [localSpeech = m_localSpeech.get()](const QString& text) {
                localSpeech->retirePendingVoiceConfirmationIfNeeded();
                localSpeech->maybeStartDirectLocalAction(text);
            });
    // Order matters: slots run in the order they are connected.
    connect(m_bargeIn.get(), &VoiceBargeIn::assistantCutOff, this, [this] {
        const bool hadCaption = m_caption->hasActiveLine();
        m_caption->interruptAssistantCaption();
        if (!hadCaption) {
            m_turns->flushTurnTranscripts();
            m_state.endCaptionTurn();
        }
    });
    connect(m_bargeIn.get(), &VoiceBargeIn::assistantCutOff, m_speech.get(), [speech = m_speech.get()] {
        speech->markInterrupted();
        speech->scheduleInteractionDuckingRestore();
    });
    // Order matters: slots run in the order they are connected.
    connect(m_bargeIn.get(), &VoiceBargeIn::wordsCutIn, m_speech.get(), &AssistantSpeech::beginInteractionDucking);
    connect(m_bargeIn.get(), &VoiceBargeIn::wordsCutIn, m_turns.get(), &VoiceTurns::commitTurnUsage);
    connect(m_bargeIn.get(), &VoiceBargeIn::wordsCutIn, m_speech.get(), &AssistantSpeech::cancelAudioStreamEnd);
    // Order matters: slots run in the order they are connected.
    connect(m_bargeIn.get(), &VoiceBargeIn::userTurnCutIn, m_caption.get(),
            [caption = m_caption.get()] { caption->markTranscriptUserBoundary(); });
    connect(m_bargeIn.get(), &VoiceBargeIn::userTurnCutIn, m_turns.get(), [turns = m_turns.get()] {
        turns->advanceUserIntentEpoch();
        turns->beginVoiceActionTrace(VoiceActionTraceSource::speech);
    });
    connect(m_bargeIn.get(), &VoiceBargeIn::cutInWordsCommitted, m_localSpeech.get(),
            &LocalSpeechTurns::bindLocallyWitnessedInputTranscriptIfNeeded);
    connect(m_bargeIn.get(), &VoiceBargeIn::cutInWordsShown, m_localSpeech.get(),
            [localSpeech = m_localSpeech.get()](const QString& words) {
                localSpeech->retirePendingVoiceConfirmationIfNeeded();
                localSpeech->maybeStartDirectLocalAction(words);
            });
    connect(m_bargeIn.get(), &VoiceBargeIn::segmentAbandoned, m_localSpeech.get(), &LocalSpeechTurns::retireSegment);
    connect(m_speech.get(), &AssistantSpeech::assistantAudio, this, &VoiceSession::forwardRemoteAudio);
    connect(m_speech.get(), &AssistantSpeech::assistantInterrupted, this, &VoiceSession::remoteSpeechInterrupted);
    connect(m_speech.get(), &AssistantSpeech::responseEvidenceArrived, m_recovery.get(),
            [recovery = m_recovery.get()] { recovery->disarmTurnStallWatchdog(true); });
    connect(m_speech.get(), &AssistantSpeech::replyAbandoned, m_recovery.get(),
            &TurnRecovery::finishStalledAssistantRequest);
    // Order matters: slots run in the order they are connected.
    connect(m_captions.get(), &LiveCaptions::audioRouteRestarting, m_bargeIn.get(), [bargeIn = m_bargeIn.get()] {
        bargeIn->cancelPendingBargeIn();
        bargeIn->clearStreamingConfirmation();
    });
    connect(m_captions.get(), &LiveCaptions::audioRouteRestarting, m_speech.get(),
            &AssistantSpeech::cancelPlaybackSettling);
    connect(m_captions.get(), &LiveCaptions::liveAudioStartFailed, m_recovery.get(),
            [recovery = m_recovery.get()](const QString& description) {
                recovery->attemptAudioStartRecovery(description, 0);
            });
    connect(m_captions.get(), &LiveCaptions::liveAudioStartFinished, m_recovery.get(),
            &TurnRecovery::replayStalledTurnAfterSetupIfNeeded);
    connect(m_recovery.get(), &TurnRecovery::reconnectNeeded, m_live.get(),
            &LiveConnection::attemptReconnectAfterAudio);
    connect(m_recovery.get(), &TurnRecovery::liveCaptureRecovered, m_captions.get(), &LiveCaptions::startLiveCaptions);
    // Order matters: slots run in the order they are connected.
    connect(m_live.get(), &LiveConnection::connectionSetUp, m_bargeIn.get(), &VoiceBargeIn::clearStreamingConfirmation);
    connect(m_live.get(), &LiveConnection::connectionSetUp, m_speech.get(), &AssistantSpeech::resetTurnState);
    connect(m_live.get(), &LiveConnection::spokenConnectionSetUp, m_captions.get(), &LiveCaptions::startLiveAudio);
    connect(m_localSpeech.get(), &LocalSpeechTurns::requestWordsSettled, m_receiptLanguage.get(),
            &ReceiptLanguageResolver::prepareReceiptLanguage);
    // Order matters: slots run in the order they are connected.
    connect(m_turns.get(), &VoiceTurns::userIntentEpochAdvanced, m_typed.get(),
            &TypedCommands::resetTypedConfirmationPresentation);
    connect(m_turns.get(), &VoiceTurns::userIntentEpochAdvanced, m_recovery.get(),
            &TurnRecovery::forgetReplayForNewerTurn);
    connect(m_turns.get(), &VoiceTurns::userIntentEpochAdvanced, this, [this] {
        if (m_tools->cancelAll()) m_state.setActivityHint(QString());
    });
    if (m_services.frontmost) {
        if (const auto front = m_services.frontmost->frontmost();
            front && front->pid != QCoreApplication::applicationPid())
            m_lastExternalApplicationPID = front->pid;
        m_services.frontmost->onActivated = [self](const RunningApplication& application) {
            if (self) self->handleFrontmostActivated(application);
        };
    }
    if (m_services.traces) {
        connect(m_services.traces, &VoiceActionTraceStore::stageMarked, this,
                [this](const QUuid& id, VoiceActionTraceStage stage, double uptime) {
                    m_turns->handleTraceStage(id, stage, uptime);
                });
    }
    m_caption->onVisibleText = [self](quint64 userIntentEpoch, const QString& visibleText) {
        if (!self || !self->m_services.confirmations.arm) return;
        self->m_services.confirmations.arm(self->m_toolConversationID, self->m_sessionGeneration, userIntentEpoch,
                                           visibleText, std::nullopt);
    };
    m_live->client().onEvent = [self](const GeminiLiveEvent::Event& event) {
        if (self) self->handle(event);
    };
    if (m_services.terminalTasks) {
        if (TerminalTaskRegistry* registry = m_services.terminalTasks()) {
            registry->addTransitionObserver([self](const TerminalTaskRegistry::TaskTransition& transition) {
                if (self && transition.kind == TerminalTaskTransition::Kind::finished)
                    self->m_announcements->handleFinishedTerminalTask(transition.task);
            });
        }
    }
    // The client is shared and thread-safe; the frame carries the bytes as captured.
    std::weak_ptr<GeminiLiveClient> client = m_live->clientHandle();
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
        if (self) self->m_speech->playbackActivityChanged(active);
    };
    m_audio->onPlaybackProgress = [self](std::uint64_t epoch, int frames) {
        if (self) self->m_caption->handlePlaybackProgress(epoch, frames);
    };
    m_audio->onPlaybackDrained = [self](std::uint64_t epoch) {
        if (self) self->m_caption->handlePlaybackDrained(epoch);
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
        if (self) self->m_captions->scheduleAudioConfigurationRestart();
    };
    m_audio->onOutputFailure = [self](const QString& reason) {
        if (!self) return;
        qCWarning(lcVoiceStartup).noquote()
            << QStringLiteral("audio output liveness failed after startup: %1 — rebuilding on fallback backend")
                   .arg(reason);
        self->m_captions->scheduleAudioConfigurationRestart();
    };
    m_audio->onSpeakerIsolationStateChanged = [self](const SpeakerIsolationState& state) {
        if (self) self->m_speech->speakerIsolationChanged(state);
    };
    m_audio->onExternalMediaSpeechEnded = [self](std::uint64_t token) {
        if (self) self->m_bargeIn->handleExternalMediaSpeechEnded(token);
    };
    m_audio->onExternalMediaQuarantineRetired = [self](std::uint64_t token) {
        if (self) self->m_bargeIn->handleExternalMediaQuarantineRetired(token);
    };
    m_transcriber->onPartial = [self](const QString& text, bool isFinal, std::int64_t segment) {
        if (self) self->m_localSpeech->handleLocalSpeechRecognition(text, isFinal, segment);
    };
    m_transcriber->onUnavailable = [self](LiveTranscriber::Unavailability reason) {
        if (self) self->m_localSpeech->handleRecognizerUnavailable(int(reason));
    };
}

void VoiceSession::handleFrontmostActivated(const RunningApplication& application) {
    if (application.pid <= 0 || application.pid == QCoreApplication::applicationPid()) return;
    m_lastExternalApplicationPID = application.pid;
    scheduleComputerUsePrewarm(std::chrono::milliseconds(1500));
}

void VoiceSession::beginVoiceSession() {
    m_live->cancelStartup();
    if (m_services.wakeListener) m_services.wakeListener->stop();
    m_receiptLanguage->resetReceiptLanguage();
    m_wake->publishWakeStatus(QStringLiteral("Paused while assistant is active"));
    publishActive(true);
    const qint64 generation = ++m_sessionGeneration;
    scheduleComputerUsePrewarm(std::chrono::milliseconds(300));
    const QString key = apiKey();
    setVoicePhase(VoicePhase::connecting());
    m_state.setActivityHint(QStringLiteral("Checking assistant compatibility…"));
    if (m_services.receiptSpeech) m_services.receiptSpeech->reset();

    m_speech->beginSession();
    m_bargeIn->beginSession();
    m_caption->beginSession();
    m_turns->beginSession();
    m_tools->beginSession();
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
    m_localSpeech->beginSession();
    m_live->begin(generation, key,
                  m_services.settings ? std::optional(m_services.settings->voiceName()) : std::nullopt);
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

bool VoiceSession::canStartSessionCapture() const {
    return m_isActive && !m_isTextOnlySession && m_live->pendingBelongsToCurrentGeneration() &&
           m_live->client().isCurrentConnectionGeneration(m_live->client().currentConnectionGeneration());
}

VoiceUserCaptionPresenter& VoiceSession::userCaptionPresenter() {
    if (!m_userCaptionPresenter) m_userCaptionPresenter = std::make_unique<VoiceUserCaptionPresenter>(m_state);
    return *m_userCaptionPresenter;
}

}  // namespace qm
