#pragma once

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include "Core/AppShell/AppState.h"
#include "Core/AppShell/VoicePhase.h"
#include "Core/Stores/RequestMetricSample.h"
#include "Voice/Session/TypedAssistantTurnPresenter.h"
#include "Voice/Session/VoiceSessionFacts.h"
#include "Voice/Session/VoiceSessionRecords.h"
#include "Voice/Session/VoiceSessionServices.h"

namespace qm {

enum class VoiceActionTraceSource;
class LiveConnection;
class TurnRecovery;
class VoiceUserCaptionPresenter;
class VoiceTurn;

// Commands typed to the assistant: opening a text-only session for the first, waiting for the
// conversation to be free for the next (woken by changes, never polling), and the typed
// reply and confirmation shown for them. A command goes out through the connection, watched
// by recovery; the rest of the session learns of the typed turn through the signals below,
// which it wires in order. Main thread only; owned by the session.
class TypedCommands : public QObject {
    Q_OBJECT
public:
    // What typed commands need from the session that owns them.
    class Host : public VoiceSessionFacts {
    public:
        virtual QString apiKey() const = 0;
        virtual void beginVoiceSession() = 0;
        virtual void publishTextOnly(bool textOnly) = 0;
        virtual void setVoicePhase(const VoicePhase& phase) = 0;
        virtual VoiceUserCaptionPresenter& userCaptionPresenter() = 0;
        virtual VoiceTurn& turn() = 0;
        virtual std::stop_token lifetime() const = 0;
        virtual const QString& toolConversationID() const = 0;
        // The server's reply to the last request is still coming.
        virtual bool assistantTurnOpen() const = 0;
        // The model still owes the answer to a tool result it was given.
        virtual bool providerToolContinuationPending() const = 0;
        virtual void beginVoiceActionTrace(VoiceActionTraceSource source) = 0;
        // As beginVoiceActionTrace, for the trace and metric `id` already begun.
        virtual void continueVoiceActionTrace(const QUuid& id) = 0;
        virtual void flushTurnTranscripts() = 0;

    protected:
        ~Host() = default;
    };
    // What a typed command goes out through: the connection that sends it and the recovery
    // that watches the request until the assistant answers.
    struct Parts {
        LiveConnection& live;
        TurnRecovery& recovery;
    };

    TypedCommands(Host& host, Clock& clock, AppState& state, VoiceSessionServices& services, Parts parts);

    QCoro::Task<bool> submitAssistantCommand(QString text, std::optional<AppState::TypedCommandSubmissionLease> lease);
    // `held`: the log entry begun when the request was submitted and held back.
    void sendTypedCommand(const QString& text, std::optional<QUuid> held = std::nullopt);
    void finishIncompleteTypedResponse();
    bool typedSubmissionBusy(qint64 generation);
    // Whether a waiting typed command may be sent now; when not, the waiter is woken at the next change.
    bool typedSubmissionMayProceed(qint64 generation);
    void notifyTypedSubmissionGate();
    TypedAssistantTurnPresenter& typedTurnPresenter();
    void resetTypedConfirmationPresentation();
    // The pill showed the confirmation question `id`: the question now counts as asked.
    void armVisibleTypedConfirmation(const QUuid& id);
    // A tool result: the typed conversation shows it and a question in it holds the next command back.
    void recordToolResult(const QJsonObject& result, quint64 epoch, qint64 generation, bool countsForRequest);
    // Shows a request that will not be answered as failed; returns the assistant's text it leaves.
    QString failTypedTurn(const QString& message);
    // The command that opened a typed session, waiting for the connection.
    bool hasPendingActivation() const { return m_typedActivationGate.pending.has_value(); }
    // Sends the waiting command once the connection is up; false when none waits for this session.
    bool sendPendingActivationCommand();
    void failPendingActivation(qint64 generation, const QString& description);
    void finishPendingTypedStartup(RequestMetricOutcome outcome);
    // The session ends: typed requests still held back are logged as cancelled.
    void finishHeldTypedRequests();
    const std::optional<TypedConfirmationPresentation>& pendingConfirmation() const {
        return m_pendingTypedConfirmation;
    }
    void clearPendingActivation() { m_typedActivationGate = {}; }
    void cancelTypedTurn();
    // A typed request's metric settles its tool feedback: a verified goal counts as completed.
    void settleToolFeedback(RequestMetricOutcome outcome);

    // A typed command still waiting learns that the session is going.
    void wakeWaitingCommand() { Q_EMIT submissionGateChanged(); }

Q_SIGNALS:
    // Typed words open a new user turn, in this order: the assistant is cut off (or its
    // drained caption closed) and the epoch advances; the turn took the words; the words
    // are shown and may start a local action.
    void userTurnTyped();
    void typedWordsCommitted(const QString& text);
    void typedWordsShown(const QString& text);
    // The typed confirmation question to show changed.
    void pendingConfirmationChanged();
    // Something changed that may let a waiting typed command go out.
    void submissionGateChanged();
    // The session must end; `caller` and `line` name where, for the log.
    void deactivationNeeded(const char* caller, int line);
    // A notice the user is told of.
    void infoToShow(const QString& title, const QString& message);

private:
    // Begins a typed request's trace and metric, its input ended now; none without a trace store.
    std::optional<QUuid> beginTypedRequestEntry();
    void finishHeldTypedRequest(const QUuid& id);

    Host& m_host;
    Parts m_parts;
    Clock& m_clock;
    AppState& m_state;
    VoiceSessionServices& m_services;
    std::unique_ptr<TypedAssistantTurnPresenter> m_typedTurnPresenter;
    TypedAssistantActivationGate m_typedActivationGate;
    std::optional<QUuid> m_pendingTypedStartupTraceID;
    // Typed requests held until the conversation is free, each logged from its submit.
    QSet<QUuid> m_heldTypedRequestTraceIDs;
    TypedSubmissionTurnBoundary m_typedSubmissionBoundary;
    TypedConfirmationPresentationState m_typedConfirmationPresentation;
    std::optional<TypedConfirmationPresentation> m_pendingTypedConfirmation;
    bool m_typedSubmissionGateNotifyQueued = false;
};

}  // namespace qm
