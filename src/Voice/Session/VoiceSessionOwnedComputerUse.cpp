#include "Voice/Session/VoiceSessionOwnedComputerUse.h"

#include "Core/AppShell/AppState.h"
#include "Voice/Live/GeminiLiveClient.h"
#include "Voice/Session/LiveConnection.h"
#include "Voice/Session/TurnRecovery.h"
#include "Voice/Session/TypedAssistantTurnPresenter.h"
#include "Voice/Session/TypedCommands.h"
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

// Straight to the connection: the typed-command road would record the text as the user's.
bool VoiceSession::OwnedComputerUseAdapter::sendPlannerText(const QString& text) {
    return m_session.client().sendUserText(text);
}

void VoiceSession::OwnedComputerUseAdapter::setPendingModelTranscript(const QString& text) {
    m_session.m_turns->setPendingModelTranscript(text);
}

QString VoiceSession::OwnedComputerUseAdapter::failTypedTurn(const QString& message) {
    TypedAssistantTurnPresenter& presenter = m_session.m_typed->typedTurnPresenter();
    presenter.fail(message);
    return presenter.assistantText();
}

void VoiceSession::OwnedComputerUseAdapter::terminateTypedTurn() {
    TypedAssistantTurnPresenter& presenter = m_session.m_typed->typedTurnPresenter();
    presenter.locallyTerminated = true;
    presenter.cancel();
    m_session.m_state.endCaptionTurn();
}

void VoiceSession::OwnedComputerUseAdapter::forgetLiveResumption() { m_session.client().clearSessionResumption(); }

void VoiceSession::OwnedComputerUseAdapter::setVoicePhase(const VoicePhase& phase) { m_session.setVoicePhase(phase); }

void VoiceSession::OwnedComputerUseAdapter::armTurnStallWatchdog() { m_session.m_recovery->armTurnStallWatchdog(); }

void VoiceSession::OwnedComputerUseAdapter::disarmTurnStallWatchdog() {
    m_session.m_recovery->forgetPendingReplay();
    m_session.m_recovery->disarmTurnStallWatchdog(true);
}

void VoiceSession::OwnedComputerUseAdapter::attemptReconnectAfterAudio(const QString& reason) {
    m_session.m_live->attemptReconnectAfterAudio(reason);
}

void VoiceSession::OwnedComputerUseAdapter::flushTurnTranscripts() { m_session.flushTurnTranscripts(); }

ComputerUseStepCounter& VoiceSession::OwnedComputerUseAdapter::computerUseSteps() {
    return m_session.m_tools->computerUseSteps();
}

}  // namespace qm
