// How other subsystems reach the session: vision frames, typed commands, the
// paired phone's route and audio, and the helpers the tool dispatch consults.
#include <QCoro/QCoroSignal>

#include "Core/AppShell/PermissionsManager.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "Voice/Audio/AudioPipeline.h"
#include "Voice/Session/VoiceSession.h"

namespace qm {

namespace {

QJsonObject entryRealtimeFrame(const char* kind, const QByteArray& bytes, const char* mimeType) {
    return QJsonObject{
        {QStringLiteral("realtimeInput"),
         QJsonObject{{QLatin1String(kind), QJsonObject{{QStringLiteral("data"), QString::fromLatin1(bytes.toBase64())},
                                                       {QStringLiteral("mimeType"), QLatin1String(mimeType)}}}}}};
}

}  // namespace

bool VoiceSession::sendVisionFrame(const QByteArray& jpeg, std::optional<qint64> connectionGeneration,
                                   const std::shared_ptr<EffectCancellationToken>& cancellationToken) {
    if (m_privacyPurgeInProgress || !m_isActive || (cancellationToken && cancellationToken->isCancelled()))
        return false;
    return m_client->sendJSON(entryRealtimeFrame("video", jpeg, "image/jpeg"), connectionGeneration, cancellationToken,
                              true);
}

void VoiceSession::receiveRemoteAudio(const QByteArray& pcm) {
    if (!m_remoteVoiceRoute || !m_isActive || m_isTextOnlySession) return;
    m_client->sendJSON(entryRealtimeFrame("audio", pcm, "audio/pcm;rate=16000"), std::nullopt, nullptr, true);
}

std::optional<QString> VoiceSession::activateRemote(RemoteVoiceRoute route) {
    if (m_privacyPurgeInProgress) return QStringLiteral("Quillmere is busy clearing data on your computer.");
    if (m_state.phase() != AppPhase::ready)
        return QStringLiteral("Finish setting up Quillmere on your computer first.");
    if (apiKey().trimmed().isEmpty())
        return QStringLiteral("Quillmere on your computer needs its Gemini key before it can talk.");
    if (m_services.permissions) {
        m_services.permissions->refresh();
        if (!m_services.permissions->isGranted(PermissionKind::microphone))
            return QStringLiteral(
                "Quillmere on your computer needs a working microphone (open it on the computer and check its sound "
                "input).");
    }
    if (m_isActive && m_isTextOnlySession) deactivate("activateRemote(route:)", __LINE__);
    clearRemoteVoiceRoute();
    m_remoteVoiceRoute = std::move(route);
    m_audio->setRemoteRoute(true);
    if (m_isActive) return std::nullopt;
    publishTextOnly(false);
    beginVoiceSession();
    return std::nullopt;
}

QCoro::Task<bool> VoiceSession::submitAssistantCommand(QString command,
                                                       std::optional<AppState::TypedCommandSubmissionLease> lease) {
    QPointer<VoiceSession> self(this);
    const QString text = command.trimmed();
    // The lease is the submission's identity: withdrawn or cleared, the command is not sent.
    const auto leaseIsCurrent = [&] {
        return !lease || (self && self->m_state.isCurrentTypedCommandSubmission(*lease));
    };
    if (text.isEmpty() || m_privacyPurgeInProgress || !leaseIsCurrent()) co_return false;
    if (m_typedActivationGate.pending) {
        postInfo(QStringLiteral("Assistant is connecting"),
                 QStringLiteral("Your first request is still opening the assistant. This draft was kept; send it when "
                                "the assistant is ready."));
        co_return false;
    }
    if (!m_isActive) {
        if (m_state.phase() == AppPhase::ready && !apiKey().trimmed().isEmpty()) {
            m_state.beginTypedHistoryCapture();
            publishTextOnly(true);
            m_typedActivationGate.pending = TypedAssistantActivationGate::Pending{text, m_sessionGeneration + 1};
            if (m_services.traces) {
                const QUuid trace = m_services.traces->begin(VoiceActionTraceSource::typed);
                m_pendingTypedStartupTraceID = trace;
                const QString metric = trace.toString(QUuid::WithoutBraces).toUpper();
                if (m_services.requestMetrics) {
                    m_services.requestMetrics->begin(metric, QStringLiteral("typed"), uptimeSeconds());
                    m_services.requestMetrics->markEndpoint(metric, uptimeSeconds());
                }
                m_services.traces->mark(trace, VoiceActionTraceStage::endpointCommitted);
            }
            beginVoiceSession();
            co_return true;
        }
        postInfo(QStringLiteral("Assistant setup needed"),
                 QStringLiteral("Add your Gemini API key in Settings to use the assistant, then send your request "
                                "again. Your draft was kept."));
        co_return false;
    }
    const qint64 generation = m_sessionGeneration;
    const auto stillWanted = [&] {
        return self && !self->m_lifetime.stop_requested() && self->m_isActive && !self->m_privacyPurgeInProgress &&
               self->m_sessionGeneration == generation && leaseIsCurrent();
    };
    // Each change that may free the conversation wakes this step for one check; nothing polls.
    while (!self->typedSubmissionMayProceed(generation)) {
        co_await qCoro(self.data(), &VoiceSession::typedSubmissionGateChanged);
        if (!stillWanted()) co_return false;
    }
    self->sendTypedCommand(text);
    co_return true;
}

void VoiceSession::finishIncompleteTypedResponse() {
    if (!m_isActive || !m_isTextOnlySession) return;
    disarmTurnStallWatchdog(true);
    m_pendingStalledTurnReplay.reset();
    finishStalledAssistantRequest(
        QStringLiteral("Response stopped before finishing"),
        QStringLiteral("The assistant stopped before finishing this response. Partial text was kept. Check any earlier "
                       "action results before retrying; your queued draft has not been sent."));
    deactivate("finishIncompleteTypedResponse()", __LINE__);
    setVoicePhase(VoicePhase::error(QStringLiteral("Response incomplete")));
}

std::optional<QString> VoiceSession::finalAuthorityText(quint64 epoch, const QString& fallback) const {
    if (m_turn.provisionalFinalAuthorityEpoch == epoch && !m_turn.provisionalFinalAuthorityText.isEmpty())
        return m_turn.provisionalFinalAuthorityText;
    if (m_turn.locallyWitnessedAuthorityEpoch == epoch && m_turn.latestUserIntentIsFinal &&
        !m_turn.finalUserAuthorityText.trimmed().isEmpty())
        return m_turn.finalUserAuthorityText;
    if (!fallback.trimmed().isEmpty()) return fallback;
    return std::nullopt;
}

std::optional<QString> VoiceSession::providerTextUnlessEchoSuspect(const std::optional<QString>& resolvedFinalAuthority,
                                                                   bool excludedByGate, bool excludedByCaller,
                                                                   const QString& providerText, quint64 epoch) const {
    if (resolvedFinalAuthority || excludedByGate || excludedByCaller || providerText.isEmpty()) return std::nullopt;
    if (m_turn.providerEchoSuspectEpoch == epoch) return std::nullopt;
    return providerText;
}

}  // namespace qm
