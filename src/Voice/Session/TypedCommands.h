#pragma once

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUuid>

#include "Core/AppShell/AppState.h"
#include "Core/Stores/RequestMetricSample.h"
#include "Voice/Session/TypedAssistantTurnPresenter.h"
#include "Voice/Session/VoiceSessionRecords.h"
#include "Voice/Session/VoiceSessionServices.h"

namespace qm {

class VoiceSession;

// Commands typed to the assistant: opening a text-only session for the first, waiting for the
// conversation to be free for the next (woken by changes, never polling), and the typed
// reply and confirmation shown for them. Main thread only; owned by the session.
class TypedCommands : public QObject {
public:
    explicit TypedCommands(VoiceSession& session);

    QCoro::Task<bool> submitAssistantCommand(QString text, std::optional<AppState::TypedCommandSubmissionLease> lease);
    void sendTypedCommand(const QString& text);
    void finishIncompleteTypedResponse();
    bool typedSubmissionBusy(qint64 generation);
    // Whether a waiting typed command may be sent now; when not, the waiter is woken at the next change.
    bool typedSubmissionMayProceed(qint64 generation);
    void notifyTypedSubmissionGate();
    void wakeTypedSubmissionWhenContinuationLapses();
    TypedAssistantTurnPresenter& typedTurnPresenter();
    void resetTypedConfirmationPresentation();
    // A tool result: the typed conversation shows it and a question in it holds the next command back.
    void recordToolResult(const QJsonObject& result, quint64 epoch, qint64 generation);
    // Shows a request that will not be answered as failed; returns the assistant's text it leaves.
    QString failTypedTurn(const QString& message);
    // The command that opened a typed session, waiting for the connection.
    bool hasPendingActivation() const { return m_typedActivationGate.pending.has_value(); }
    // Sends the waiting command once the connection is up; false when none waits for this session.
    bool sendPendingActivationCommand();
    void failPendingActivation(qint64 generation, const QString& description);
    void finishPendingTypedStartup(RequestMetricOutcome outcome);

private:
    friend class VoiceSession;
    friend class VoiceTurns;

    VoiceSession& m_session;
    Clock& m_clock;
    AppState& m_state;
    VoiceSessionServices& m_services;
    std::unique_ptr<TypedAssistantTurnPresenter> m_typedTurnPresenter;
    TypedAssistantActivationGate m_typedActivationGate;
    std::optional<QUuid> m_pendingTypedStartupTraceID;
    TypedSubmissionTurnBoundary m_typedSubmissionBoundary;
    TypedConfirmationPresentationState m_typedConfirmationPresentation;
    std::optional<TypedConfirmationPresentation> m_pendingTypedConfirmation;
    bool m_typedSubmissionGateNotifyQueued = false;
    VoiceTaskSlot m_typedSubmissionWakeTask;
};

}  // namespace qm
