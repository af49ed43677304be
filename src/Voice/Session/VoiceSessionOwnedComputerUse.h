#pragma once

#include "Voice/Direct/OwnedComputerUse.h"
#include "Voice/Session/VoiceSession.h"

namespace qm {

// The session as its owned computer-use workflow reaches it.
class VoiceSession::OwnedComputerUseAdapter final : public OwnedComputerUseSession {
public:
    explicit OwnedComputerUseAdapter(VoiceSession& session) : m_session(session) {}

    GeminiLiveClient& liveClient() const override;
    ComputerUseDriver* computerUseDriver() const override;
    void publishLocalActionReceipt(const QString& title, const QString& message,
                                   const std::optional<QString>& spokenText, bool speak) override;
    void finishRequestMetric(RequestMetricOutcome outcome) override;

private:
    VoiceSession& m_session;
};

}  // namespace qm
