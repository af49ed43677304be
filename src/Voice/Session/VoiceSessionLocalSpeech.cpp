// On-device recognition results become user turns; user-intent epochs advance.
#include "AudioDSP/Audio/BargeInEvidence.h"
#include "AudioDSP/Audio/ExternalMediaControl.h"
#include "Core/AppShell/PermissionsManager.h"
#include "Core/Stores/MemoryStore.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "Core/Stores/UsageStore.h"
#include "Core/Tools/ToolName.h"
#include "DispatchAuthority/Authority/ToolDispatchAuthorityPolicy.h"
#include "Foundation/Runtime/Logging.h"
#include "Voice/Audio/AudioPipeline.h"
#include "Voice/Live/LocalReceiptSpeechRenderer.h"
#include "Voice/Session/VoiceSession.h"
#include "Voice/Session/VoiceSessionTasks.h"
#include "Voice/Speech/LiveTranscriber.h"

QM_LOGGING_CATEGORY(lcVoiceLocalSpeech, "voice")

namespace qm {

namespace {

constexpr double kLocalSpeechContinuationWindow = 2.75;

qsizetype localSpeechWordCount(const QString& text) {
    return text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).size();
}

}  // namespace

void VoiceSession::handleLocalSpeechRecognition(const QString& text, bool isFinal, qint64 segment,
                                                bool debugBypassCaptionAuthorization) {
    const double now = uptimeSeconds();
    if (!m_isActive || !(m_usingLocalCaptions || debugBypassCaptionAuthorization)) return;
    if (m_retiredLocalAuthoritySegments.consumesRetiredCallback(segment, isFinal)) return;
    const bool sameSegment = m_turn.locallyWitnessedAuthoritySegment == segment;
    const bool continues = !sameSegment && localSequenceContinues(segment, now);
    if (!text.trimmed().isEmpty()) m_audio->extendExternalMediaSpeechWitnessForRecognizedWords();
    if (const auto token = m_audio->externalMediaQuarantineToken()) {
        if (m_externalMediaRecognitionToken != *token) {
            m_externalMediaRecognitionToken = *token;
            m_externalMediaRecognitionSegment = segment;
        }
        considerExternalMediaReflex(text, isFinal, *token, m_externalMediaRecognitionSegment);
        return;
    }
    if (!continues && sameSegment && m_turn.completedUserIntentEpoch == m_turn.epoch) {
        if (!isFinal) return;
        const QString joined = m_localSpeechFinalSequence.recordFinal(text, segment, now);
        m_turn.latestUserIntentText = joined;
        m_turn.latestUserIntentIsFinal = true;
        m_turn.finalUserAuthorityText = joined;
        m_turn.locallyWitnessedAuthorityText = joined;
        m_turn.locallyWitnessedAuthorityEpoch = m_turn.epoch;
        recordFinalUserTurnForReferences(joined);
        VoiceUserCaptionPresenter& presenter = userCaptionPresenter();
        if (presenter.epoch() == m_turn.epoch && !joined.isEmpty() &&
            presenter.clearGeneration() == m_state.captionClearGeneration() && !presenter.providerOwnsLine() &&
            presenter.lineID())
            m_state.setCaption(*presenter.lineID(), joined);
        bindLocallyWitnessedInputTranscriptIfNeeded();
        validateProvisionalTerminalActions(joined);
        maybeStartDirectLocalAction(joined);
        return;
    }
    if (voicePhase().kind() == VoicePhase::Kind::speaking && !sameSegment && !continues) {
        qCInfo(lcVoiceLocalSpeech).noquote()
            << QStringLiteral("physical ASR during playback — final=%1, words=%2, trusted=%3, quarantine=%4")
                   .arg(isFinal)
                   .arg(localSpeechWordCount(text))
                   .arg(m_audio->playbackCaptureIsTrusted())
                   .arg(m_audio->playbackQuarantineToken().has_value());
        considerBargeInPartial(text, isFinal);
        return;
    }
    cancelPendingBargeIn();
    if (m_activeAssistantCaptionEpoch && m_assistantCaptionTimeline.isPlaybackDrained())
        finalizeAssistantCaption(*m_activeAssistantCaptionEpoch);
    if (sameSegment) {
        if (m_localSpeechFinalSequence.epoch != m_turn.epoch)
            m_localSpeechFinalSequence.begin(m_turn.epoch, m_sessionGeneration, now);
    } else if (continues) {
        m_localSpeechFinalFlushTask.cancel();
        m_turn.locallyWitnessedAuthoritySegment = segment;
    } else {
        if (m_turn.completedUserIntentEpoch == m_turn.epoch && !m_activeAssistantCaptionEpoch) {
            flushTurnTranscripts();
            m_state.endCaptionTurn();
        }
        m_assistantTranscriptIngress.markUserBoundary();
        advanceUserIntentEpoch();
        beginVoiceActionTrace(VoiceActionTraceSource::speech);
        m_turn.localUserIntentActive = true;
        m_turn.finalUserAuthorityText.clear();
        m_turn.locallyWitnessedAuthoritySegment = segment;
        m_localSpeechFinalSequence.begin(m_turn.epoch, m_sessionGeneration, now);
    }
    QString utterance;
    if (isFinal) {
        utterance = m_localSpeechFinalSequence.recordFinal(text, segment, now);
    } else {
        utterance = m_localSpeechFinalSequence.textIncludingCurrent(text, segment);
    }
    if (utterance.isEmpty()) return;
    m_turn.locallyWitnessedAuthorityText = utterance;
    m_turn.locallyWitnessedAuthorityEpoch = m_turn.epoch;
    m_turn.latestUserIntentText = utterance;
    m_turn.latestUserIntentIsFinal = false;
    if (m_services.traces)
        m_services.traces->mark(
            m_turn.activeVoiceActionTraceEpoch == m_turn.epoch ? m_turn.activeVoiceActionTraceID : std::nullopt,
            VoiceActionTraceStage::localPartialAvailable);
    if (isFinal) {
        m_turn.finalUserAuthorityText = utterance;
        QSet<qint64> immediate = m_providerTurnBoundarySpeechSegments;
        immediate.unite(m_pushToTalkCommittedSegments);
        if (ToolDispatchAuthorityPolicy::shouldFlushLocalFinalImmediately(true, segment, immediate)) {
            m_providerTurnBoundarySpeechSegments.remove(segment);
            m_pushToTalkCommittedSegments.remove(segment);
            finalizePendingLocalSpeechSequence(QStringLiteral("provider_turn_boundary"));
            return;
        }
        scheduleLocalSpeechFinalFlush(m_transcriber->quietClosedSegment() == segment
                                          ? Nanoseconds(std::chrono::milliseconds(750))
                                          : Nanoseconds(std::chrono::milliseconds(2750)));
    }
    if (m_turn.providerCaptionOverrideEpoch != m_turn.epoch)
        userCaptionPresenter().present(utterance, m_turn.epoch, true, VoiceUserCaptionPresenter::Source::live);
}

bool VoiceSession::localSequenceContinues(qint64 segment, double now) const {
    const auto& sequence = m_localSpeechFinalSequence;
    if (sequence.epoch != m_turn.epoch || sequence.generation != m_sessionGeneration) return false;
    if (sequence.segments.isEmpty()) return false;
    for (const auto& held : sequence.segments)
        if (held.id == segment) return false;
    if (!sequence.lastFinalAtUptime || !sequence.startedAtUptime) return false;
    const double lastFinal = *sequence.lastFinalAtUptime;
    if (lastFinal > now || now - lastFinal > kLocalSpeechContinuationWindow) return false;
    if (sequence.segments.size() > 255 || now - *sequence.startedAtUptime > 300) return false;
    return sequence.finalizedText().toUtf8().size() < 65536;
}

void VoiceSession::scheduleLocalSpeechFinalFlush(Nanoseconds delay) {
    const quint64 epoch = m_turn.epoch;
    const qint64 generation = m_sessionGeneration;
    const std::stop_token stop = m_localSpeechFinalFlushTask.start();
    VoiceSessionTasks::runAfter(m_clock, delay, stop, [self = QPointer(this), epoch, generation] {
        if (!self || self->m_turn.epoch != epoch || self->m_sessionGeneration != generation) return;
        self->finalizePendingLocalSpeechSequence(QStringLiteral("quiet_window"));
    });
}

void VoiceSession::finalizePendingLocalSpeechSequence(const QString& reason) {
    const QString text = m_localSpeechFinalSequence.finalizedText().trimmed();
    if (m_localSpeechFinalSequence.epoch != m_turn.epoch ||
        m_localSpeechFinalSequence.generation != m_sessionGeneration || text.isEmpty()) {
        resetLocalSpeechFinalSequence();
        return;
    }
    resetLocalSpeechFinalSequence();
    m_turn.latestUserIntentText = text;
    m_turn.latestUserIntentIsFinal = true;
    if (m_services.traces)
        m_services.traces->mark(
            m_turn.activeVoiceActionTraceEpoch == m_turn.epoch ? m_turn.activeVoiceActionTraceID : std::nullopt,
            VoiceActionTraceStage::endpointCommitted);
    m_turn.finalUserAuthorityText = text;
    m_turn.locallyWitnessedAuthorityText = text;
    m_turn.locallyWitnessedAuthorityEpoch = m_turn.epoch;
    userCaptionPresenter().present(text, m_turn.epoch, true, VoiceUserCaptionPresenter::Source::live);
    qCInfo(lcVoiceLocalSpeech).noquote() << QStringLiteral("local speech sequence finalized reason=%1 words=%2")
                                                .arg(reason)
                                                .arg(localSpeechWordCount(text));
    recordFinalUserTurnForReferences(text);
    bindLocallyWitnessedInputTranscriptIfNeeded();
    validateProvisionalTerminalActions(text);
    maybeStartDirectLocalAction(text);
}

void VoiceSession::considerExternalMediaReflex(const QString& text, bool isFinal, std::uint64_t token,
                                               std::optional<qint64> segment) {
    qCInfo(lcVoiceLocalSpeech).noquote() << QStringLiteral(
                                                "external-media ASR quarantined — token=%1, final=%2, words=%3")
                                                .arg(token)
                                                .arg(isFinal)
                                                .arg(localSpeechWordCount(text));
    const auto action = ExternalMediaControlReflex::action(text);
    if (m_handledExternalMediaReflexToken == token || !action) {
        if (!isFinal) return;
        // Read before the quarantine ends: ending it forgets whether the words were isolated.
        const bool isolated = m_audio->externalMediaSemanticCommandIsSourceIsolated();
        finishExternalMediaRecognition(token, segment);
        if (isolated) {
            qCInfo(lcVoiceLocalSpeech).noquote()
                << QStringLiteral("external-media final promoted to semantic turn — token=%1, words=%2")
                       .arg(token)
                       .arg(localSpeechWordCount(text));
            sendTypedCommand(text);
        } else {
            qCInfo(lcVoiceLocalSpeech) << "external-media final discarded — digital source isolation was not proven";
        }
        return;
    }
    m_handledExternalMediaReflexToken = token;
    m_externalMediaReflexTask.cancel();
    const QUuid line = m_state.beginCaption(CaptionLine::Speaker::user);
    m_state.setCaption(line, text);
    m_state.finalizeCaption(line);
    m_state.setActivityHint(QStringLiteral("Pausing music\u2026"));
    if (m_services.usage && !m_privacyPurgeInProgress)
        m_services.usage->recordToolCall(wireName(ToolName::mediaControl));
    qCInfo(lcVoiceLocalSpeech).noquote()
        << QStringLiteral("external-media pause reflex accepted — token=%1").arg(token);
    runExternalMediaReflex(QPointer(this), m_services.mediaPlayers, token, segment, m_externalMediaReflexTask.start());
}

void VoiceSession::resetLocalSpeechFinalSequence() {
    m_localSpeechFinalFlushTask.cancel();
    m_localSpeechFinalSequence = {};
}

void VoiceSession::recordFinalUserTurnForReferences(const QString& text) {
    persistUserTranscript(text, true, false);
    if (m_turn.recordedReferenceUserTurnEpoch == m_turn.epoch || m_privacyPurgeInProgress) return;
    if (m_services.memory) m_services.memory->recordFinalUserTurn(text);
    m_turn.recordedReferenceUserTurnEpoch = m_turn.epoch;
}

void VoiceSession::bindLocallyWitnessedInputTranscriptIfNeeded() {
    if (m_turn.providerTranscriptEvidence.epoch == m_turn.epoch &&
        !m_turn.providerTranscriptEvidence.text.trimmed().isEmpty())
        m_turn.locallyWitnessedAwaitingInputTranscriptEpoch.reset();
    else
        m_turn.locallyWitnessedAwaitingInputTranscriptEpoch = m_turn.epoch;
}

void VoiceSession::validateProvisionalTerminalActions(const QString& text) {
    if (m_toolConversationID.isEmpty() || text.trimmed().isEmpty()) return;
    m_turn.provisionalFinalAuthorityEpoch = m_turn.epoch;
    m_turn.provisionalFinalAuthorityText = text;
}

void VoiceSession::maybeStartDirectLocalAction(const QString& text) {
    if (VoiceSessionDeactivationIntentPolicy::isExplicitStopCommand(text) &&
        m_turn.providerEchoSuspectEpoch != m_turn.epoch) {
        qCInfo(lcVoiceLocalSpeech) << "local explicit voice-stop command accepted";
        deactivate("maybeStartDirectLocalAction(_:)", 3377);
        m_state.appendCaption(CaptionLine::Speaker::tandrel, QStringLiteral("Stopped listening."));
        return;
    }
    prepareReceiptLanguage(text);
}

void VoiceSession::beginVoiceActionTrace(VoiceActionTraceSource source) {
    if (!m_services.traces) return;
    if (source == VoiceActionTraceSource::speech || source == VoiceActionTraceSource::providerTranscript)
        m_state.endTypedHistoryCapture();
    if (m_turn.activeVoiceActionTraceID)
        m_services.traces->finish(m_turn.activeVoiceActionTraceID, VoiceActionTraceOutcome::superseded);
    const QUuid id = m_services.traces->begin(source);
    m_turn.activeVoiceActionTraceID = id;
    m_turn.activeVoiceActionTraceEpoch = m_turn.epoch;
    if (source == VoiceActionTraceSource::computerUseContinuation) return;
    finishRequestMetric(RequestMetricOutcome::superseded);
    m_turn.metricRequestID = id.toString(QUuid::WithoutBraces).toUpper();
    m_turn.metricNeedsUser = m_turn.metricFailed = false;
    if (m_services.requestMetrics) {
        const QString kind = source == VoiceActionTraceSource::speech  ? QStringLiteral("speech")
                             : source == VoiceActionTraceSource::typed ? QStringLiteral("typed")
                                                                       : QStringLiteral("providerTranscript");
        m_services.requestMetrics->begin(*m_turn.metricRequestID, kind, uptimeSeconds());
    }
}

void VoiceSession::advanceUserIntentEpoch() {
    finishRequestMetric(RequestMetricOutcome::superseded);
    if (m_turn.activeVoiceActionTraceID && m_services.traces)
        m_services.traces->finish(m_turn.activeVoiceActionTraceID, VoiceActionTraceOutcome::superseded);
    resetLocalSpeechFinalSequence();
    if (m_services.receiptSpeech) m_services.receiptSpeech->beginUserRequest();
    m_retiredLocalAuthoritySegments.retire(m_turn.locallyWitnessedAuthoritySegment);
    m_turn = m_turn.next();
    userCaptionPresenter().begin(m_turn.epoch);
    resetTypedConfirmationPresentation();
    if (m_pendingStalledTurnReplay) {
        qCInfo(lcVoiceLocalSpeech) << "turn watchdog replay cancelled by a newer user turn";
        m_pendingStalledTurnReplay.reset();
    }
    bool hadTasks = false;
    for (const auto& task : std::as_const(m_toolDispatchTasks)) {
        if (task->deliveryToken) task->deliveryToken->cancel();
        task->source.request_stop();
        hadTasks = true;
    }
    if (hadTasks) m_state.setActivityHint(QString());
}

void VoiceSession::considerBargeInPartial(const QString& text, bool isFinal) {
    const double now = m_clock.now().toMSecsSinceEpoch() / 1000.0;
    if (now - m_lastAcceptedBargeInTime <= 0.75) return;
    const auto token = m_audio->playbackQuarantineToken();
    if (!m_audio->playbackCaptureIsTrusted() || !token) {
        qCInfo(lcVoiceLocalSpeech) << "playback ASR rejected — capture source is not trusted";
        cancelPendingBargeIn();
        return;
    }
    const bool echoFree = m_audio->isRunning() && m_audio->outputRouteIsEchoFree();
    const auto trusted = BargeInEvidence::trustedUserText(text, m_recentModelSpeech, !echoFree, isFinal);
    if (!trusted) {
        if (echoFree || !BargeInEvidence::isLikelyAssistantEcho(text, m_recentModelSpeech)) {
            qCDebug(lcVoiceLocalSpeech) << "playback ASR waiting for meaningful words";
        } else {
            qCDebug(lcVoiceLocalSpeech) << "playback ASR rejected as residual speaker echo";
            cancelPendingBargeIn();
        }
        return;
    }
    m_pendingBargeInPartial = *trusted;
    m_pendingBargeInToken = *token;
    if (m_bargeInEvidenceTask && m_bargeInEvidenceTaskToken == *token && !isFinal) return;
    m_bargeInEvidenceTask.cancel();
    const Nanoseconds delay = isFinal ? Nanoseconds(0)
                              : BargeInEvidence::isExplicitInterruption(*trusted)
                                  ? Nanoseconds(std::chrono::milliseconds(120))
                                  : Nanoseconds(std::chrono::milliseconds(240));
    const qint64 generation = m_sessionGeneration;
    const std::uint64_t candidate = *token;
    m_bargeInEvidenceTaskToken = candidate;
    const std::stop_token stop = m_bargeInEvidenceTask.start();
    VoiceSessionTasks::runAfter(m_clock, delay, stop, [self = QPointer(this), generation, candidate, isFinal] {
        if (self) self->bargeInCheck(generation, candidate, isFinal);
    });
}

void VoiceSession::cancelPendingBargeIn() {
    m_bargeInEvidenceTask.cancel();
    m_bargeInEvidenceTaskToken.reset();
    m_pendingBargeInPartial.clear();
    m_pendingBargeInToken.reset();
}

void VoiceSession::handleRecognizerUnavailable(int reason) {
    publishUsingLocalCaptions(false);
    if (reason == int(LiveTranscriber::Unavailability::systemSpeechDisabled)) {
        if (m_services.permissions) m_services.permissions->refresh();
        postInfo(QStringLiteral("Local captions unavailable"),
                 QStringLiteral("Voice actions will continue through Gemini. You can optionally enable Speech "
                                "Recognition in Settings."));
        return;
    }
    postInfo(QStringLiteral("Local speech recognition stopped"),
             QStringLiteral("The on-device recognizer repeatedly failed. Restart voice to retry, or use typed "
                            "commands."));
}

}  // namespace qm
