#include "Voice/Session/WakeActivation.h"

#include <QCoro/QCoroSignal>
#include <QRegularExpression>

#include "Core/AppShell/PermissionsManager.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Foundation/Runtime/Logging.h"
#include "Platform/UserDefaults.h"
#include "Voice/Audio/AudioPipeline.h"
#include "Voice/Live/LocalReceiptSpeechRenderer.h"
#include "Voice/Session/VoiceSession.h"
#include "Voice/Session/VoiceSessionTasks.h"
#include "Voice/Speech/LiveTranscriber.h"
#include "Voice/Speech/SpeechStartupCoordinator.h"
#include "Voice/Speech/WakeWordListener.h"

QM_LOGGING_CATEGORY(lcWakeActivation, "voice")

namespace qm {

namespace {

constexpr char kSessionPendingConversationKey[] = "pendingToolConversationID";

}  // namespace

WakeActivation::WakeActivation(VoiceSession& session)
    : m_session(session), m_state(session.m_state), m_services(session.m_services) {}

void WakeActivation::publishWakeStatus(const QString& status) {
    if (m_wakeActivationStatus == status) return;
    m_wakeActivationStatus = status;
    Q_EMIT m_session.wakeActivationStatusChanged();
}

void WakeActivation::setWakeActivationEnabled(bool enabled) {
    WakeWordListener* listener = m_services.wakeListener.get();
    if (listener) listener->stop();
    if (!enabled) {
        publishWakeStatus(QStringLiteral("Off"));
        return;
    }
    publishWakeStatus(m_session.m_isActive ? QStringLiteral("Paused while the assistant is active")
                                           : QStringLiteral("Waiting for assistant setup"));
    if (m_session.m_isActive || m_session.m_privacyPurgeInProgress || m_session.m_shutDown ||
        m_state.phase() != AppPhase::ready || !listener)
        return;
    publishWakeStatus(QStringLiteral("Starting local listening"));
    QPointer<WakeActivation> self(this);
    listener->onReady = [self] {
        if (self) self->publishWakeStatus(QStringLiteral("Listening locally for Hey Quillmere"));
    };
    listener->onRecovering = [self] {
        if (self) self->publishWakeStatus(QStringLiteral("Restarting local Speech recognition"));
    };
    listener->onWake = [self] {
        if (self) self->m_session.activate();
    };
    listener->onUnavailable = [self] {
        if (!self) return;
        self->publishWakeStatus(QStringLiteral("Unavailable — local microphone or Speech stopped"));
        self->m_session.postInfo(
            QStringLiteral("Wake listening unavailable"),
            QStringLiteral("Check Microphone and Speech Recognition permissions, then use Retry local "
                           "listening. The shortcut and typed assistant remain available."));
    };
    listener->start(m_services.settings ? m_services.settings->preferredRecognitionLocaleIdentifier() : QString());
}

}  // namespace qm
