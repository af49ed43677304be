#include "Voice/Session/VoiceSessionWiring.h"

#include <cstring>
#include <vector>

#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include "Core/AppShell/AppState.h"
#include "Foundation/Runtime/Logging.h"
#include "Voice/Audio/AudioPipeline.h"
#include "Voice/Direct/DirectLocalActions.h"
#include "Voice/Direct/OwnedComputerUse.h"
#include "Voice/Dispatch/VoiceToolCalls.h"
#include "Voice/Live/GeminiLiveClient.h"
#include "Voice/Session/AssistantCaption.h"
#include "Voice/Session/AssistantSpeech.h"
#include "Voice/Session/LiveCaptions.h"
#include "Voice/Session/LiveConnection.h"
#include "Voice/Session/LocalSpeechTurns.h"
#include "Voice/Session/ReceiptLanguageResolver.h"
#include "Voice/Session/TurnRecovery.h"
#include "Voice/Session/TypedCommands.h"
#include "Voice/Session/VoiceBargeIn.h"
#include "Voice/Session/VoiceTurn.h"
#include "Voice/Session/VoiceTurns.h"
#include "Voice/Speech/LiveTranscriber.h"

QM_LOGGING_CATEGORY(lcVoiceWiring, "voice")

namespace qm {

namespace {

QByteArray wiringBase64(const QByteArray& bytes) { return bytes.toBase64(); }

}  // namespace

VoiceSessionWiring::VoiceSessionWiring(QObject& session, Parts parts) : m_session(session), m_parts(parts) {}

void VoiceSessionWiring::wire() {
    wireTypedCommands();
    wireBargeIn();
    wireSpeech();
    wireCaptions();
    wireRecovery();
    wireLive();
    wireLocalSpeech();
    wireTurns();
    wireAudio();
    wireTranscriber();
}

void VoiceSessionWiring::wireTypedCommands() {
    TypedCommands* typed = &m_parts.typed;
    for (auto signal :
         {&AppState::voicePhaseChanged, &AppState::typedConversationChanged, &AppState::captionClearGenerationChanged})
        QObject::connect(&m_parts.state, signal, typed, &TypedCommands::notifyTypedSubmissionGate);
    QObject::connect(typed, &TypedCommands::userTurnTyped, &m_session, [parts = m_parts] {
        parts.speech.beginInteractionDucking();
        // Typing over the assistant cuts it off; a reply that has finished playing only closes its caption.
        if (parts.state.voicePhase().kind() == VoicePhase::Kind::speaking) {
            parts.turns.commitTurnUsage();
            parts.audio.flushPlayback(true, 0.9, false);
            parts.bargeIn.registerInterruption(true);
        } else if (const std::optional<quint64> epoch = parts.caption.activeEpoch();
                   epoch && parts.caption.playbackDrained()) {
            parts.caption.finalizeAssistantCaption(*epoch);
        }
        if (parts.turn.completedUserIntentEpoch() == parts.turn.epoch() && !parts.caption.hasActiveLine()) {
            parts.turns.flushTurnTranscripts();
            parts.state.endCaptionTurn();
        }
        parts.caption.markTranscriptUserBoundary();
        parts.turns.advanceUserIntentEpoch(false, true);
    });
    LocalSpeechTurns* localSpeech = &m_parts.localSpeech;
    QObject::connect(typed, &TypedCommands::typedWordsCommitted, localSpeech, [localSpeech](const QString& text) {
        localSpeech->recordFinalUserTurnForReferences(text);
        localSpeech->bindLocallyWitnessedInputTranscriptIfNeeded();
        localSpeech->validateProvisionalTerminalActions(text);
    });
    QObject::connect(typed, &TypedCommands::typedWordsShown, &m_parts.turns, &VoiceTurns::appendUserTranscript);
    QObject::connect(typed, &TypedCommands::typedWordsShown, localSpeech, [localSpeech](const QString& text) {
        localSpeech->retirePendingVoiceConfirmationIfNeeded();
        localSpeech->maybeStartDirectLocalAction(text);
    });
}

void VoiceSessionWiring::wireBargeIn() {
    VoiceBargeIn* bargeIn = &m_parts.bargeIn;
    AssistantSpeech* speech = &m_parts.speech;
    VoiceTurns* turns = &m_parts.turns;
    LocalSpeechTurns* localSpeech = &m_parts.localSpeech;
    // The caption closes before the speech marks itself cut off.
    QObject::connect(bargeIn, &VoiceBargeIn::assistantCutOff, &m_session, [parts = m_parts] {
        const bool hadCaption = parts.caption.hasActiveLine();
        parts.caption.interruptAssistantCaption();
        if (!hadCaption) {
            parts.turns.flushTurnTranscripts();
            parts.state.endCaptionTurn();
        }
        parts.speech.markInterrupted();
        parts.speech.scheduleInteractionDuckingRestore();
    });
    QObject::connect(bargeIn, &VoiceBargeIn::wordsCutIn, &m_session, [speech, turns] {
        speech->beginInteractionDucking();
        turns->commitTurnUsage();
        speech->cancelAudioStreamEnd();
    });
    // The transcript marks the user's boundary before the new turn opens.
    QObject::connect(bargeIn, &VoiceBargeIn::userTurnCutIn, &m_session, [turns, caption = &m_parts.caption] {
        caption->markTranscriptUserBoundary();
        turns->advanceUserIntentEpoch(false, true);
        turns->beginVoiceActionTrace(VoiceActionTraceSource::speech);
    });
    QObject::connect(bargeIn, &VoiceBargeIn::cutInWordsCommitted, localSpeech,
                     &LocalSpeechTurns::bindLocallyWitnessedInputTranscriptIfNeeded);
    QObject::connect(bargeIn, &VoiceBargeIn::cutInWordsShown, localSpeech, [localSpeech](const QString& words) {
        localSpeech->retirePendingVoiceConfirmationIfNeeded();
        localSpeech->maybeStartDirectLocalAction(words);
    });
    QObject::connect(bargeIn, &VoiceBargeIn::segmentAbandoned, localSpeech, &LocalSpeechTurns::retireSegment);
}

void VoiceSessionWiring::wireSpeech() {
    TurnRecovery* recovery = &m_parts.recovery;
    QObject::connect(&m_parts.speech, &AssistantSpeech::responseEvidenceArrived, recovery,
                     [recovery] { recovery->disarmTurnStallWatchdog(true); });
    QObject::connect(&m_parts.speech, &AssistantSpeech::replyAbandoned, recovery,
                     &TurnRecovery::finishStalledAssistantRequest);
}

void VoiceSessionWiring::wireCaptions() {
    LiveCaptions* captions = &m_parts.captions;
    TurnRecovery* recovery = &m_parts.recovery;
    QObject::connect(captions, &LiveCaptions::audioRouteRestarting, &m_session,
                     [bargeIn = &m_parts.bargeIn, speech = &m_parts.speech] {
                         bargeIn->cancelPendingBargeIn();
                         bargeIn->clearStreamingConfirmation();
                         speech->cancelPlaybackSettling();
                     });
    QObject::connect(captions, &LiveCaptions::liveAudioStartFailed, recovery,
                     [recovery](const QString& description) { recovery->attemptAudioStartRecovery(description, 0); });
    QObject::connect(captions, &LiveCaptions::liveAudioStartFinished, recovery,
                     &TurnRecovery::replayStalledTurnAfterSetupIfNeeded);
}

void VoiceSessionWiring::wireRecovery() {
    QObject::connect(&m_parts.recovery, &TurnRecovery::reconnectNeeded, &m_parts.live,
                     &LiveConnection::attemptReconnectAfterAudio);
    QObject::connect(&m_parts.recovery, &TurnRecovery::liveCaptureRecovered, &m_parts.captions,
                     &LiveCaptions::startLiveCaptions);
}

void VoiceSessionWiring::wireLive() {
    QObject::connect(&m_parts.live, &LiveConnection::connectionSetUp, &m_session,
                     [bargeIn = &m_parts.bargeIn, speech = &m_parts.speech] {
                         bargeIn->clearStreamingConfirmation();
                         speech->resetTurnState();
                     });
    QObject::connect(&m_parts.live, &LiveConnection::spokenConnectionSetUp, &m_parts.captions,
                     &LiveCaptions::startLiveAudio);
}

void VoiceSessionWiring::wireLocalSpeech() {
    // The receipts' language is decided before any local path acts.
    QObject::connect(&m_parts.localSpeech, &LocalSpeechTurns::requestWordsSettled, &m_session,
                     [language = &m_parts.receiptLanguage, direct = &m_parts.direct, transcriber = &m_parts.transcriber,
                      turn = &m_parts.turn](const QString& text) {
                         language->prepareReceiptLanguage(text);
                         // Words heard in doubt wait for the model's call, which the gate asks
                         // about where they decide the effect; a local path acts on sure words.
                         const auto first = turn->utteranceFirstSegment();
                         const auto last = turn->locallyWitnessedAuthoritySegment();
                         if (first && last && !transcriber->unsureWords(*first, *last).isEmpty()) {
                             qCInfo(lcVoiceWiring, "local paths skipped: words heard in doubt");
                             return;
                         }
                         direct->route(text);
                     });
}

void VoiceSessionWiring::wireTurns() {
    // The owned workflow moves its claim into the new turn before the local paths settle it; a new
    // turn ends the local paths of the last one, and a live application delivery goes on.
    QObject::connect(&m_parts.turns, &VoiceTurns::userIntentEpochAdvanced, &m_session,
                     [parts = m_parts](bool userTurn) {
                         parts.ownedComputerUse.userIntentAdvanced();
                         parts.typed.resetTypedConfirmationPresentation();
                         parts.recovery.forgetReplayForNewerTurn();
                         if (parts.tools.cancelAll()) parts.state.setActivityHint(QString());
                         parts.tools.directPaths().advanceTo(
                             parts.turn.epoch(), userTurn ? TurnOpening::userWords : TurnOpening::sameRequest);
                     });
}

void VoiceSessionWiring::wireAudio() {
    AudioPipeline* audio = &m_parts.audio;
    // The client is shared and thread-safe; the frame carries the bytes as captured.
    std::weak_ptr<GeminiLiveClient> client = m_parts.live.clientHandle();
    QObject::connect(audio, &AudioPipeline::capturedAudio, &m_parts.live, [client](const QByteArray& pcm) {
        if (const auto live = client.lock()) {
            const QJsonObject frame{
                {QStringLiteral("realtimeInput"),
                 QJsonObject{{QStringLiteral("audio"),
                              QJsonObject{{QStringLiteral("data"), QString::fromLatin1(wiringBase64(pcm))},
                                          {QStringLiteral("mimeType"), QStringLiteral("audio/pcm;rate=16000")}}}}}};
            live->sendJSON(frame, std::nullopt, nullptr, true);
        }
    });
    QObject::connect(audio, &AudioPipeline::playbackActiveChanged, &m_parts.speech,
                     &AssistantSpeech::playbackActivityChanged);
    QObject::connect(audio, &AudioPipeline::playbackProgressed, &m_parts.caption,
                     &AssistantCaption::handlePlaybackProgress);
    QObject::connect(audio, &AudioPipeline::playbackDrained, &m_parts.caption,
                     &AssistantCaption::handlePlaybackDrained);
    QObject::connect(audio, &AudioPipeline::rawAudioCaptured, &m_parts.transcriber,
                     [transcriber = &m_parts.transcriber](const QByteArray& pcm) {
                         SpeechCaptureBuffer buffer;
                         buffer.sampleRate = AudioPipeline::captureSampleRate;
                         buffer.channelCount = 1;
                         buffer.frameCount = pcm.size() / 2;
                         std::vector<std::int16_t> samples(static_cast<std::size_t>(buffer.frameCount));
                         std::memcpy(samples.data(), pcm.constData(), samples.size() * sizeof(std::int16_t));
                         buffer.int16Channels.push_back(std::move(samples));
                         transcriber->append(buffer);
                     });
    LiveCaptions* captions = &m_parts.captions;
    QObject::connect(audio, &AudioPipeline::configurationChanged, captions,
                     &LiveCaptions::scheduleAudioConfigurationRestart);
    QObject::connect(audio, &AudioPipeline::outputFailed, captions, [captions](const QString& reason) {
        qCWarning(lcVoiceWiring, "audio output liveness failed after startup: %s — rebuilding on fallback backend",
                  qUtf8Printable(reason));
        captions->scheduleAudioConfigurationRestart();
    });
    QObject::connect(audio, &AudioPipeline::speakerIsolationStateChanged, &m_parts.speech,
                     &AssistantSpeech::speakerIsolationChanged);
    QObject::connect(audio, &AudioPipeline::externalMediaQuarantineOpened, &m_parts.bargeIn,
                     &VoiceBargeIn::handleExternalMediaQuarantineOpened);
    QObject::connect(audio, &AudioPipeline::externalMediaSpeechEnded, &m_parts.bargeIn,
                     &VoiceBargeIn::handleExternalMediaSpeechEnded);
    QObject::connect(audio, &AudioPipeline::externalMediaQuarantineRetired, &m_parts.bargeIn,
                     &VoiceBargeIn::handleExternalMediaQuarantineRetired);
}

void VoiceSessionWiring::wireTranscriber() {
    // The recogniser calls back through plain functions: the session's pointer drops
    // a result that arrives once the session is gone.
    LocalSpeechTurns* localSpeech = &m_parts.localSpeech;
    m_parts.transcriber.onPartial = [self = QPointer<QObject>(&m_session), localSpeech](
                                        const QString& text, bool isFinal, std::int64_t segment) {
        if (self) localSpeech->handleLocalSpeechRecognition(text, isFinal, segment);
    };
    m_parts.transcriber.onUnavailable = [self = QPointer<QObject>(&m_session),
                                         localSpeech](LiveTranscriber::Unavailability reason) {
        if (self) localSpeech->handleRecognizerUnavailable(int(reason));
    };
}

}  // namespace qm
