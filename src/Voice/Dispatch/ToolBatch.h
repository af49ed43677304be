#pragma once

#include <memory>
#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>

#include "Core/Tools/ToolName.h"
#include "DispatchAuthority/Authority/BrowserLinkSelectionAuthorityPolicy.h"
#include "Foundation/Runtime/SharedTask.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Voice/Dispatch/OwnedTaskStages.h"
#include "Voice/Dispatch/TerminalCreateBatchStage.h"
#include "Voice/Dispatch/ToolBatchEvidence.h"
#include "Voice/Dispatch/ToolBatchRules.h"
#include "Voice/Dispatch/ToolBatchValues.h"

namespace qm {

class Orchestrator;
class VoiceToolCalls;
struct ToolBatchCallGate;
struct ToolBatchGatedCall;
namespace VoiceCallContext {
struct Built;
}

// The task of one batch of the model's tool calls: it waits for the batch before it in the
// turn, takes a stable snapshot of the user's authority, waits briefly for the provider's
// transcript when the user's words are not final, then gates and runs the calls one at a
// time in the model's order and answers them all in one frame. It holds the session's tool
// calls weakly and re-checks them, the session generation, the connection and the turn
// after every suspension; nothing of it outlives the session's answer to it. Main thread.
class ToolBatch final : public std::enable_shared_from_this<ToolBatch>,
                        private ToolBatchEvidence::Host,
                        private OwnedTaskStages::Host {
public:
    // Starts the batch; its first step waits for the event loop, so the caller registers
    // it before it runs.
    static SharedTask<> start(QPointer<VoiceToolCalls> calls, ToolBatchStart start);

    ToolBatch(QPointer<VoiceToolCalls> calls, ToolBatchStart start);

private:
    using Snapshot = ToolBatchEvidence::Snapshot;
    using Step = ToolBatchStep;

    static QCoro::Task<> run(std::shared_ptr<ToolBatch> batch, std::stop_token stop);
    QCoro::Task<> gate();
    // The evidence of the user's words the batch's calls are gated on; false when the batch
    // ends first.
    QCoro::Task<bool> gatherEvidence();
    QCoro::Task<> walk();
    // Gates and runs one call; false when the batch must end now.
    QCoro::Task<bool> gateCall(const FunctionCallPayload& call);
    // Runs a call every stage let through and answers it; false when the batch must end now.
    QCoro::Task<bool> runGatedCall(ToolBatchCallGate gate);
    // `callEffectCommitted` is set when a terminal-create member's effect commits.
    QCoro::Task<QJsonObject> execute(const FunctionCallPayload& call, ToolBatchGatedCall gated,
                                     ToolExecutionContext context, std::shared_ptr<bool> callEffectCommitted);

    // The per-call stages between the call's authority and its execution context, in the
    // order the walk runs them.
    QCoro::Task<Step> stopOwnedComputerUseIfProviderBlocked();
    QCoro::Task<std::optional<BrowserLinkSelectionSemanticProposal>> awaitedLinkProposal(
        std::optional<ToolName> resolved);
    // Whether the user's own words chose the numbered link the call opens.
    bool userChoseLink(const FunctionCallPayload& call,
                       const std::optional<BrowserLinkSelectionSemanticProposal>& proposal) const;
    // The call's authority, and the call the stages start from.
    void decideAuthority(ToolBatchCallGate& gate, const std::optional<BrowserLinkSelectionSemanticProposal>& proposal);
    void settleConfirmationAndSupersession(ToolBatchCallGate& gate);
    QCoro::Task<Step> awaitDirectAppDelivery(const ToolBatchCallGate& gate);
    std::optional<QJsonObject> conversationalTurnRefusal(const ToolBatchCallGate& gate) const;
    QCoro::Task<Step> coordinateWithLocalEffects(ToolBatchCallGate& gate);
    // The answer of the gate's request entry the local prompt's delivery held, for a call that
    // names the same effect.
    std::optional<QJsonObject> requestTableAnswer(const DirectPathOutcome& outcome) const;
    void markProviderFamilyEffect(const ToolBatchCallGate& gate);
    // The execution context of a call every stage let through.
    VoiceCallContext::Built callContext(const ToolBatchCallGate& gate);
    // The answer of a call the batch or its turn already answers without running it: a
    // replayed media call, a second media action, a repeated observation.
    std::optional<QJsonObject> answerWithoutRunning(const ToolBatchGatedCall& gated,
                                                    const VoiceCallContext::Built& built);
    // Waits for a local fast path's outcome; none when the batch is cancelled or goes stale
    // first.
    template <typename T>
    QCoro::Task<std::optional<T>> awaitLocal(SharedTask<T> task);
    bool isCancelledCall(const FunctionCallPayload& call) const;
    // After execution: the result as the model is to hear it, or none when the call goes
    // unanswered.
    std::optional<QJsonObject> finish(const FunctionCallPayload& call, const ToolBatchGatedCall& executed,
                                      QJsonObject result, bool mediaTool, int computerUseStep);
    void close();
    void closingStep();
    void finishProviderMediaEvidenceWait();
    // Keeps the service's transcript of the turn as the user's words only where every word
    // of it aligns to the audio the user said it in.
    QCoro::Task<> checkServiceTranscript();

    // ToolBatchEvidence::Host
    bool sessionPresent() const override { return !m_calls.isNull(); }
    const VoiceTurn& turn() const override;
    Clock& clock() const override;
    bool witnessedSegmentOpen() const override;
    bool witnessedFinalDue() const override;
    double uptimeSeconds() const override;
    void showAwaitingFinalWords(bool waiting) override;

    // OwnedTaskStages::Host
    VoiceToolCalls* calls() const override { return m_calls.data(); }
    const ToolBatchStart& batchStart() const override { return m_start; }
    std::stop_token stop() const override { return m_stop; }
    bool isLive() const override;
    void answer(const FunctionCallPayload& call, QJsonObject result) override;
    const QList<ToolResponseRecord>& results() const override { return m_results; }

    bool isCancelled() const { return m_stop.stop_requested(); }
    Orchestrator* orchestrator() const;
    bool shouldCancelCall(const std::optional<QString>& callID, bool callEffectCommitted) const;

    QPointer<VoiceToolCalls> m_calls;
    ToolBatchStart m_start;
    ToolBatchEvidence m_evidence;
    std::stop_token m_stop;
    bool m_mediaWaitOpen = false;
    QList<FunctionCallPayload> m_callsToGate;
    Snapshot m_snapshot;
    QString m_mediaEvidence;
    QString m_effectEvidence;
    // The service's transcript of the turn, as the audio took it.
    QString m_alignedServiceTranscript;
    QString m_unalignedServiceTranscript;
    // The recogniser's other tellings of a one-segment utterance, which never authorise.
    QStringList m_otherLocalHearings;
    bool m_batchUntrusted = false;
    // Some call of the batch is one of the app planner's own tools.
    bool m_batchKeepsAppPlanner = false;
    std::optional<QString> m_batchAuthorityText;
    QList<ToolResponseRecord> m_results;
    // Every call of the batch has its answer: a batch that ends before then still owes them.
    bool m_closed = false;
    // The first observation of each application in the batch.
    ToolBatchRules::BatchObservations m_observations;
    TerminalCreateBatchStage m_createBatch;
    OwnedTaskStages m_ownedTask{*this};
};

}  // namespace qm
