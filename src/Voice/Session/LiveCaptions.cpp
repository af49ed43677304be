#include "Voice/Session/LiveCaptions.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QJsonArray>
#include <QRegularExpression>

#include "Canvas/AppShell/WorldStateStore.h"
#include "Canvas/Store/CanvasStore.h"
#include "Core/AppShell/PermissionsManager.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Core/Execution/EffectCancellationToken.h"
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
#include "Voice/Session/AssistantCaption.h"
#include "Voice/Session/AssistantSpeech.h"
#include "Voice/Session/TurnRecovery.h"
#include "Voice/Session/VoiceBargeIn.h"
#include "Voice/Session/VoiceSession.h"
#include "Voice/Session/VoiceSessionTasks.h"
#include "Voice/Session/VoiceSystemPrompt.h"
#include "Voice/Session/WakeActivation.h"
#include "Voice/Speech/LiveTranscriber.h"
#include "Voice/Speech/SpeechStartupCoordinator.h"
#include "Voice/Speech/WakeWordListener.h"

QM_LOGGING_CATEGORY(lcLiveCaptions, "voice")

namespace qm {

LiveCaptions::LiveCaptions(VoiceSession& session)
    : m_session(session), m_clock(session.m_clock), m_services(session.m_services) {}

void LiveCaptions::refreshRecognitionConfiguration() {
    m_captionStartup->cancel();
    m_session.m_transcriber->stop();
    m_session.publishUsingLocalCaptions(false);
    if (m_session.m_isActive && !m_session.m_isTextOnlySession && m_session.canStartSessionCapture())
        startLiveCaptions();
    if (!m_session.m_isActive && m_services.settings)
        m_session.m_wake->setWakeActivationEnabled(m_services.settings->wakeActivationEnabled());
}

void LiveCaptions::startLiveCaptions() {
    QPointer<LiveCaptions> self(this);
    const qint64 generation = m_session.m_sessionGeneration;
    auto authorize = m_services.authorizeSpeech
                         ? m_services.authorizeSpeech
                         : SpeechStartupCoordinator::Authorize(&LiveTranscriber::requestAuthorization);
    m_captionStartup->start(
        authorize,
        [self, generation] {
            return self && self->m_session.canStartSessionCapture() &&
                   self->m_session.m_sessionGeneration == generation;
        },
        [self, generation](bool authorized) {
            if (!self || !self->m_session.canStartSessionCapture() || self->m_session.m_sessionGeneration != generation)
                return;
            bool running = false;
            if (authorized) {
                running = self->m_session.m_transcriber->start(
                    self->m_services.settings ? self->m_services.settings->preferredRecognitionLocaleIdentifier()
                                              : QString());
            }
            self->m_session.publishUsingLocalCaptions(running);
            if (!running)
                self->m_session.postInfo(
                    QStringLiteral("Spoken interruption unavailable"),
                    QStringLiteral("Use the microphone button or shortcut to interrupt. Check Speech "
                                   "Recognition and the recognition language in Settings."));
        });
}

void LiveCaptions::scheduleAudioConfigurationRestart() {
    if (!m_session.canStartSessionCapture()) return;
    const qint64 generation = m_session.m_sessionGeneration;
    const std::stop_token stop = m_audioConfigurationRestartTask.start();
    VoiceSessionTasks::runAfter(m_clock, std::chrono::milliseconds(800), stop, [self = QPointer(this), generation] {
        if (!self || !self->m_session.canStartSessionCapture() || self->m_session.m_sessionGeneration != generation)
            return;
        self->m_session.m_bargeIn->cancelPendingBargeIn();
        self->m_session.m_bargeIn->m_streamingConfirmedBargeIn = false;
        self->m_session.m_speech->m_speakingSettleTask.cancel();
        self->m_session.m_speech->m_audioStreamEndTask.cancel();
        const bool preserve = self->m_session.m_speech->m_serverAssistantTurnActive &&
                              !self->m_session.m_speech->m_wasInterrupted &&
                              self->m_session.voicePhase().kind() == VoicePhase::Kind::speaking;
        if (self->m_session.m_caption->m_activeAssistantCaptionEpoch)
            self->m_session.m_caption->interruptAssistantCaption();
        if (!preserve) self->m_session.m_caption->m_recentModelSpeech.clear();
        const auto started = self->m_session.m_audio->start(preserve);
        if (!started) {
            self->m_session.postError(QStringLiteral("Audio route problem"), describe(started.error()));
            self->m_session.deactivate("scheduleAudioConfigurationRestart()", __LINE__);
            return;
        }
        if (!self->m_session.voicePhase().isError())
            self->m_session.setVoicePhase(preserve ? VoicePhase::speaking() : VoicePhase::listening());
        if (self->m_session.m_usingLocalCaptions) self->m_session.m_transcriber->restartSegment();
    });
}

void LiveCaptions::startLiveAudio() {
    const auto started = m_session.m_audio->start(false);
    if (!started) {
        qCWarning(lcLiveCaptions).noquote()
            << QStringLiteral("audio start failed on setupComplete: %1 — attempting recovery")
                   .arg(describe(started.error()));
        m_session.m_recovery->attemptAudioStartRecovery(describe(started.error()), 0);
        m_session.m_recovery->replayStalledTurnAfterSetupIfNeeded();
        return;
    }
    m_session.setVoicePhase(VoicePhase::listening());
    if (m_session.canStartSessionCapture()) startLiveCaptions();
    m_session.m_recovery->replayStalledTurnAfterSetupIfNeeded();
}

}  // namespace qm
