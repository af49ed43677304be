#pragma once

#include <optional>

#include <QString>

#include "Core/Stores/RequestMetricSample.h"

namespace qm {

class GeminiLiveClient;
class ComputerUseDriver;
class ComputerUseStepCounter;
class VoicePhase;

// What the owned computer-use workflow needs of the voice session beyond what every local
// fast path needs (`DirectActionHost`): the Live connection, the turn's stall watchdog and
// request metric, the receipts and the ways to end the session. Main thread only.
class OwnedComputerUseSession {
public:
    virtual GeminiLiveClient& liveClient() const = 0;
    virtual ComputerUseDriver* computerUseDriver() const = 0;
    // Shows, speaks or toasts one local receipt of the turn.
    virtual void publishLocalActionReceipt(const QString& title, const QString& message,
                                           const std::optional<QString>& spokenText, bool speak) = 0;
    virtual void finishRequestMetric(RequestMetricOutcome outcome) = 0;
    // A planner turn for the model: a text turn that is never recorded as the user's words.
    virtual bool sendPlannerText(const QString& text) = 0;
    virtual void setPendingModelTranscript(const QString& text) = 0;
    // Fails the typed turn with `message`; answers the assistant text it now shows.
    virtual QString failTypedTurn(const QString& message) = 0;
    // The typed turn ends here: marked locally terminated, cancelled, its caption turn ended.
    virtual void terminateTypedTurn() = 0;
    // The next connection starts a fresh conversation.
    virtual void forgetLiveResumption() = 0;
    virtual void setVoicePhase(const VoicePhase& phase) = 0;
    virtual void armTurnStallWatchdog() = 0;
    // Disarms the watchdog and forgets the stalled turn kept for a replay.
    virtual void disarmTurnStallWatchdog() = 0;
    virtual void attemptReconnectAfterAudio(const QString& reason) = 0;
    virtual void flushTurnTranscripts() = 0;
    // The step number shown to the user, shared with the model's computer-use calls.
    virtual ComputerUseStepCounter& computerUseSteps() = 0;

protected:
    ~OwnedComputerUseSession() = default;
};

}  // namespace qm
