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

#include "Foundation/Runtime/SharedTask.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Orchestrator/Tools/ToolSurface.h"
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
    static QCoro::Task<> run(std::shared_ptr<ToolBatch> batch, std::stop_token stop);
    QCoro::Task<> gate();
    QCoro::Task<> walk();
    // Gates and runs one call; false when the batch must end now.
    QCoro::Task<bool> gateCall(const FunctionCallPayload& call);
    QCoro::Task<QJsonObject> execute(const FunctionCallPayload& call, ToolSurface::ResolvedToolCall gated,
                                     ToolExecutionContext context);
    // After execution: the result as the model is to hear it, or none when the call goes
    // unanswered.
    std::optional<QJsonObject> finish(const FunctionCallPayload& call, const ToolSurface::ResolvedToolCall& executed,
                                      QJsonObject result, bool mediaTool, int computerUseStep);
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
    std::optional<QString> m_batchAuthorityText;
    QList<ToolResponseRecord> m_results;
    // The first observation of each application in the batch.
    QHash<QString, QJsonObject> m_observations;
};

}  // namespace qm
