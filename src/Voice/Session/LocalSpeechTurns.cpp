#include "Voice/Session/LocalSpeechTurns.h"

#include "AudioDSP/Audio/BargeInEvidence.h"
#include "AudioDSP/Audio/ExternalMediaControl.h"
#include "Core/AppShell/PermissionsManager.h"
#include "Core/Execution/VoiceActionConfirmationPolicy.h"
#include "Core/Stores/MemoryStore.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "Core/Stores/UsageStore.h"
#include "Core/Tools/ToolName.h"
#include "DispatchAuthority/Authority/ToolDispatchAuthorityPolicy.h"
#include "DispatchAuthority/Authority/VoiceSessionDeactivationIntentPolicy.h"
#include "Foundation/Runtime/Logging.h"
#include "Foundation/Text/UnicodeText.h"
#include "Voice/Audio/AudioPipeline.h"
#include "Voice/Live/LocalReceiptSpeechRenderer.h"
#include "Voice/Session/AssistantCaption.h"
#include "Voice/Session/VoiceBargeIn.h"
#include "Voice/Session/VoiceSessionTasks.h"
#include "Voice/Session/VoiceTurn.h"
#include "Voice/Session/VoiceTurns.h"
#include "Voice/Session/VoiceUserCaptionPresenter.h"
#include "Voice/Speech/LiveTranscriber.h"

QM_LOGGING_CATEGORY(lcLocalSpeechTurns, "voice")

namespace qm {

namespace {

constexpr double kLocalSpeechContinuationWindow = 2.75;

bool opensNoTurn(const QString& text, bool isFinal) {
    if (isFinal) return BargeInEvidence::carriesNoWords(text);
    return !BargeInEvidence::trustedUserText(text) &&
           VoiceActionConfirmationPolicy::answerOf(text) != VoiceActionConfirmationPolicy::SpokenAnswer::refusal;
}

}  // namespace

LocalSpeechTurns::LocalSpeechTurns(Host& host, Clock& clock, AppState& state, VoiceSessionServices& services)
    : m_host(host), m_clock(clock), m_state(state), m_services(services) {}

void LocalSpeechTurns::endPushToTalkTurn() {
    if (m_localSpeechFinalFlushTask) {
        finalizePendingLocalSpeechSequence(QStringLiteral("push_to_talk"));
    } else if (const auto segment = m_host.transcriber().finalizeCurrentSegment()) {
        m_pushToTalkCommittedSegments.insert(*segment);
    }
}

void LocalSpeechTurns::handleLocalSpeechRecognition(const QString& text, bool isFinal, qint64 segment,
                                                    bool debugBypassCaptionAuthorization) {
    const double now = m_host.uptimeSeconds();
    if (!m_host.isActive() || !(m_host.usingLocalCaptions() || debugBypassCaptionAuthorization)) return;
    if (m_retiredLocalAuthoritySegments.consumesRetiredCallback(segment, isFinal)) return;
    const bool sameSegment = m_host.turn().locallyWitnessedAuthoritySegment() == segment;
    const bool continues = !sameSegment && localSequenceContinues(segment, now);
    if (!text.trimmed().isEmpty()) m_host.audio().extendExternalMediaSpeechWitnessForRecognizedWords();
    if (const auto token = m_host.audio().externalMediaQuarantineToken()) {
        const std::optional<qint64> heldSegment = m_parts.bargeIn->adoptExternalMediaRecognition(*token, segment);
        m_parts.bargeIn->considerExternalMediaReflex(text, isFinal, *token, heldSegment);
        return;
    }
    if (!continues && sameSegment && m_host.turn().completedUserIntentEpoch() == m_host.turn().epoch()) {
        if (!isFinal) return;
        const QString joined = m_localSpeechFinalSequence.recordFinal(text, segment, now);
        m_host.turn().witnessFinalUserWords(joined);
        recordFinalUserTurnForReferences(joined);
        VoiceUserCaptionPresenter& presenter = m_host.userCaptionPresenter();
        if (presenter.epoch() == m_host.turn().epoch() && !joined.isEmpty() &&
            presenter.clearGeneration() == m_state.captionClearGeneration() && !presenter.providerOwnsLine() &&
            presenter.lineID())
            m_state.setCaption(*presenter.lineID(), joined);
        bindLocallyWitnessedInputTranscriptIfNeeded();
        validateProvisionalTerminalActions(joined);
        maybeStartDirectLocalAction(joined);
        return;
    }
    if (m_host.voicePhase().kind() == VoicePhase::Kind::speaking && !sameSegment && !continues) {
        qCInfo(lcLocalSpeechTurns, "physical ASR during playback — final=%d, words=%ld, trusted=%d, quarantine=%d",
               int(isFinal), long(UnicodeText::whitespaceSeparatedCount(text)),
               int(m_host.audio().playbackCaptureIsTrusted()),
               int(m_host.audio().playbackQuarantineToken().has_value()));
        m_parts.bargeIn->considerBargeInPartial(text, isFinal);
        return;
    }
    // A burst of noise written down as "The" or "Um" is no new request: the words before it
    // keep their turn, and the model's call for them still acts on them. The streaming
    // recogniser's guesses at the same burst ("do", "it") open none either: a partial opens
    // the next turn once it holds a word that holds the action back, an interruption or two
    // words (as the barge-in asks of words over a reply), a final once it carries a word.
    // A final whose words were lost (empty) still opens one.
    // The empty final of partials the recogniser then disowned takes back only the words of the
    // turn they opened; where they opened none (noise heard as "the"), it opens none.
    if (!sameSegment && !continues && isFinal && text.isEmpty() && m_host.transcriber().wasDisowned(segment)) return;
    if (!sameSegment && !continues && !text.trimmed().isEmpty() && opensNoTurn(text, isFinal)) {
        if (isFinal) qCInfo(lcLocalSpeechTurns, "local final without words left the turn as it was");
        return;
    }
    m_parts.bargeIn->cancelPendingBargeIn();
    if (const std::optional<quint64> epoch = m_parts.caption->activeEpoch();
        epoch && m_parts.caption->playbackDrained())
        m_parts.caption->finalizeAssistantCaption(*epoch);
    if (sameSegment) {
        if (m_localSpeechFinalSequence.epoch != m_host.turn().epoch())
            m_localSpeechFinalSequence.begin(m_host.turn().epoch(), m_host.sessionGeneration(), now);
    } else if (continues) {
        m_localSpeechFinalFlushTask.cancel();
        m_host.turn().continueLocalUtterance(segment);
    } else {
        if (m_host.turn().completedUserIntentEpoch() == m_host.turn().epoch() && !m_parts.caption->hasActiveLine()) {
            m_parts.turns->flushTurnTranscripts();
            m_state.endCaptionTurn();
        }
        m_parts.caption->markTranscriptUserBoundary();
        m_parts.turns->advanceUserIntentEpoch(false, true);
        m_parts.turns->beginVoiceActionTrace(VoiceActionTraceSource::speech);
        m_host.turn().beginLocalUtterance(segment);
        m_localSpeechFinalSequence.begin(m_host.turn().epoch(), m_host.sessionGeneration(), now);
    }
    QString utterance;
    if (isFinal) {
        utterance = m_localSpeechFinalSequence.recordFinal(text, segment, now);
    } else {
        utterance = m_localSpeechFinalSequence.textIncludingCurrent(text, segment);
    }
    if (utterance.isEmpty()) {
        // A final that takes its partials back (its words were not all heard) leaves none witnessed.
        if (isFinal) m_host.turn().witnessLocalWords(utterance, true);
        return;
    }
    m_host.turn().witnessLocalWords(utterance, isFinal);
    if (m_services.traces)
        m_services.traces->mark(m_host.turn().activeVoiceActionTraceEpoch() == m_host.turn().epoch()
                                    ? m_host.turn().activeVoiceActionTraceID()
                                    : std::nullopt,
                                VoiceActionTraceStage::localPartialAvailable);
    if (isFinal) {
        QSet<qint64> immediate = m_providerTurnBoundarySpeechSegments;
        immediate.unite(m_pushToTalkCommittedSegments);
        if (ToolDispatchAuthorityPolicy::shouldFlushLocalFinalImmediately(true, segment, immediate)) {
            m_providerTurnBoundarySpeechSegments.remove(segment);
            m_pushToTalkCommittedSegments.remove(segment);
            finalizePendingLocalSpeechSequence(QStringLiteral("provider_turn_boundary"));
            return;
        }
        scheduleLocalSpeechFinalFlush(m_host.transcriber().quietClosedSegment() == segment
                                          ? Nanoseconds(std::chrono::milliseconds(750))
                                          : Nanoseconds(std::chrono::milliseconds(2750)));
    }
    if (m_host.turn().providerCaptionOverrideEpoch() != m_host.turn().epoch())
        m_host.userCaptionPresenter().present(utterance, m_host.turn().epoch(), true,
                                              VoiceUserCaptionPresenter::Source::live);
}

bool LocalSpeechTurns::localSequenceContinues(qint64 segment, double now) const {
    const auto& sequence = m_localSpeechFinalSequence;
    if (sequence.epoch != m_host.turn().epoch() || sequence.generation != m_host.sessionGeneration()) return false;
    if (sequence.segments.isEmpty()) return false;
    for (const auto& held : sequence.segments)
        if (held.id == segment) return false;
    // Once the model acted on these words, what the user says next is the next request: a
    // recogniser running behind must not fold it into the one just done, whose receipt would
    // then answer it and nothing be done.
    using Effect = VoiceTurn::ProviderEffect;
    for (const Effect effect : {Effect::terminalPrompt, Effect::terminalSurface, Effect::app, Effect::nonTerminal})
        if (m_host.turn().providerEffectEpoch(effect) == sequence.epoch) return false;
    if (!sequence.lastFinalAtUptime || !sequence.startedAtUptime) return false;
    const double lastFinal = *sequence.lastFinalAtUptime;
    if (lastFinal > now || now - lastFinal > kLocalSpeechContinuationWindow) return false;
    if (sequence.segments.size() > 255 || now - *sequence.startedAtUptime > 300) return false;
    return sequence.finalizedText().toUtf8().size() < 65536;
}

void LocalSpeechTurns::scheduleLocalSpeechFinalFlush(Nanoseconds delay) {
    const quint64 epoch = m_host.turn().epoch();
    const qint64 generation = m_host.sessionGeneration();
    const std::stop_token stop = m_localSpeechFinalFlushTask.start();
    VoiceSessionTasks::runAfter(m_clock, delay, stop, [self = QPointer(this), epoch, generation] {
        if (!self || self->m_host.turn().epoch() != epoch || self->m_host.sessionGeneration() != generation) return;
        self->finalizePendingLocalSpeechSequence(QStringLiteral("quiet_window"));
    });
}

void LocalSpeechTurns::finalizePendingLocalSpeechSequence(const QString& reason) {
    const QString text = m_localSpeechFinalSequence.finalizedText().trimmed();
    if (m_localSpeechFinalSequence.epoch != m_host.turn().epoch() ||
        m_localSpeechFinalSequence.generation != m_host.sessionGeneration() || text.isEmpty()) {
        resetLocalSpeechFinalSequence();
        return;
    }
    resetLocalSpeechFinalSequence();
    m_host.turn().witnessFinalUserWords(text);
    if (m_services.traces)
        m_services.traces->mark(m_host.turn().activeVoiceActionTraceEpoch() == m_host.turn().epoch()
                                    ? m_host.turn().activeVoiceActionTraceID()
                                    : std::nullopt,
                                VoiceActionTraceStage::endpointCommitted);
    m_host.userCaptionPresenter().present(text, m_host.turn().epoch(), true, VoiceUserCaptionPresenter::Source::live);
    qCInfo(lcLocalSpeechTurns, "local speech sequence finalized reason=%s words=%ld", qUtf8Printable(reason),
           long(UnicodeText::whitespaceSeparatedCount(text)));
    recordFinalUserTurnForReferences(text);
    bindLocallyWitnessedInputTranscriptIfNeeded();
    validateProvisionalTerminalActions(text);
    retirePendingVoiceConfirmationIfNeeded();
    maybeStartDirectLocalAction(text);
}

void LocalSpeechTurns::retirePendingVoiceConfirmationIfNeeded() {
    const VoiceConfirmationHooks& hooks = m_services.confirmations;
    const QString& conversation = m_host.toolConversationID();
    if (conversation.isEmpty() || !hooks.pending || !hooks.cancel) return;
    const quint64 epoch = m_host.turn().epoch();
    for (const VoiceConfirmationHooks::Pending& action : hooks.pending()) {
        if (action.conversationID == conversation && action.sessionGeneration == m_host.sessionGeneration() &&
            epoch >= action.originUserIntentEpoch && epoch - action.originUserIntentEpoch >= 4)
            hooks.cancel(action.token, QStringLiteral("A different request replaced the pending confirmation."));
    }
}

void LocalSpeechTurns::resetLocalSpeechFinalSequence() {
    m_localSpeechFinalFlushTask.cancel();
    m_localSpeechFinalSequence = {};
}

void LocalSpeechTurns::recordFinalUserTurnForReferences(const QString& text) {
    m_parts.turns->persistUserTranscript(text, true, false);
    if (m_host.turn().recordedReferenceUserTurnEpoch() == m_host.turn().epoch() || m_host.privacyPurgeInProgress())
        return;
    if (m_services.memory) m_services.memory->recordFinalUserTurn(text);
    m_host.turn().markReferenceUserTurnRecorded();
}

void LocalSpeechTurns::bindLocallyWitnessedInputTranscriptIfNeeded() {
    m_host.turn().awaitInputTranscriptForWitnessedWords();
}

void LocalSpeechTurns::validateProvisionalTerminalActions(const QString& text) {
    if (m_host.toolConversationID().isEmpty() || text.trimmed().isEmpty()) return;
    m_host.turn().holdProvisionalFinalWords(text);
    if (const auto& retire = m_services.confirmations.retireProvisional)
        retire(m_host.toolConversationID(), m_host.sessionGeneration(), m_host.turn().epoch(), text);
}

void LocalSpeechTurns::maybeStartDirectLocalAction(const QString& text) {
    if (VoiceSessionDeactivationIntentPolicy::isExplicitStopCommand(text) &&
        m_host.turn().providerEchoSuspectEpoch() != m_host.turn().epoch()) {
        qCInfo(lcLocalSpeechTurns, "local explicit voice-stop command accepted");
        Q_EMIT deactivationNeeded("maybeStartDirectLocalAction(_:)", 3377);
        m_state.appendCaption(CaptionLine::Speaker::tandrel, QStringLiteral("Stopped listening."));
        return;
    }
    Q_EMIT requestWordsSettled(text);
}

void LocalSpeechTurns::handleRecognizerUnavailable(int reason) {
    m_host.publishUsingLocalCaptions(false);
    if (reason == int(LiveTranscriber::Unavailability::systemSpeechDisabled)) {
        if (m_services.permissions) m_services.permissions->refresh();
        Q_EMIT infoToShow(QStringLiteral("Local captions unavailable"),
                          QStringLiteral("Voice actions will continue through Gemini. You can optionally enable Speech "
                                         "Recognition in Settings."));
        return;
    }
    Q_EMIT infoToShow(QStringLiteral("Local speech recognition stopped"),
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
