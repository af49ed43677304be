#include "Voice/Session/LocalSpeechTurns.h"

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
#include "Voice/Session/AssistantCaption.h"
#include "Voice/Session/ReceiptLanguageResolver.h"
#include "Voice/Session/VoiceBargeIn.h"
#include "Voice/Session/VoiceSession.h"
#include "Voice/Session/VoiceSessionTasks.h"
#include "Voice/Session/VoiceTurns.h"
#include "Voice/Session/VoiceUserCaptionPresenter.h"
#include "Voice/Speech/LiveTranscriber.h"

QM_LOGGING_CATEGORY(lcLocalSpeechTurns, "voice")

namespace qm {

namespace {

constexpr double kLocalSpeechContinuationWindow = 2.75;

qsizetype localSpeechWordCount(const QString& text) {
    return text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).size();
}

}  // namespace

LocalSpeechTurns::LocalSpeechTurns(VoiceSession& session)
    : m_session(session), m_clock(session.m_clock), m_state(session.m_state), m_services(session.m_services) {}

void LocalSpeechTurns::handleLocalSpeechRecognition(const QString& text, bool isFinal, qint64 segment,
                                                    bool debugBypassCaptionAuthorization) {
    const double now = m_session.uptimeSeconds();
    if (!m_session.m_isActive || !(m_session.m_usingLocalCaptions || debugBypassCaptionAuthorization)) return;
    if (m_retiredLocalAuthoritySegments.consumesRetiredCallback(segment, isFinal)) return;
    const bool sameSegment = m_session.m_turn.locallyWitnessedAuthoritySegment == segment;
    const bool continues = !sameSegment && localSequenceContinues(segment, now);
    if (!text.trimmed().isEmpty()) m_session.m_audio->extendExternalMediaSpeechWitnessForRecognizedWords();
    if (const auto token = m_session.m_audio->externalMediaQuarantineToken()) {
        if (m_session.m_bargeIn->m_externalMediaRecognitionToken != *token) {
            m_session.m_bargeIn->m_externalMediaRecognitionToken = *token;
            m_session.m_bargeIn->m_externalMediaRecognitionSegment = segment;
        }
        m_session.m_bargeIn->considerExternalMediaReflex(text, isFinal, *token,
                                                         m_session.m_bargeIn->m_externalMediaRecognitionSegment);
        return;
    }
    if (!continues && sameSegment && m_session.m_turn.completedUserIntentEpoch == m_session.m_turn.epoch) {
        if (!isFinal) return;
        const QString joined = m_localSpeechFinalSequence.recordFinal(text, segment, now);
        m_session.m_turn.latestUserIntentText = joined;
        m_session.m_turn.latestUserIntentIsFinal = true;
        m_session.m_turn.finalUserAuthorityText = joined;
        m_session.m_turn.locallyWitnessedAuthorityText = joined;
        m_session.m_turn.locallyWitnessedAuthorityEpoch = m_session.m_turn.epoch;
        recordFinalUserTurnForReferences(joined);
        VoiceUserCaptionPresenter& presenter = m_session.userCaptionPresenter();
        if (presenter.epoch() == m_session.m_turn.epoch && !joined.isEmpty() &&
            presenter.clearGeneration() == m_state.captionClearGeneration() && !presenter.providerOwnsLine() &&
            presenter.lineID())
            m_state.setCaption(*presenter.lineID(), joined);
        bindLocallyWitnessedInputTranscriptIfNeeded();
        validateProvisionalTerminalActions(joined);
        maybeStartDirectLocalAction(joined);
        return;
    }
    if (m_session.voicePhase().kind() == VoicePhase::Kind::speaking && !sameSegment && !continues) {
        qCInfo(lcLocalSpeechTurns).noquote()
            << QStringLiteral("physical ASR during playback — final=%1, words=%2, trusted=%3, quarantine=%4")
                   .arg(isFinal)
                   .arg(localSpeechWordCount(text))
                   .arg(m_session.m_audio->playbackCaptureIsTrusted())
                   .arg(m_session.m_audio->playbackQuarantineToken().has_value());
        m_session.m_bargeIn->considerBargeInPartial(text, isFinal);
        return;
    }
    m_session.m_bargeIn->cancelPendingBargeIn();
    if (m_session.m_caption->m_activeAssistantCaptionEpoch &&
        m_session.m_caption->m_assistantCaptionTimeline.isPlaybackDrained())
        m_session.m_caption->finalizeAssistantCaption(*m_session.m_caption->m_activeAssistantCaptionEpoch);
    if (sameSegment) {
        if (m_localSpeechFinalSequence.epoch != m_session.m_turn.epoch)
            m_localSpeechFinalSequence.begin(m_session.m_turn.epoch, m_session.m_sessionGeneration, now);
    } else if (continues) {
        m_localSpeechFinalFlushTask.cancel();
        m_session.m_turn.locallyWitnessedAuthoritySegment = segment;
    } else {
        if (m_session.m_turn.completedUserIntentEpoch == m_session.m_turn.epoch &&
            !m_session.m_caption->m_activeAssistantCaptionEpoch) {
            m_session.m_turns->flushTurnTranscripts();
            m_state.endCaptionTurn();
        }
        m_session.m_caption->m_assistantTranscriptIngress.markUserBoundary();
        m_session.m_turns->advanceUserIntentEpoch();
        m_session.m_turns->beginVoiceActionTrace(VoiceActionTraceSource::speech);
        m_session.m_turn.localUserIntentActive = true;
        m_session.m_turn.finalUserAuthorityText.clear();
        m_session.m_turn.locallyWitnessedAuthoritySegment = segment;
        m_localSpeechFinalSequence.begin(m_session.m_turn.epoch, m_session.m_sessionGeneration, now);
    }
    QString utterance;
    if (isFinal) {
        utterance = m_localSpeechFinalSequence.recordFinal(text, segment, now);
    } else {
        utterance = m_localSpeechFinalSequence.textIncludingCurrent(text, segment);
    }
    if (utterance.isEmpty()) return;
    m_session.m_turn.locallyWitnessedAuthorityText = utterance;
    m_session.m_turn.locallyWitnessedAuthorityEpoch = m_session.m_turn.epoch;
    m_session.m_turn.latestUserIntentText = utterance;
    m_session.m_turn.latestUserIntentIsFinal = false;
    if (m_services.traces)
        m_services.traces->mark(m_session.m_turn.activeVoiceActionTraceEpoch == m_session.m_turn.epoch
                                    ? m_session.m_turn.activeVoiceActionTraceID
                                    : std::nullopt,
                                VoiceActionTraceStage::localPartialAvailable);
    if (isFinal) {
        m_session.m_turn.finalUserAuthorityText = utterance;
        QSet<qint64> immediate = m_providerTurnBoundarySpeechSegments;
        immediate.unite(m_pushToTalkCommittedSegments);
        if (ToolDispatchAuthorityPolicy::shouldFlushLocalFinalImmediately(true, segment, immediate)) {
            m_providerTurnBoundarySpeechSegments.remove(segment);
            m_pushToTalkCommittedSegments.remove(segment);
            finalizePendingLocalSpeechSequence(QStringLiteral("provider_turn_boundary"));
            return;
        }
        scheduleLocalSpeechFinalFlush(m_session.m_transcriber->quietClosedSegment() == segment
                                          ? Nanoseconds(std::chrono::milliseconds(750))
                                          : Nanoseconds(std::chrono::milliseconds(2750)));
    }
    if (m_session.m_turn.providerCaptionOverrideEpoch != m_session.m_turn.epoch)
        m_session.userCaptionPresenter().present(utterance, m_session.m_turn.epoch, true,
                                                 VoiceUserCaptionPresenter::Source::live);
}

bool LocalSpeechTurns::localSequenceContinues(qint64 segment, double now) const {
    const auto& sequence = m_localSpeechFinalSequence;
    if (sequence.epoch != m_session.m_turn.epoch || sequence.generation != m_session.m_sessionGeneration) return false;
    if (sequence.segments.isEmpty()) return false;
    for (const auto& held : sequence.segments)
        if (held.id == segment) return false;
    if (!sequence.lastFinalAtUptime || !sequence.startedAtUptime) return false;
    const double lastFinal = *sequence.lastFinalAtUptime;
    if (lastFinal > now || now - lastFinal > kLocalSpeechContinuationWindow) return false;
    if (sequence.segments.size() > 255 || now - *sequence.startedAtUptime > 300) return false;
    return sequence.finalizedText().toUtf8().size() < 65536;
}

void LocalSpeechTurns::scheduleLocalSpeechFinalFlush(Nanoseconds delay) {
    const quint64 epoch = m_session.m_turn.epoch;
    const qint64 generation = m_session.m_sessionGeneration;
    const std::stop_token stop = m_localSpeechFinalFlushTask.start();
    VoiceSessionTasks::runAfter(m_clock, delay, stop, [self = QPointer(this), epoch, generation] {
        if (!self || self->m_session.m_turn.epoch != epoch || self->m_session.m_sessionGeneration != generation) return;
        self->finalizePendingLocalSpeechSequence(QStringLiteral("quiet_window"));
    });
}

void LocalSpeechTurns::finalizePendingLocalSpeechSequence(const QString& reason) {
    const QString text = m_localSpeechFinalSequence.finalizedText().trimmed();
    if (m_localSpeechFinalSequence.epoch != m_session.m_turn.epoch ||
        m_localSpeechFinalSequence.generation != m_session.m_sessionGeneration || text.isEmpty()) {
        resetLocalSpeechFinalSequence();
        return;
    }
    resetLocalSpeechFinalSequence();
    m_session.m_turn.latestUserIntentText = text;
    m_session.m_turn.latestUserIntentIsFinal = true;
    if (m_services.traces)
        m_services.traces->mark(m_session.m_turn.activeVoiceActionTraceEpoch == m_session.m_turn.epoch
                                    ? m_session.m_turn.activeVoiceActionTraceID
                                    : std::nullopt,
                                VoiceActionTraceStage::endpointCommitted);
    m_session.m_turn.finalUserAuthorityText = text;
    m_session.m_turn.locallyWitnessedAuthorityText = text;
    m_session.m_turn.locallyWitnessedAuthorityEpoch = m_session.m_turn.epoch;
    m_session.userCaptionPresenter().present(text, m_session.m_turn.epoch, true,
                                             VoiceUserCaptionPresenter::Source::live);
    qCInfo(lcLocalSpeechTurns).noquote() << QStringLiteral("local speech sequence finalized reason=%1 words=%2")
                                                .arg(reason)
                                                .arg(localSpeechWordCount(text));
    recordFinalUserTurnForReferences(text);
    bindLocallyWitnessedInputTranscriptIfNeeded();
    validateProvisionalTerminalActions(text);
    maybeStartDirectLocalAction(text);
}

void LocalSpeechTurns::resetLocalSpeechFinalSequence() {
    m_localSpeechFinalFlushTask.cancel();
    m_localSpeechFinalSequence = {};
}

void LocalSpeechTurns::recordFinalUserTurnForReferences(const QString& text) {
    m_session.m_turns->persistUserTranscript(text, true, false);
    if (m_session.m_turn.recordedReferenceUserTurnEpoch == m_session.m_turn.epoch || m_session.m_privacyPurgeInProgress)
        return;
    if (m_services.memory) m_services.memory->recordFinalUserTurn(text);
    m_session.m_turn.recordedReferenceUserTurnEpoch = m_session.m_turn.epoch;
}

void LocalSpeechTurns::bindLocallyWitnessedInputTranscriptIfNeeded() {
    if (m_session.m_turn.providerTranscriptEvidence.epoch == m_session.m_turn.epoch &&
        !m_session.m_turn.providerTranscriptEvidence.text.trimmed().isEmpty())
        m_session.m_turn.locallyWitnessedAwaitingInputTranscriptEpoch.reset();
    else
        m_session.m_turn.locallyWitnessedAwaitingInputTranscriptEpoch = m_session.m_turn.epoch;
}

void LocalSpeechTurns::validateProvisionalTerminalActions(const QString& text) {
    if (m_session.m_toolConversationID.isEmpty() || text.trimmed().isEmpty()) return;
    m_session.m_turn.provisionalFinalAuthorityEpoch = m_session.m_turn.epoch;
    m_session.m_turn.provisionalFinalAuthorityText = text;
}

void LocalSpeechTurns::maybeStartDirectLocalAction(const QString& text) {
    if (VoiceSessionDeactivationIntentPolicy::isExplicitStopCommand(text) &&
        m_session.m_turn.providerEchoSuspectEpoch != m_session.m_turn.epoch) {
        qCInfo(lcLocalSpeechTurns) << "local explicit voice-stop command accepted";
        m_session.deactivate("maybeStartDirectLocalAction(_:)", 3377);
        m_state.appendCaption(CaptionLine::Speaker::tandrel, QStringLiteral("Stopped listening."));
        return;
    }
    m_session.m_receiptLanguage->prepareReceiptLanguage(text);
}

void LocalSpeechTurns::handleRecognizerUnavailable(int reason) {
    m_session.publishUsingLocalCaptions(false);
    if (reason == int(LiveTranscriber::Unavailability::systemSpeechDisabled)) {
        if (m_services.permissions) m_services.permissions->refresh();
        m_session.postInfo(
            QStringLiteral("Local captions unavailable"),
            QStringLiteral("Voice actions will continue through Gemini. You can optionally enable Speech "
                           "Recognition in Settings."));
        return;
    }
    m_session.postInfo(
        QStringLiteral("Local speech recognition stopped"),
        QStringLiteral("The on-device recognizer repeatedly failed. Restart voice to retry, or use typed "
                       "commands."));
}

void LocalSpeechTurns::beginSession() {
    m_retiredLocalAuthoritySegments.ordered.clear();
    m_retiredLocalAuthoritySegments.members.clear();
    m_providerTurnBoundarySpeechSegments.clear();
    m_pushToTalkCommittedSegments.clear();
}

}  // namespace qm
