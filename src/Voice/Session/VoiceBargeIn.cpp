#include "Voice/Session/VoiceBargeIn.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonArray>

#include "AudioDSP/Audio/BargeInEvidence.h"
#include "AudioDSP/Audio/ExternalMediaControl.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/WorldStateStore.h"
#include "Core/AppShell/PermissionsManager.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Core/Stores/Analytics.h"
#include "Core/Stores/MemoryStore.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "Core/Stores/UsageStore.h"
#include "Core/Tools/ToolName.h"
#include "DispatchAuthority/Authority/ToolDispatchAuthorityPolicy.h"
#include "Foundation/Runtime/Logging.h"
#include "Foundation/Text/UnicodeText.h"
#include "Orchestrator/Media/MusicTransport.h"
#include "Platform/FrontmostAppMonitor.h"
#include "Platform/MediaPlayers.h"
#include "Platform/UserDefaults.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"
#include "Voice/Audio/AudioPipeline.h"
#include "Voice/Live/GeminiModels.h"
#include "Voice/Live/GeminiReadinessCache.h"
#include "Voice/Live/LocalReceiptSpeechRenderer.h"
#include "Voice/Session/AssistantEcho.h"
#include "Voice/Session/VoiceSessionTasks.h"
#include "Voice/Session/VoiceSystemPrompt.h"
#include "Voice/Session/VoiceTurn.h"
#include "Voice/Session/VoiceTurns.h"
#include "Voice/Session/VoiceUserCaptionPresenter.h"
#include "Voice/Speech/LiveTranscriber.h"
#include "Voice/Speech/SpeechStartupCoordinator.h"
#include "Voice/Speech/WakeWordListener.h"

QM_LOGGING_CATEGORY(lcVoiceBargeIn, "voice")

namespace qm {

namespace {

// What the user said stays private: the log can tell two utterances apart, never read them.
QString bargeInWordsHash(const QString& words) {
    return QString::fromLatin1(QCryptographicHash::hash(words.toUtf8(), QCryptographicHash::Sha256).toHex().left(12));
}

}  // namespace

VoiceBargeIn::VoiceBargeIn(Host& host, Clock& clock, AppState& state, VoiceSessionServices& services)
    : m_host(host), m_clock(clock), m_state(state), m_services(services) {}

void VoiceBargeIn::registerInterruption(bool restartTranscriber) {
    if (!m_host.isActive()) return;
    Q_EMIT assistantCutOff();
    if (restartTranscriber) {
        m_streamingConfirmedBargeIn = false;
        m_host.transcriber().restartSegment();
    }
    if (!m_host.voicePhase().isError()) m_host.setVoicePhase(VoicePhase::listening());
}

void VoiceBargeIn::bargeInCheck(qint64 generation, std::uint64_t token, bool isFinal) {
    if (!m_host.isActive() || m_host.sessionGeneration() != generation ||
        m_host.voicePhase().kind() != VoicePhase::Kind::speaking)
        return;
    const bool residualEcho = !m_host.audio().isRunning() || !m_host.audio().outputRouteIsEchoFree();
    const auto trusted =
        BargeInEvidence::trustedUserText(m_pendingBargeInPartial, m_echo->recentModelSpeech(), residualEcho, isFinal);
    if (trusted && m_pendingBargeInToken == token && m_host.audio().playbackCaptureIsTrusted() &&
        m_host.audio().playbackQuarantineToken() == token) {
        // Misheard echo never matches the reply's transcript: over the speakers the audio must
        // show the user's own voice before any words count.
        if (m_host.audio().playbackVoiceWitnessed(token)) {
            acceptWordValidatedBargeIn(*trusted, token);
            return;
        }
        qCInfo(lcVoiceBargeIn, "playback ASR rejected — no voice over the reply's echo");
    }
    cancelPendingBargeIn();
}

void VoiceBargeIn::acceptWordValidatedBargeIn(const QString& words, std::uint64_t token) {
    if (!m_host.isActive() || m_host.voicePhase().kind() != VoicePhase::Kind::speaking ||
        m_host.audio().playbackQuarantineToken() != token)
        return;
    cancelPendingBargeIn();
    m_lastAcceptedBargeInTime = m_clock.now().toMSecsSinceEpoch() / 1000.0;
    qCInfo(lcVoiceBargeIn, "accepted word-validated barge-in: words_hash=%s", qUtf8Printable(bargeInWordsHash(words)));
    m_streamingConfirmedBargeIn = true;
    Q_EMIT wordsCutIn();
    m_host.audio().flushPlayback(false, 0.9, true);
    registerInterruption(false);
    Q_EMIT userTurnCutIn();
    m_host.turn().commitBargeInWords(words, openRecognizerSegment(m_host.transcriber()));
    if (m_services.traces)
        m_services.traces->mark(m_host.turn().activeVoiceActionTraceID(), VoiceActionTraceStage::endpointCommitted);
    Q_EMIT cutInWordsCommitted();
    m_host.userCaptionPresenter().present(words, m_host.turn().epoch(), true, VoiceUserCaptionPresenter::Source::live);
    Q_EMIT cutInWordsShown(words);
    if (m_host.isActive()) m_host.audio().releaseQuarantinedAudioForConfirmedBargeIn(token);
}

void VoiceBargeIn::finishExternalMediaRecognition(std::uint64_t token, std::optional<qint64> segment) {
    m_host.audio().retireExternalMediaQuarantine(token);
    Q_EMIT segmentAbandoned(segment);
    m_externalMediaRecognitionToken.reset();
    m_externalMediaRecognitionSegment.reset();
    m_host.transcriber().restartSegment();
}

QCoro::Task<> VoiceBargeIn::runExternalMediaReflex(QPointer<VoiceBargeIn> self, std::shared_ptr<MediaPlayers> players,
                                                   std::uint64_t token, std::optional<qint64> segment,
                                                   std::stop_token stop) {
    if (!self) co_return;
    auto pausing =
        MusicTransport::mediaControl(std::move(players), QStringLiteral("pause"), QStringLiteral("auto"), nullptr);
    const QJsonObject result = co_await pausing;
    if (!self || stop.stop_requested()) co_return;
    self->finishExternalMediaReflex(token, segment, result);
}

void VoiceBargeIn::finishExternalMediaReflex(std::uint64_t token, std::optional<qint64> segment,
                                             const QJsonObject& result) {
    const QJsonValue verifiedValue = result.value(QStringLiteral("verified"));
    const bool verified = verifiedValue.isBool() && verifiedValue.toBool();
    qCInfo(lcVoiceBargeIn, "external-media pause reflex completed — token=%llu, verified=%d",
           static_cast<unsigned long long>(token), int(verified));
    m_state.setActivityHint(verified ? QStringLiteral("Music paused") : QStringLiteral("Music pause was not verified"));
    finishExternalMediaRecognition(token, segment);
    m_externalMediaReflexTask.release();
}

void VoiceBargeIn::considerExternalMediaReflex(const QString& text, bool isFinal, std::uint64_t token,
                                               std::optional<qint64> segment) {
    qCInfo(lcVoiceBargeIn, "external-media ASR quarantined — token=%llu, final=%d, words=%ld",
           static_cast<unsigned long long>(token), int(isFinal), long(UnicodeText::whitespaceSeparatedCount(text)));
    const auto action = ExternalMediaControlReflex::action(text);
    if (m_handledExternalMediaReflexToken == token || !action) {
        if (!isFinal) return;
        // Over other media only a short command acts: anything else may be the media itself,
        // and what the microphone hears then never leaves the computer.
        finishExternalMediaRecognition(token, segment);
        qCInfo(lcVoiceBargeIn, "external-media final discarded — not a short command — token=%llu",
               static_cast<unsigned long long>(token));
        return;
    }
    m_handledExternalMediaReflexToken = token;
    m_externalMediaReflexTask.cancel();
    const QUuid line = m_state.beginCaption(CaptionLine::Speaker::user);
    m_state.setCaption(line, text);
    m_state.finalizeCaption(line);
    m_state.setActivityHint(QStringLiteral("Pausing music\u2026"));
    if (m_services.usage && !m_host.privacyPurgeInProgress())
        m_services.usage->recordToolCall(wireName(ToolName::mediaControl));
    qCInfo(lcVoiceBargeIn, "external-media pause reflex accepted — token=%llu", static_cast<unsigned long long>(token));
    runExternalMediaReflex(QPointer(this), m_services.mediaPlayers, token, segment, m_externalMediaReflexTask.start());
}

void VoiceBargeIn::considerBargeInPartial(const QString& text, bool isFinal) {
    const double now = m_clock.now().toMSecsSinceEpoch() / 1000.0;
    if (now - m_lastAcceptedBargeInTime <= 0.75) return;
    const auto token = m_host.audio().playbackQuarantineToken();
    if (!m_host.audio().playbackCaptureIsTrusted() || !token) {
        qCInfo(lcVoiceBargeIn, "playback ASR rejected — capture source is not trusted");
        cancelPendingBargeIn();
        return;
    }
    const bool echoFree = m_host.audio().isRunning() && m_host.audio().outputRouteIsEchoFree();
    const auto trusted = BargeInEvidence::trustedUserText(text, m_echo->recentModelSpeech(), !echoFree, isFinal);
    if (!trusted) {
        if (echoFree || !BargeInEvidence::isLikelyAssistantEcho(text, m_echo->recentModelSpeech())) {
            qCDebug(lcVoiceBargeIn, "playback ASR waiting for meaningful words");
        } else {
            qCDebug(lcVoiceBargeIn, "playback ASR rejected as residual speaker echo");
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
    const qint64 generation = m_host.sessionGeneration();
    const std::uint64_t candidate = *token;
    m_bargeInEvidenceTaskToken = candidate;
    const std::stop_token stop = m_bargeInEvidenceTask.start();
    VoiceSessionTasks::runAfter(m_clock, delay, stop, [self = QPointer(this), generation, candidate, isFinal] {
        if (self) self->bargeInCheck(generation, candidate, isFinal);
    });
}

void VoiceBargeIn::forgetExternalMedia() {
    m_externalMediaReflexTask.cancel();
    m_handledExternalMediaReflexToken.reset();
    m_externalMediaRecognitionToken.reset();
    m_externalMediaRecognitionSegment.reset();
}

void VoiceBargeIn::cancelPendingBargeIn() {
    m_bargeInEvidenceTask.cancel();
    m_bargeInEvidenceTaskToken.reset();
    m_pendingBargeInPartial.clear();
    m_pendingBargeInToken.reset();
}

void VoiceBargeIn::handleExternalMediaQuarantineOpened(std::uint64_t token) {
    if (!m_host.isActive() || !m_host.usingLocalCaptions() || m_host.audio().externalMediaQuarantineToken() != token)
        return;
    // Over the media nothing but a short command can act, so that is what the recogniser listens for.
    m_host.transcriber().restartSegment(LiveTranscriber::Expectation::mediaCommands);
}

void VoiceBargeIn::handleExternalMediaSpeechEnded(std::uint64_t token) {
    if (!m_host.isActive() || !m_host.usingLocalCaptions() || m_host.audio().externalMediaQuarantineToken() != token)
        return;
    if (const auto segment = m_host.transcriber().finalizeCurrentSegment()) {
        m_externalMediaRecognitionToken = token;
        m_externalMediaRecognitionSegment = *segment;
    }
}

void VoiceBargeIn::handleExternalMediaQuarantineRetired(std::uint64_t token) {
    if (m_externalMediaRecognitionToken != token) {
        // A window that ran out unheard: what comes next is a request again.
        if (m_host.usingLocalCaptions() && !m_host.audio().externalMediaQuarantineToken() &&
            m_host.transcriber().expectation() == LiveTranscriber::Expectation::mediaCommands)
            m_host.transcriber().restartSegment();
        return;
    }
    qCInfo(lcVoiceBargeIn, "external-media window ended before its final — token=%llu",
           static_cast<unsigned long long>(token));
    Q_EMIT infoToShow(QStringLiteral("Please repeat that command"),
                      QStringLiteral("Speech recognition did not finish while media was playing. You can also type the "
                                     "request."));
    Q_EMIT segmentAbandoned(m_externalMediaRecognitionSegment);
    m_externalMediaRecognitionToken.reset();
    m_externalMediaRecognitionSegment.reset();
    if (m_host.usingLocalCaptions()) m_host.transcriber().restartSegment();
}

}  // namespace qm
