#include "Voice/Dispatch/TerminalCreateBatchStage.h"

#include <QStringList>

#include "Cognition/Questions/TerminalCreateCountQuestion.h"
#include "DispatchAuthority/Authority/TerminalCreateTitleAuthorityPolicy.h"
#include "DispatchAuthority/Authority/TrustedTerminalCreateBatchPolicy.h"
#include "Foundation/Runtime/Logging.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Voice/Dispatch/TerminalCreateBatchPreflight.h"
#include "Voice/Dispatch/ToolBatchCallGate.h"
#include "Voice/Dispatch/VoiceToolCalls.h"
#include "Voice/Session/VoiceTurn.h"

QM_LOGGING_CATEGORY(lcTerminalCreateBatch, "voice")

namespace qm {

namespace {

QJsonObject refusedMember(const QString& code, const QString& error) {
    return {{QStringLiteral("error"), error},
            {QStringLiteral("status"), QStringLiteral("failed")},
            {QStringLiteral("verified"), true},
            {QStringLiteral("effect_committed"), false},
            {QStringLiteral("failure_code"), code}};
}

QString agentOf(const FunctionCallPayload& call) {
    const QJsonValue agent = call.toolArgs.value(QStringLiteral("agent"));
    return call.tool && agent.isString() ? agent.toString() : QString();
}

}  // namespace

QJsonObject TerminalCreateBatchStage::skippedMemberResult(qint64 requestedCount, qint64 createCallsSeen) {
    return {{QStringLiteral("status"), QStringLiteral("skipped_duplicate")},
            {QStringLiteral("verified"), false},
            {QStringLiteral("deduplicated"), true},
            {QStringLiteral("effect_committed"), false},
            {QStringLiteral("requested_count"), requestedCount},
            {QStringLiteral("create_calls_seen"), createCallsSeen},
            {QStringLiteral("note"),
             QStringLiteral("This create call went past the number of terminals the user asked for in this request, "
                            "so it was not run. Report how many terminals were actually created from the other "
                            "results. If the user wanted more, ask them how many.")}};
}

QJsonObject TerminalCreateBatchStage::cardinalityMismatchResult() {
    return refusedMember(
        QStringLiteral("terminal_create_cardinality_mismatch"),
        QStringLiteral("The provider's terminal-create batch did not exactly match the number of terminals in the "
                       "user's final request, or one member was cancelled before the batch committed. No create call "
                       "from this partial, extra, duplicate, reordered, or cancelled batch was executed."));
}

QJsonObject TerminalCreateBatchStage::priorMemberFailedResult() {
    return refusedMember(QStringLiteral("terminal_create_batch_prior_member_failed"),
                         QStringLiteral("An earlier terminal-create member has a completed non-success receipt, so no "
                                        "fresh member of that batch was started."));
}

QJsonObject TerminalCreateBatchStage::runtimeInterruptedResult(bool partial) {
    return {{QStringLiteral("error"),
             partial ? QStringLiteral("The terminal-create batch stopped after a member may have changed local state. "
                                      "No later member was started.")
                     : QStringLiteral("The first terminal-create member did not produce a verified terminal. No later "
                                      "member was started.")},
            {QStringLiteral("status"), partial ? QStringLiteral("uncertain") : QStringLiteral("failed")},
            {QStringLiteral("verified"), !partial},
            {QStringLiteral("effect_committed"), false},
            {QStringLiteral("batch_may_be_partial"), partial},
            {QStringLiteral("failure_code"), QStringLiteral("terminal_create_batch_runtime_interrupted")}};
}

QCoro::Task<> TerminalCreateBatchStage::settle(QPointer<VoiceToolCalls> calls, const ToolBatchStart& start, Batch batch,
                                               QList<FunctionCallPayload>& callsToGate, std::stop_token stop) {
    QList<FunctionCallPayload> createCalls;
    for (const FunctionCallPayload& call : std::as_const(batch.activeCalls))
        if (call.tool == ToolName::createTerminal) createCalls.append(call);
    QSet<QString> freshCreateCallIDs;
    for (const FunctionCallPayload& call : std::as_const(callsToGate))
        if (call.id && call.tool == ToolName::createTerminal) freshCreateCallIDs.insert(*call.id);

    QCoro::Task<bool> trimming = trimToRequest(calls, start, batch, createCalls, freshCreateCallIDs, stop);
    const bool ran = co_await std::move(trimming);
    if (!calls) co_return;
    m_present = ran && !createCalls.isEmpty();
    prepare(*calls, batch, createCalls, callsToGate, freshCreateCallIDs);
    if (!m_present || m_blocked || !m_planAssignments) co_return;
    QCoro::Task<> checking = preflight(calls, start, batch, std::move(createCalls), std::move(freshCreateCallIDs));
    co_await std::move(checking);
}

QCoro::Task<bool> TerminalCreateBatchStage::trimToRequest(QPointer<VoiceToolCalls> calls, const ToolBatchStart& start,
                                                          const Batch& batch, QList<FunctionCallPayload>& createCalls,
                                                          QSet<QString>& freshCreateCallIDs, std::stop_token stop) {
    if (!batch.authorityText || batch.untrusted || start.conversationID.isEmpty() || createCalls.isEmpty())
        co_return false;
    const VoiceTurn& turn = calls->m_host.turn();
    std::optional<QUuid> traceID;
    if (turn.activeVoiceActionTraceEpoch() == start.authorityEpoch) traceID = turn.activeVoiceActionTraceID();
    const QString authorityKey = TurnTerminalCreateLedger::authorityKeyOf(*batch.authorityText);
    const double now = calls->m_host.uptimeSeconds();
    QSet<QString> batchCallIDs;
    QStringList orderedCallIDs;
    QStringList agentPlan;
    for (const FunctionCallPayload& call : std::as_const(createCalls)) {
        if (call.id) {
            batchCallIDs.insert(*call.id);
            orderedCallIDs.append(*call.id);
        }
        agentPlan.append(agentOf(call));
    }

    std::optional<TurnTerminalCreateLedger>& stored = calls->m_turnTerminalCreateLedger;
    if (stored && !stored->matches(traceID, authorityKey, start.conversationID, now)) stored.reset();
    TurnTerminalCreateLedger ledger =
        stored.value_or(TurnTerminalCreateLedger{traceID, authorityKey, start.conversationID, now, {}, {}, {}, {}});
    const qint64 createdEarlier = ledger.createdEarlier(batchCallIDs);
    const qint64 providerCallCount = createCalls.size() + createdEarlier;

    std::optional<qint64> intendedTotal = ledger.intendedTotal;
    if (!intendedTotal) {
        const std::optional<QString> key =
            calls->m_services.cachedAPIKey ? calls->m_services.cachedAPIKey() : std::nullopt;
        if (providerCallCount >= 2 && key && !key->isEmpty() && calls->m_services.cognition) {
            QCoro::Task<std::optional<qint64>> asking = TerminalCreateCountQuestion::ask(
                *calls->m_services.cognition, *key, *batch.authorityText, providerCallCount, stop);
            intendedTotal = co_await std::move(asking);
            if (!calls) co_return false;
            ledger.intendedTotal = intendedTotal;
        }
        if (!intendedTotal) intendedTotal = ledger.repeatedPlanTotal(agentPlan, batchCallIDs);
    }

    const TrustedTerminalCreateBatchPolicy::CardinalityTrim trim = TrustedTerminalCreateBatchPolicy::cardinalityTrim(
        orderedCallIDs, batch.successfulCompletedCreateCallIDs, createdEarlier, intendedTotal);
    if (!trim.trimmedCallIDs.isEmpty()) {
        m_trimmedCallIDs = trim.trimmedCallIDs;
        m_requestedCount = intendedTotal.value_or(0);
        m_createCallsSeen = batchCallIDs.size() + createdEarlier;
        createCalls.removeIf(
            [&](const FunctionCallPayload& call) { return call.id && m_trimmedCallIDs.contains(*call.id); });
        freshCreateCallIDs.subtract(m_trimmedCallIDs);
        qCInfo(lcTerminalCreateBatch,
               "terminal create cardinality trimmed provider_calls=%ld intended=%ld created_earlier=%ld trimmed=%ld",
               static_cast<long>(batchCallIDs.size()), static_cast<long>(m_requestedCount),
               static_cast<long>(createdEarlier), static_cast<long>(m_trimmedCallIDs.size()));
    }
    ledger.lastAgentPlan = agentPlan;
    ledger.lastCallIDs = batchCallIDs;
    calls->m_turnTerminalCreateLedger = std::move(ledger);
    co_return true;
}

void TerminalCreateBatchStage::prepare(const VoiceToolCalls& calls, const Batch& batch,
                                       QList<FunctionCallPayload>& createCalls, QList<FunctionCallPayload>& callsToGate,
                                       const QSet<QString>& freshCreateCallIDs) {
    m_successfulCompletedCreateCallIDs = batch.successfulCompletedCreateCallIDs;
    if (m_present) {
        // A title rides along only when it is clean, and says so.
        const auto sanitise = [](FunctionCallPayload& call) {
            if (call.tool != ToolName::createTerminal) return;
            const std::optional<QString> title = TerminalCreateTitleAuthorityPolicy::sanitizedStructuredTitle(
                call.toolArgs.value(QStringLiteral("title")));
            if (title) {
                call.toolArgs.insert(QStringLiteral("title"), *title);
                call.toolArgs.insert(GateKeys::kLocalTerminalTitleAuthority, QStringLiteral("trusted_structured_plan"));
            } else {
                call.toolArgs.remove(QStringLiteral("title"));
                call.toolArgs.remove(GateKeys::kLocalTerminalTitleAuthority);
            }
        };
        for (FunctionCallPayload& call : createCalls) sanitise(call);
        for (FunctionCallPayload& call : callsToGate)
            if (!call.id || !m_trimmedCallIDs.contains(*call.id)) sanitise(call);
        m_expectedCount = createCalls.size();
        for (const FunctionCallPayload& call : std::as_const(createCalls)) m_createCallIDs.append(call.id);
    }
    if (m_expectedCount >= 1)
        if (const auto plan = TrustedTerminalCreateBatchPolicy::replayAwarePlan(
                m_expectedCount, m_createCallIDs, batch.successfulCompletedCreateCallIDs,
                batch.nonSuccessfulCompletedCreateCallIDs, freshCreateCallIDs))
            m_planAssignments = plan->assignments;
    m_priorSuccess = !batch.successfulCompletedCreateCallIDs.isEmpty();
    bool freshCancelled = false;
    for (const QString& id : freshCreateCallIDs)
        freshCancelled = freshCancelled || calls.cancelledToolIDs().contains(id);
    if (!batch.nonSuccessfulCompletedCreateCallIDs.isEmpty())
        m_blocked = true;
    else if (batch.successfulCompletedCreateCallIDs.isEmpty())
        m_blocked = freshCancelled;
    m_rejection =
        batch.nonSuccessfulCompletedCreateCallIDs.isEmpty() ? cardinalityMismatchResult() : priorMemberFailedResult();
}

QCoro::Task<> TerminalCreateBatchStage::preflight(QPointer<VoiceToolCalls> calls, const ToolBatchStart& start,
                                                  const Batch& batch, QList<FunctionCallPayload> createCalls,
                                                  QSet<QString> freshCreateCallIDs) {
    TerminalCreateBatchPreflight::Inputs inputs;
    inputs.calls = createCalls;
    inputs.assignments = *m_planAssignments;
    inputs.expectedCount = m_expectedCount;
    inputs.target.requestedCount = m_expectedCount;
    inputs.freshCallIDs = std::move(freshCreateCallIDs);
    inputs.authority = *batch.authorityText;
    inputs.conversationID = start.conversationID;
    inputs.generation = start.sessionGeneration;
    inputs.authorityEpoch = start.authorityEpoch;
    const VoiceTurn& turn = calls->m_host.turn();
    if (turn.activeVoiceActionTraceEpoch() == start.authorityEpoch)
        inputs.voiceActionTraceID = turn.activeVoiceActionTraceID();
    inputs.cancellationToken = start.deliveryToken;
    QCoro::Task<TerminalCreateBatchPreflight::Outcome> checking =
        TerminalCreateBatchPreflight::run(QPointer<Orchestrator>(calls->orchestrator()),
                                          QPointer<TerminalManager>(calls->m_services.terminals), std::move(inputs));
    TerminalCreateBatchPreflight::Outcome outcome = co_await std::move(checking);
    if (!calls) co_return;
    m_resolvedCalls = std::move(outcome.resolvedCalls);
    if (!outcome.failure) co_return;
    const QJsonValue code = outcome.failure->value(QStringLiteral("failure_code"));
    QStringList proposedAgents;
    for (const FunctionCallPayload& call : std::as_const(createCalls))
        if (const QJsonValue agent = call.toolArgs.value(QStringLiteral("agent")); agent.isString())
            proposedAgents.append(agent.toString());
    qCInfo(lcTerminalCreateBatch,
           "terminal create preflight failed code=%s expected=%ld calls=%ld explicit_targets=%d proposed_agents=%s",
           qUtf8Printable(code.isString() ? code.toString() : QStringLiteral("terminal_create_batch_preflight_failed")),
           static_cast<long>(m_expectedCount), static_cast<long>(createCalls.size()), 0,
           qUtf8Printable(proposedAgents.join(u',')));
    m_memberResults = std::move(outcome.memberResults);
    m_rejection = *outcome.failure;
    m_blocked = true;
}

void TerminalCreateBatchStage::openWalk() {
    if (!m_blocked && m_priorSuccess && m_planAssignments) m_committedAssignments = m_planAssignments;
}

bool TerminalCreateBatchStage::keepsCancelledCall(const QString& callID) const {
    return m_priorSuccess && m_committedAssignments && m_committedAssignments->contains(callID);
}

void TerminalCreateBatchStage::rewrite(ToolBatchCallGate& gate) const {
    if (!gate.call.id) return;
    const auto resolved = m_resolvedCalls.constFind(*gate.call.id);
    if (resolved != m_resolvedCalls.cend()) gate.regate(resolved->name, resolved->args);
}

std::optional<QJsonObject> TerminalCreateBatchStage::admit(const FunctionCallPayload& call,
                                                           const QSet<QString>& cancelled) {
    if (call.id && m_trimmedCallIDs.contains(*call.id)) return skippedMemberResult(m_requestedCount, m_createCallsSeen);
    if (!m_present) return std::nullopt;
    const auto refuse = [&]() -> QJsonObject {
        if (call.id) {
            const auto own = m_memberResults.constFind(*call.id);
            if (own != m_memberResults.cend()) return *own;
        }
        return m_rejection;
    };
    if (!m_committedAssignments) {
        if (m_blocked) return refuse();
        m_committedAssignments = TrustedTerminalCreateBatchPolicy::commitAssignments(
            m_expectedCount, m_createCallIDs, cancelled - m_successfulCompletedCreateCallIDs);
        if (!m_committedAssignments) {
            m_blocked = true;
            return m_rejection;
        }
        if (!call.id) return refuse();
    } else if (!call.id || m_blocked) {
        return refuse();
    }
    if (m_committedAssignments->value(*call.id, m_expectedCount) < m_expectedCount) return std::nullopt;
    return refuse();
}

bool TerminalCreateBatchStage::isMember(const std::optional<QString>& callID) const {
    return callID && m_committedAssignments && m_committedAssignments->contains(*callID);
}

bool TerminalCreateBatchStage::memberKeepsRunning(const QString& callID, bool callEffectCommitted) const {
    return (m_priorSuccess || callEffectCommitted) && m_committedAssignments && !m_committedAssignments->isEmpty() &&
           m_committedAssignments->contains(callID);
}

void TerminalCreateBatchStage::afterMember(VoiceToolCalls& calls, const std::optional<QString>& callID,
                                           const QJsonObject& result, bool partial) {
    if (!TrustedTerminalCreateBatchPolicy::memberHasVerifiedTerminalReceipt(result)) {
        // Every later member is answered with this instead of running.
        m_rejection = runtimeInterruptedResult(partial);
        m_blocked = true;
        return;
    }
    m_priorSuccess = true;
    if (callID && calls.m_turnTerminalCreateLedger) calls.m_turnTerminalCreateLedger->createdCallIDs.insert(*callID);
}

}  // namespace qm
