#include "Voice/Session/LiveCaptions.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QJsonArray>
#include <QRegularExpression>

#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/WorldStateStore.h"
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
#include "Voice/Session/VoiceSessionTasks.h"
#include "Voice/Session/VoiceSystemPrompt.h"
#include "Voice/Speech/LiveTranscriber.h"
#include "Voice/Speech/SpeechStartupCoordinator.h"
#include "Voice/Speech/WakeWordListener.h"

QM_LOGGING_CATEGORY(lcLiveCaptions, "voice")

namespace qm {

LiveCaptions::LiveCaptions(Host& host, Clock& clock, VoiceSessionServices& services, Parts parts)
    : m_host(host),
      m_parts(parts),
      m_clock(clock),
      m_services(services),
      m_captionStartup(std::make_unique<SpeechStartupCoordinator>()) {}

LiveCaptions::~LiveCaptions() = default;

void LiveCaptions::cancelStartup() { m_captionStartup->cancel(); }

void LiveCaptions::refreshRecognitionConfiguration() {
    m_captionStartup->cancel();
    m_host.transcriber().stop();
    m_host.publishUsingLocalCaptions(false);
    if (m_host.isActive() && !m_host.isTextOnlySession() && m_host.canStartSessionCapture()) startLiveCaptions();
}

void LiveCaptions::startLiveCaptions() {
    QPointer<LiveCaptions> self(this);
    const qint64 generation = m_host.sessionGeneration();
    auto authorize = m_services.authorizeSpeech
                         ? m_services.authorizeSpeech
                         : SpeechStartupCoordinator::Authorize(&LiveTranscriber::requestAuthorization);
    m_captionStartup->start(
        authorize,
        [self, generation] {
            return self && self->m_host.canStartSessionCapture() && self->m_host.sessionGeneration() == generation;
        },
        [self, generation](bool authorized) {
            if (!self || !self->m_host.canStartSessionCapture() || self->m_host.sessionGeneration() != generation)
                return;
            bool running = false;
            if (authorized) {
                running = self->m_host.transcriber().start(
                    self->m_services.settings ? self->m_services.settings->preferredRecognitionLocaleIdentifier()
                                              : QString());
            }
            self->m_host.publishUsingLocalCaptions(running);
            if (!running)
                Q_EMIT self->infoToShow(
                    QStringLiteral("Spoken interruption unavailable"),
                    QStringLiteral("Use the microphone button or shortcut to interrupt. Check Speech "
                                   "Recognition and the recognition language in Settings."));
        });
}

void LiveCaptions::scheduleAudioConfigurationRestart() {
    if (!m_host.canStartSessionCapture()) return;
    const qint64 generation = m_host.sessionGeneration();
    const std::stop_token stop = m_audioConfigurationRestartTask.start();
    VoiceSessionTasks::runAfter(m_clock, std::chrono::milliseconds(800), stop, [self = QPointer(this), generation] {
        if (!self || !self->m_host.canStartSessionCapture() || self->m_host.sessionGeneration() != generation) return;
        Q_EMIT self->audioRouteRestarting();
        const bool preserve = self->m_parts.speech.serverAssistantTurnActive() &&
                              !self->m_parts.speech.wasInterrupted() &&
                              self->m_host.voicePhase().kind() == VoicePhase::Kind::speaking;
        if (self->m_parts.caption.hasActiveLine()) self->m_parts.caption.interruptAssistantCaption();
        if (!preserve) self->m_parts.caption.forgetRecentModelSpeech();
        const auto started = self->m_host.audio().start(preserve);
        if (!started) {
            Q_EMIT self->errorToShow(QStringLiteral("Audio route problem"), describe(started.error()));
            Q_EMIT self->deactivationNeeded("scheduleAudioConfigurationRestart()", __LINE__);
            return;
        }
        if (!self->m_host.voicePhase().isError())
            self->m_host.setVoicePhase(preserve ? VoicePhase::speaking() : VoicePhase::listening());
        if (self->m_host.usingLocalCaptions()) self->m_host.transcriber().restartSegment();
    });
}

void LiveCaptions::startLiveAudio() {
    const auto started = m_host.audio().start(false);
    if (!started) {
        qCWarning(lcLiveCaptions, "audio start failed on setupComplete: %s — attempting recovery",
                  qUtf8Printable(describe(started.error())));
        Q_EMIT liveAudioStartFailed(describe(started.error()));
        Q_EMIT liveAudioStartFinished();
        return;
    }
    m_host.setVoicePhase(VoicePhase::listening());
    if (m_host.canStartSessionCapture()) startLiveCaptions();
    Q_EMIT liveAudioStartFinished();
}

}  // namespace qm
