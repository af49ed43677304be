#pragma once

#include <memory>
#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include "Core/Ledger/LocalToolCallIdentity.h"
#include "DispatchAuthority/Authority/SemanticAppDeliveryPolicy.h"
#include "DispatchAuthority/Authority/SemanticAppDeliveryTarget.h"
#include "Voice/Direct/AppDeliveryTargets.h"
#include "Voice/Direct/DirectActionFrame.h"
#include "Voice/Direct/DirectActionHost.h"
#include "Voice/Direct/DirectAppDeliverySession.h"
#include "Voice/Direct/DirectNamedAppControl.h"
#include "Voice/Dispatch/DirectLocalPaths.h"
#include "Voice/Dispatch/OwnedComputerUseSteps.h"

namespace qm {

// What a started task holds of its turn, taken at the start and never refreshed. A value.
struct DirectAppDeliveryCapture {
    DirectCapture captured;
    // The owned workflow of this turn as it stood, when there was one.
    std::optional<OwnedComputerUseWorkflow> workflow;
    QList<SemanticAppDeliveryTarget> mentioned;
    QList<SemanticAppDeliveryTarget> offered;
    QString utterance;  // trimmed
    QString apiKey;
    bool allowImplicitCurrentTarget = false;
    // The words name no application and go on from the sum this session last pressed.
    bool continuesSum = false;

    bool awaitsUser() const { return workflow && workflow->awaitingUserTurnResolution; }
};

// The local fast path of a request about another application: type or paste the user's
// words into it, press its controls, or hand a multi-step task in it to the session's own
// computer use. It starts from the user's final words, asks the text model one question,
// and acts only when those words, the exactly named application and the session's
// authority agree; otherwise it stands down and the voice model's own call handles the
// request. Its task, claim and epochs live in the session's `DirectLocalPaths`.
// Main thread only; owned by the session.
class DirectAppDelivery final : public QObject {
public:
    // How long the question may take, and while a workflow waits for the user.
    static constexpr double questionDeadlineSeconds = 8.0;
    static constexpr double followUpDeadlineSeconds = 5.0;

    DirectAppDelivery(DirectActionHost& host, DirectAppDeliverySession& session, OwnedComputerUseSteps& workflow);

    // A final local utterance: starts at most one task for its turn.
    void maybeStart(const QString& utterance);

    AppDeliveryTargets& targets() { return *m_targets; }

    // The letters-only words of the target's names, by which the keypad rule knows the app.
    static QSet<QString> appWords(const SemanticAppDeliveryTarget& target);
    // The desktop ids that stand for a calculator.
    static bool isCalculator(const QString& appId);
    // The words ask only to clear what is entered ("clear", "clear the calculator").
    static bool clearsTheEntry(const QString& utterance);

private:
    struct Routing;

    // The names of the own workspaces, cards and terminals an app name inside does not count.
    QStringList excludedIdentityPhrases() const;
    bool namesLiveTerminal(const QString& utterance) const;
    // The calculator of the last sum, still running, when the words only go on from its display.
    std::optional<SemanticAppDeliveryTarget> continuedSum(const QString& utterance) const;
    QString runCallID(LocalToolCallIdentity::Kind kind, qint64 generation, quint64 epoch);
    bool stillCurrent(const DirectCapture& captured, bool cancelled) const;

    QCoro::Task<DirectPathOutcome> run(DirectAppDeliveryCapture capture, std::stop_token stop);
    QCoro::Task<NamedAppControlOutcome> control(const DirectAppDeliveryCapture& capture,
                                                const AppDeliverySemanticProposal& proposal,
                                                const SemanticAppDeliveryTarget& target, ControlPlanning planning,
                                                bool capturedFlags, std::stop_token stop);
    QCoro::Task<std::optional<AppDeliverySemanticProposal>> ask(const DirectAppDeliveryCapture& capture,
                                                                double deadline, std::stop_token stop);
    // The workflow follow-up: true when it answered the turn.
    bool followUp(const DirectAppDeliveryCapture& capture, const AppDeliverySemanticProposal& proposal,
                  const std::optional<SemanticAppDeliveryTarget>& resolved);
    QCoro::Task<DirectPathOutcome> route(const DirectAppDeliveryCapture& capture,
                                         const AppDeliverySemanticProposal& proposal, bool shortcutTried,
                                         std::stop_token stop);
    DirectPathOutcome adopt(const DirectAppDeliveryCapture& capture, const AppDeliverySemanticProposal& proposal,
                            const SemanticAppDeliveryTarget& resolved);
    void retireWorkflowAndClaim();

    // Binding, authority and execution of a text delivery.
    QCoro::Task<DirectPathOutcome> deliver(DirectAppDeliveryCapture capture, AppDeliverySemanticProposal proposal,
                                           std::optional<SemanticAppDeliveryTarget> resolved, std::stop_token stop);
    DirectPathOutcome payloadBoundaryFailure(const DirectAppDeliveryCapture& capture,
                                             const std::optional<SemanticAppDeliveryTarget>& resolved);
    bool deliveryAuthorized(const DirectAppDeliveryCapture& capture, const SemanticAppDeliveryPlan& plan,
                            bool cancelled) const;
    bool deliveryEnvironmentIsValid(const DirectAppDeliveryCapture& capture) const;
    QCoro::Task<QJsonObject> executeDelivery(const DirectAppDeliveryCapture& capture,
                                             const SemanticAppDeliveryPlan& plan, QString callID, std::stop_token stop);
    void reportDelivery(const QJsonObject& result);

    DirectActionHost& m_host;
    DirectAppDeliverySession& m_session;
    OwnedComputerUseSteps& m_workflow;
    std::unique_ptr<AppDeliveryTargets> m_targets;
    std::unique_ptr<DirectNamedAppControl> m_control;
    const LocalToolCallIdentity m_identity;
    // The turn of the last run, and one serial per run, so that a second run in one turn gets a
    // call identity of its own.
    std::optional<quint64> m_lastRunEpoch;
    quint64 m_runSerial = 0;
    // The calculator the user's last request pressed a whole sum on, until another request
    // about an application than clearing it: "add 5" alone goes on from its display.
    std::optional<SemanticAppDeliveryTarget> m_lastSum;
};

}  // namespace qm
