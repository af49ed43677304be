#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include "Core/Execution/EffectCancellationToken.h"
#include "Core/Ledger/ActionLedgerEntry.h"
#include "Core/Tools/ToolName.h"
#include "Foundation/Runtime/Clock.h"
#include "Orchestrator/Gate/GateBindings.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"

namespace qm {

class ActionLedger;
class TelemetryStore;

// A call parked until the user's spoken yes. Times are the clock's monotonic uptime,
// so a change of the wall clock neither expires nor revives a confirmation.
struct PendingVoiceAction {
    QString token, conversationID, originCallID;
    qint64 sessionGeneration = 0;
    quint64 originUserIntentEpoch = 0;
    Nanoseconds createdAt{};
    ToolName tool = ToolName::retryTerminalDelivery;
    // As the gate passed them, with what it bound; the run uses these only.
    QJsonObject arguments;
    GateBindings bindings;
    std::optional<ActionLedgerKey> ledgerKey;
    QString question;
    bool requiresFinalAuthorityValidation = false, finalAuthorityValidated = false;
    std::optional<Nanoseconds> questionHeardAt, armedAt, deliveredAt;
};

// The open spoken confirmations: parks a call under a one-use capability token, marks
// when its question reached the model and the user, and runs or drops the call when an
// answer from a later turn of the same conversation binds to it. At most one per
// conversation and eight in all; each expires 90 s after it was asked. Main thread.
class VoiceConfirmationQueue : public QObject {
    Q_OBJECT

public:
    using Route =
        std::function<QCoro::Task<QJsonObject>(ToolName name, QJsonObject args, GateBindings bindings,
                                               ToolExecutionContext context, EffectCancellationTokenPtr token)>;
    struct Services {
        Clock* clock = nullptr;
        std::function<ActionLedger*()> actionLedger;  // may answer null
        TelemetryStore* telemetry = nullptr;          // may be null
        Route route;                                  // the router's route
    };
    static constexpr std::chrono::seconds lifetime{90};
    static constexpr qsizetype capacity = 8;

    explicit VoiceConfirmationQueue(Services services, QObject* parent = nullptr);
    ~VoiceConfirmationQueue() override;

    // What the model is told with every question: ask once, then report the answer.
    static QString askOnceNote();

    // Parks a call whose ledger entry (if any) already awaits consent, and returns the
    // "confirmation_required" result. Without a complete call identity nothing is parked,
    // the entry is denied and the call refused.
    QJsonObject queueVoiceConfirmation(ToolName tool, const QJsonObject& arguments, const GateBindings& bindings,
                                       const ToolExecutionContext& context,
                                       const std::optional<ActionLedgerKey>& ledgerKey, const QString& title,
                                       const QString& detail);
    // The keyed form: the bindings are read from `arguments`; a name that is no tool is
    // refused as no tool and nothing is parked.
    QJsonObject queueVoiceConfirmation(const QString& toolName, const QJsonObject& arguments,
                                       const ToolExecutionContext& context,
                                       const std::optional<ActionLedgerKey>& ledgerKey, const QString& title,
                                       const QString& detail);
    // Ends the confirmations older than their lifetime.
    void pruneVoiceConfirmations();
    // The one way a confirmation ends unanswered: its ledger entry is cancelled and the
    // cancellation counted. An unknown token changes nothing.
    void cancelPendingVoiceAction(const QString& token, const QString& reason);
    // Final words arrived: every plan of this conversation, generation and turn that was made
    // on provisional words and not yet checked against final ones is cancelled, so any effect
    // comes from a fresh plan. `finalUserIntent` is not read.
    void validateProvisionalTerminalActions(const QString& conversationID, qint64 sessionGeneration,
                                            quint64 userIntentEpoch, const QString& finalUserIntent);
    // Cancels every confirmation that passes all given filters (an empty set of call ids
    // passes none); answers how many.
    int cancelPendingVoiceActions(const std::optional<QString>& conversationID,
                                  const std::optional<QSet<QString>>& originCallIDs,
                                  std::optional<qint64> sessionGeneration, const QString& reason);
    // The tool response carrying this question reached the model.
    void markVoiceConfirmationDelivered(const QJsonObject& result);
    // The assistant's visible text of the asking turn: words make a delivered question
    // heard (and answerable unless it waits for final authority); none disarm it.
    void armPendingVoiceConfirmation(const QString& conversationID, qint64 sessionGeneration, quint64 userIntentEpoch,
                                     const QString& visibleAssistantText,
                                     const std::optional<QString>& expectedConfirmationToken);
    // Answers a confirmation: a bound deny drops the call; a bound approve runs it on its
    // stored arguments under the answering call's context, but only when the answering
    // turn's own words (`context.userIntent`) are a plain yes. Over a no the call is dropped
    // and the approve refused; over words that answer nothing the approve is refused and
    // the question stays open. shouldCancel may be empty.
    QCoro::Task<QJsonObject> resolveVoiceConfirmation(QJsonObject args, ToolExecutionContext context,
                                                      std::function<bool()> shouldCancel);
    // Whether this answer, on a final plan of the voice model, binds now: an approve whose
    // words answer nothing does not; one over a no does, as a refusal. Changes nothing.
    bool hasBoundVoiceConfirmationResponse(const QJsonObject& args, const ToolExecutionContext& context);
    // The form in which a result may go to the model: a question that is gone or that
    // still lacks final authority becomes a cancelled answer (the latter is cancelled).
    QJsonObject reconciledVoiceConfirmationResult(const QJsonObject& result);
    bool voiceConfirmationResultAwaitsFinalAuthority(const QJsonObject& result);
    // The one pending terminal confirmation this proposal repeats exactly, if any.
    std::optional<QString> exactPendingTerminalActionRetryToken(ToolName proposedTool,
                                                                const QJsonObject& proposedArguments,
                                                                const GateBindings& proposedBindings,
                                                                const ToolExecutionContext& context) const;
    // The keyed form: the proposal's bindings are read from its arguments.
    std::optional<QString> exactPendingTerminalActionRetryToken(const QString& proposedToolName,
                                                                const QJsonObject& proposedArguments,
                                                                const ToolExecutionContext& context) const;
    // Retires the confirmations of earlier user turns of the same conversation and
    // session generation, on final authority only. The caller has checked that the new
    // call is an effect or has an actuation surface.
    void retireConfirmationsOfEarlierTurns(const ToolExecutionContext& context);

    const QHash<QString, PendingVoiceAction>& pending() const { return m_pending; }
    const PendingVoiceAction* pendingForLedgerKey(const ActionLedgerKey& key) const;

private:
    QJsonObject park(ToolName tool, const QJsonObject& arguments, const GateBindings& bindings,
                     const ToolExecutionContext& context, const std::optional<ActionLedgerKey>& ledgerKey,
                     const QString& title, const QString& detail);
    // The record this answer binds to at `now`, or null.
    const PendingVoiceAction* boundVoiceConfirmation(const QJsonObject& args, const ToolExecutionContext& context,
                                                     Nanoseconds now) const;
    // Ends an answered record that will not run: its entry cancelled, the result counted.
    void dropAnswered(const PendingVoiceAction& action, const QJsonObject& result);
    // Removes the record and its expiry timer; nothing else.
    std::optional<PendingVoiceAction> take(const QString& token);
    ActionLedger* ledger() const;
    void recordTelemetry(const QString& tool, const QJsonObject& result, qint64 durationMs) const;
    QCoro::Task<QJsonObject> runApproved(PendingVoiceAction action, ToolExecutionContext context,
                                         std::function<bool()> shouldCancel);

    Services m_services;
    QHash<QString, PendingVoiceAction> m_pending;
    QHash<QString, TimerId> m_expiryTimers;
    QStringList m_order;  // tokens in queueing order: the first is the oldest
};

}  // namespace qm
