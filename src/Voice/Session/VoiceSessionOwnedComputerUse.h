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
    bool sendPlannerText(const QString& text) override;
    void setPendingModelTranscript(const QString& text) override;
    QString failTypedTurn(const QString& message) override;
    void terminateTypedTurn() override;
    void forgetLiveResumption() override;
    void setVoicePhase(const VoicePhase& phase) override;
    void armTurnStallWatchdog() override;
    void disarmTurnStallWatchdog() override;
    void attemptReconnectAfterAudio(const QString& reason) override;
    void flushTurnTranscripts() override;
    ComputerUseStepCounter& computerUseSteps() override;

private:
    VoiceSession& m_session;
};

}  // namespace qm
