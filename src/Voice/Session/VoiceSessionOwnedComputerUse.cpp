#include "Voice/Session/VoiceSessionOwnedComputerUse.h"

#include "Voice/Session/VoiceTurns.h"

namespace qm {

GeminiLiveClient& VoiceSession::OwnedComputerUseAdapter::liveClient() const { return m_session.client(); }

ComputerUseDriver* VoiceSession::OwnedComputerUseAdapter::computerUseDriver() const {
    return m_session.m_services.computerUse ? m_session.m_services.computerUse() : nullptr;
}

void VoiceSession::OwnedComputerUseAdapter::publishLocalActionReceipt(const QString& title, const QString& message,
                                                                      const std::optional<QString>& spokenText,
                                                                      bool speak) {
    m_session.publishLocalActionReceipt(title, message, spokenText, speak);
}

void VoiceSession::OwnedComputerUseAdapter::finishRequestMetric(RequestMetricOutcome outcome) {
    m_session.m_turns->finishRequestMetric(outcome);
}

}  // namespace qm
