#include "Voice/Session/VoiceSessionAppDelivery.h"

#include "Voice/Dispatch/VoiceToolCalls.h"
#include "Voice/Session/ComputerUsePrewarm.h"

namespace qm {

std::optional<qint64> VoiceSession::AppDeliveryAdapter::lastExternalApplicationPID() const {
    return m_session.m_prewarm ? m_session.m_prewarm->lastExternalApplicationPID() : std::nullopt;
}

void VoiceSession::AppDeliveryAdapter::publishLocalActionReceipt(const QString& title, const QString& message,
                                                                 const std::optional<QString>& spokenText, bool speak) {
    m_session.publishLocalActionReceipt(title, message, spokenText, speak);
}

std::optional<std::pair<quint64, QString>> VoiceSession::AppDeliveryAdapter::untrustedObservationOnlyApp() const {
    return m_session.m_tools ? m_session.m_tools->untrustedObservationOnlyApp() : std::nullopt;
}

}  // namespace qm
