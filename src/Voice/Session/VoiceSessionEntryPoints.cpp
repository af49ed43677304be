// How other subsystems reach the session: vision frames, typed commands, the
// paired phone's route and audio, and the helpers the tool dispatch consults.
#include <QCoro/QCoroSignal>

#include "Core/Execution/EffectCancellationToken.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "Voice/Audio/AudioPipeline.h"
#include "Voice/Session/LiveConnection.h"
#include "Voice/Session/RemoteVoiceRelay.h"
#include "Voice/Session/VoiceSession.h"
#include "Voice/Session/VoiceStartChecks.h"

namespace qm {

namespace {

QJsonObject entryRealtimeFrame(const char* kind, const QByteArray& bytes, const char* mimeType) {
    return QJsonObject{
        {QStringLiteral("realtimeInput"),
         QJsonObject{{QLatin1String(kind), QJsonObject{{QStringLiteral("data"), QString::fromLatin1(bytes.toBase64())},
                                                       {QStringLiteral("mimeType"), QLatin1String(mimeType)}}}}}};
}

}  // namespace

bool VoiceSession::sendVisionFrame(const QByteArray& jpeg,
                                   const std::shared_ptr<EffectCancellationToken>& cancellationToken) {
    if (m_privacyPurgeInProgress || !m_isActive || (cancellationToken && cancellationToken->isCancelled()))
        return false;
    const std::optional<qint64> connectionGeneration =
        cancellationToken ? cancellationToken->connectionGeneration() : std::nullopt;
    return m_live->client().sendJSON(entryRealtimeFrame("video", jpeg, "image/jpeg"), connectionGeneration,
                                     cancellationToken, true);
}

void VoiceSession::receiveRemoteAudio(const QByteArray& pcm) {
    if (!m_remote->isOpen() || !m_isActive || m_isTextOnlySession) return;
    m_live->client().sendJSON(entryRealtimeFrame("audio", pcm, "audio/pcm;rate=16000"), std::nullopt, nullptr, true);
}

std::optional<QString> VoiceSession::activateRemote(RemoteVoiceRoute route) {
    if (auto refusal = m_startChecks->remoteStartRefusal(m_privacyPurgeInProgress)) return refusal;
    if (m_isActive && m_isTextOnlySession) deactivate("activateRemote(route:)", __LINE__);
    clearRemoteVoiceRoute();
    m_remote->open(std::move(route));
    if (m_isActive) return std::nullopt;
    publishTextOnly(false);
    beginVoiceSession();
    return std::nullopt;
}

void VoiceSession::endRemoteVoice() {
    if (!m_remote->isOpen()) return;
    if (m_isActive) deactivate("endRemoteVoice()", __LINE__);
    // Deactivating normally clears it already; the route ends either way.
    if (m_remote->isOpen()) clearRemoteVoiceRoute();
}

std::optional<QString> VoiceSession::finalAuthorityText(quint64 epoch, const QString& fallback) const {
    if (m_turn.provisionalFinalAuthorityEpoch() == epoch && !m_turn.provisionalFinalAuthorityText().isEmpty())
        return m_turn.provisionalFinalAuthorityText();
    if (m_turn.locallyWitnessedAuthorityEpoch() == epoch && m_turn.latestUserIntentIsFinal() &&
        !m_turn.finalUserAuthorityText().trimmed().isEmpty())
        return m_turn.finalUserAuthorityText();
    if (!fallback.trimmed().isEmpty()) return fallback;
    return std::nullopt;
}

std::optional<QString> VoiceSession::providerTextUnlessEchoSuspect(const std::optional<QString>& resolvedFinalAuthority,
                                                                   bool excludedByGate, bool excludedByCaller,
                                                                   const QString& providerText, quint64 epoch) const {
    if (resolvedFinalAuthority || excludedByGate || excludedByCaller || providerText.isEmpty()) return std::nullopt;
    if (m_turn.providerEchoSuspectEpoch() == epoch) return std::nullopt;
    return providerText;
}

}  // namespace qm
