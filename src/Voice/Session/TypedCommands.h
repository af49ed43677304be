#pragma once

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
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

class AssistantCaption;
class AssistantSpeech;
class AudioPipeline;
class LiveConnection;
class LocalSpeechTurns;
class TurnRecovery;
class VoiceBargeIn;
class VoiceSession;
class VoiceTurns;
class VoiceUserCaptionPresenter;
class VoiceTurn;

// Commands typed to the assistant: opening a text-only session for the first, waiting for the
// conversation to be free for the next (woken by changes, never polling), and the typed
// reply and confirmation shown for them. Main thread only; owned by the session.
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
        virtual AudioPipeline& audio() const = 0;
        virtual VoiceTurn& turn() = 0;
        virtual std::stop_token lifetime() const = 0;
        virtual const QString& toolConversationID() const = 0;

    protected:
        ~Host() = default;
    };
    // The sibling parts a typed command interrupts, records and sends through.
    struct Parts {
        LiveConnection& live;
        TurnRecovery& recovery;
        VoiceBargeIn& bargeIn;
        LocalSpeechTurns& localSpeech;
        VoiceTurns& turns;
        AssistantCaption& caption;
        AssistantSpeech& speech;
    };

    // The session is named for its public signals only: the confirmation and the submission gate.
    TypedCommands(Host& host, VoiceSession& session, Clock& clock, AppState& state, VoiceSessionServices& services,
                  Parts parts);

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
    const std::optional<TypedConfirmationPresentation>& pendingConfirmation() const {
        return m_pendingTypedConfirmation;
    }
    void clearPendingActivation() { m_typedActivationGate = {}; }
    void cancelTypedTurn();
    // A typed request's metric settles its tool feedback: a verified goal counts as completed.
    void settleToolFeedback(RequestMetricOutcome outcome);

Q_SIGNALS:
    // The session must end; `caller` and `line` name where, for the log.
    void deactivationNeeded(const char* caller, int line);
    // A notice the user is told of.
    void infoToShow(const QString& title, const QString& message);

private:
    Host& m_host;
    VoiceSession& m_session;
    Parts m_parts;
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
