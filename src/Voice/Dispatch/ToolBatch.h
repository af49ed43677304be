#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>

#include "Core/Tools/ToolName.h"
#include "DispatchAuthority/Authority/BrowserLinkSelectionAuthorityPolicy.h"
#include "Foundation/Runtime/SharedTask.h"
#include "Orchestrator/Authority/ExplicitMediaRoutingDecision.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Orchestrator/Tools/ToolSurface.h"
#include "Voice/Dispatch/CallSemanticAuthority.h"
#include "Voice/Dispatch/ToolBatchValues.h"

namespace qm {

class Orchestrator;
class VoiceToolCalls;

// The task of one batch of the model's tool calls: it waits for the batch before it in the
// turn, takes a stable snapshot of the user's authority, waits briefly for the provider's
// transcript when the user's words are not final, then gates and runs the calls one at a
// time in the model's order and answers them all in one frame. It holds the session's tool
// calls weakly and re-checks them, the session generation, the connection and the turn
// after every suspension; nothing of it outlives the session's answer to it. Main thread.
class ToolBatch : public std::enable_shared_from_this<ToolBatch> {
public:
    // Starts the batch; its first step waits for the event loop, so the caller registers
    // it before it runs.
    static SharedTask<> start(QPointer<VoiceToolCalls> calls, ToolBatchStart start);

    // The user's authority the batch starts from.
    struct Snapshot {
        QString text;
        bool isFinal = false;
    };

    ToolBatch(QPointer<VoiceToolCalls> calls, ToolBatchStart start);

private:
    // A call as the stages hand it on: its tool, or none for a call that reaches no tool,
    // which keeps the model's own name until the gate's refusal answers it.
    struct GatedCall {
        std::optional<ToolName> tool;
        QJsonObject args;
        QString unresolvedName;

        // For the policies that still take text, the log and the model's results.
        QString wireText() const { return tool ? wireName(*tool) : unresolvedName; }
    };
    // What the per-call stages know of the call they gate. `gated` is the call every later
    // stage reads and may rewrite, and finally hands to execution.
    struct CallGate {
        const FunctionCallPayload& call;
        GatedCall gated;
        std::optional<QString> executionAuthority;
        CallSemanticAuthority::Decision authority;
        bool boundConfirmation = false;
        ToolExecutionContext confirmationContext;
        QString mediaAuthorityText;
        QString mediaServiceAuthorityText;

        void regate(ToolName tool, QJsonObject args) { gated = {tool, std::move(args), {}}; }
        // For a call a routing rule rewrote; it may keep a name that reaches no tool.
        void regate(const IntentAuthority::ExplicitMediaRoutingDecision::Proceed& routed) {
            gated = {routed.tool, routed.args, routed.tool ? QString() : routed.name};
        }
    };
    // After a stage: the call goes on, was answered (the walk takes the next call), or the
    // batch ends now.
    enum class Step { goOn, answered, endBatch };

    static QCoro::Task<> run(std::shared_ptr<ToolBatch> batch, std::stop_token stop);
    QCoro::Task<> gate();
    QCoro::Task<> walk();
    // Gates and runs one call; false when the batch must end now.
    QCoro::Task<bool> gateCall(const FunctionCallPayload& call);
    QCoro::Task<QJsonObject> execute(const FunctionCallPayload& call, GatedCall gated, ToolExecutionContext context);

    // The per-call stages between the call's authority and its execution context, in the
    // order the walk runs them.
    QCoro::Task<Step> stopOwnedComputerUseIfProviderBlocked();
    QCoro::Task<std::optional<BrowserLinkSelectionSemanticProposal>> awaitedLinkProposal(
        std::optional<ToolName> resolved);
    void settleConfirmationAndSupersession(CallGate& gate);
    QCoro::Task<Step> awaitDirectAppDelivery(const CallGate& gate);
    std::optional<QJsonObject> conversationalTurnRefusal(const CallGate& gate) const;
    // The first routing point: a refusal message, or none when the call goes on.
    std::optional<QString> routeByUsersWords(CallGate& gate) const;
    QCoro::Task<Step> coordinateWithLocalEffects(CallGate& gate);
    void markProviderFamilyEffect(const CallGate& gate);
    std::optional<QString> routeBrowserSurface(CallGate& gate) const;
    // Waits for a local fast path's outcome; none when the batch is cancelled or goes stale
    // first.
    template <typename T>
    QCoro::Task<std::optional<T>> awaitLocal(SharedTask<T> task);
    // The epoch's one structural replan: a result that passes it stays, a later one in the
    // same epoch becomes the replan-limit failure and its capability is withdrawn. The
    // batch must be current.
    void applyStructuralReplanLimit(QJsonObject& result);
    // Withdraws the replan the result offered, and the epoch's wait for its resolution.
    void retireReplanCapability(const QJsonObject& result);
    void answer(const FunctionCallPayload& call, QJsonObject result);
    bool trustedAuthority(const CallGate& gate) const { return gate.authority.authorityIsTrusted; }
    // After execution: the result as the model is to hear it, or none when the call goes
    // unanswered.
    std::optional<QJsonObject> finish(const FunctionCallPayload& call, const GatedCall& executed, QJsonObject result,
                                      bool mediaTool, int computerUseStep);
    void close();
    void closingStep();

    // The evidence waits.
    QCoro::Task<Snapshot> stabilizedAuthoritySnapshot(std::chrono::milliseconds localFinalTimeout);
    QCoro::Task<QString> providerAuthorityEvidence(QList<ToolSurface::ResolvedToolCall> mediaCalls);
    QCoro::Task<QString> stableProviderEffectAuthorityEvidence();
    // The provider's transcript of the batch's turn once it has stood still and `accepts` it;
    // empty after a second, a new turn or the batch's stop.
    QCoro::Task<QString> stableProviderTranscriptWithin(std::chrono::milliseconds poll,
                                                        std::function<bool(const QString&)> accepts);
    void finishProviderMediaEvidenceWait();

    // The session, its generation, connection and turn are still the batch's, and the
    // batch was not stopped.
    bool isLive() const;
    bool isCancelled() const { return m_stop.stop_requested(); }
    Orchestrator* orchestrator() const;
    bool shouldCancelCall(const std::optional<QString>& callID) const;

    QPointer<VoiceToolCalls> m_calls;
    ToolBatchStart m_start;
    std::stop_token m_stop;
    bool m_mediaWaitOpen = false;
    QList<FunctionCallPayload> m_callsToGate;
    Snapshot m_snapshot;
    QString m_mediaEvidence;
    QString m_effectEvidence;
    bool m_batchUntrusted = false;
    // Some call of the batch is one of the app planner's own tools.
    bool m_batchKeepsAppPlanner = false;
    std::optional<QString> m_batchAuthorityText;
    QList<ToolResponseRecord> m_results;
    // The first observation of each application in the batch.
    QHash<QString, QJsonObject> m_observations;
};

}  // namespace qm
