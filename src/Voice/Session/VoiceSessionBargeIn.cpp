// Interruptions of the assistant: by the shortcut, a typed command, the server, or
// words the user spoke over it.
#include <QCryptographicHash>

#include "AudioDSP/Audio/BargeInEvidence.h"
#include "Foundation/Runtime/Logging.h"
#include "Platform/MediaPlayers.h"
#include "Voice/Audio/AudioPipeline.h"
#include "Voice/Session/VoiceSession.h"
#include "Voice/Speech/LiveTranscriber.h"

QM_LOGGING_CATEGORY(lcVoiceBargeIn, "voice")

namespace qm {

namespace {

// What the user said stays private: the log can tell two utterances apart, never read them.
QString bargeInWordsHash(const QString& words) {
    return QString::fromLatin1(QCryptographicHash::hash(words.toUtf8(), QCryptographicHash::Sha256).toHex().left(12));
}

}  // namespace

void VoiceSession::registerInterruption(bool restartTranscriber) {
    if (!m_isActive) return;
    const bool hadCaption = m_activeAssistantCaptionEpoch.has_value();
    interruptAssistantCaption();
    if (!hadCaption) {
        flushTurnTranscripts();
        m_state.endCaptionTurn();
    }
    m_wasInterrupted = m_serverAssistantTurnActive;
    m_speakingSettleTask.cancel();
    scheduleInteractionDuckingRestore();
    if (restartTranscriber) {
        m_streamingConfirmedBargeIn = false;
        m_transcriber->restartSegment();
    }
    if (!voicePhase().isError()) setVoicePhase(VoicePhase::listening());
}

void VoiceSession::bargeInCheck(qint64 generation, std::uint64_t token, bool isFinal) {
    if (!m_isActive || m_sessionGeneration != generation || voicePhase().kind() != VoicePhase::Kind::speaking) return;
    const bool residualEcho = !m_audio->isRunning() || !m_audio->outputRouteIsEchoFree();
    const auto trusted =
        BargeInEvidence::trustedUserText(m_pendingBargeInPartial, m_recentModelSpeech, residualEcho, isFinal);
    if (trusted && m_pendingBargeInToken == token && m_audio->playbackCaptureIsTrusted() &&
        m_audio->playbackQuarantineToken() == token) {
        acceptWordValidatedBargeIn(*trusted, token);
        return;
    }
    cancelPendingBargeIn();
}

void VoiceSession::acceptWordValidatedBargeIn(const QString& words, std::uint64_t token) {
    if (!m_isActive || voicePhase().kind() != VoicePhase::Kind::speaking || m_audio->playbackQuarantineToken() != token)
        return;
    cancelPendingBargeIn();
    m_lastAcceptedBargeInTime = m_clock.now().toMSecsSinceEpoch() / 1000.0;
    qCInfo(lcVoiceBargeIn).noquote()
        << QStringLiteral("accepted word-validated barge-in: words_hash=%1").arg(bargeInWordsHash(words));
    beginInteractionDucking();
    commitTurnUsage();
    m_streamingConfirmedBargeIn = true;
    m_audioStreamEndTask.cancel();
    m_audio->flushPlayback(false, 0.9, true);
    registerInterruption(false);
    m_assistantTranscriptIngress.markUserBoundary();
    advanceUserIntentEpoch();
    beginVoiceActionTrace(VoiceActionTraceSource::speech);
    m_turn.localUserIntentActive = false;
    m_turn.latestUserIntentText = words;
    m_turn.latestUserIntentIsFinal = true;
    if (m_services.traces)
        m_services.traces->mark(m_turn.activeVoiceActionTraceID, VoiceActionTraceStage::endpointCommitted);
    m_turn.finalUserAuthorityText = words;
    m_turn.locallyWitnessedAuthorityText = words;
    m_turn.locallyWitnessedAuthorityEpoch = m_turn.epoch;
    m_turn.locallyWitnessedAuthoritySegment = recognizerOpenSegment();
    bindLocallyWitnessedInputTranscriptIfNeeded();
    userCaptionPresenter().present(words, m_turn.epoch, true, VoiceUserCaptionPresenter::Source::live);
    maybeStartDirectLocalAction(words);
    if (m_isActive) m_audio->releaseQuarantinedAudioForConfirmedBargeIn(token);
}

void VoiceSession::finishExternalMediaRecognition(std::uint64_t token, std::optional<qint64> segment) {
    m_audio->retireExternalMediaQuarantine(token);
    m_retiredLocalAuthoritySegments.retire(segment);
    m_externalMediaRecognitionToken.reset();
    m_externalMediaRecognitionSegment.reset();
    m_transcriber->restartSegment();
}

QCoro::Task<> VoiceSession::runExternalMediaReflex(QPointer<VoiceSession> self, std::shared_ptr<MediaPlayers> players,
                                                   std::uint64_t token, std::optional<qint64> segment,
                                                   std::stop_token stop) {
    if (!self) co_return;
    auto pausing = MediaControl::control(std::move(players), QStringLiteral("pause"), QStringLiteral("auto"));
    const QJsonObject result = co_await pausing;
    if (!self || stop.stop_requested()) co_return;
    self->finishExternalMediaReflex(token, segment, result);
}

void VoiceSession::finishExternalMediaReflex(std::uint64_t token, std::optional<qint64> segment,
                                             const QJsonObject& result) {
    const QJsonValue verifiedValue = result.value(QStringLiteral("verified"));
    const bool verified = verifiedValue.isBool() && verifiedValue.toBool();
    qCInfo(lcVoiceBargeIn).noquote()
        << QStringLiteral("external-media pause reflex completed — token=%1, verified=%2").arg(token).arg(verified);
    m_state.setActivityHint(verified ? QStringLiteral("Music paused") : QStringLiteral("Music pause was not verified"));
    finishExternalMediaRecognition(token, segment);
    m_externalMediaReflexTask.release();
}

}  // namespace qm
