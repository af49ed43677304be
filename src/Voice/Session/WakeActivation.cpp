#include "Voice/Session/WakeActivation.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QRegularExpression>

#include "Core/AppShell/PermissionsManager.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Foundation/Runtime/Logging.h"
#include "Platform/UserDefaults.h"
#include "Voice/Audio/AudioPipeline.h"
#include "Voice/Live/LocalReceiptSpeechRenderer.h"
#include "Voice/Session/VoiceSessionTasks.h"
#include "Voice/Speech/LiveTranscriber.h"
#include "Voice/Speech/SpeechStartupCoordinator.h"
#include "Voice/Speech/WakeWordListener.h"

QM_LOGGING_CATEGORY(lcWakeActivation, "voice")

namespace qm {

WakeActivation::WakeActivation(Host& host, AppState& state, VoiceSessionServices& services)
    : m_host(host), m_state(state), m_services(services) {}

void WakeActivation::publishWakeStatus(const QString& status) {
    if (m_wakeActivationStatus == status) return;
    m_wakeActivationStatus = status;
    m_host.wakeStatusChanged();
}

void WakeActivation::setWakeActivationEnabled(bool enabled) {
    WakeWordListener* listener = m_services.wakeListener.get();
    if (listener) listener->stop();
    if (!enabled) {
        publishWakeStatus(QStringLiteral("Off"));
        return;
    }
    publishWakeStatus(m_host.isActive() ? QStringLiteral("Paused while the assistant is active")
                                        : QStringLiteral("Waiting for assistant setup"));
    if (m_host.isActive() || m_host.holdsMicrophoneClosed() || m_state.phase() != AppPhase::ready || !listener) return;
    publishWakeStatus(QStringLiteral("Starting local listening"));
    QPointer<WakeActivation> self(this);
    listener->onReady = [self] {
        if (self) self->publishWakeStatus(QStringLiteral("Listening locally for Hey Quillmere"));
    };
    listener->onRecovering = [self] {
        if (self) self->publishWakeStatus(QStringLiteral("Restarting local Speech recognition"));
    };
    listener->onWake = [self] {
        if (self) self->m_host.activate();
    };
    listener->onUnavailable = [self] {
        if (!self) return;
        self->publishWakeStatus(QStringLiteral("Unavailable — local microphone or Speech stopped"));
        Q_EMIT self->infoToShow(
            QStringLiteral("Wake listening unavailable"),
            QStringLiteral("Check Microphone and Speech Recognition permissions, then use Retry local "
                           "listening. The shortcut and typed assistant remain available."));
    };
    listener->start(m_services.settings ? m_services.settings->preferredRecognitionLocaleIdentifier() : QString());
}

}  // namespace qm
