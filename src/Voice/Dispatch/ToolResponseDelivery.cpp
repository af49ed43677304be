// Where a batch's answers leave the voice session: one frame to the model while the batch
// is current, and a word to the user about what finished after they moved on.
#include <QScopeGuard>

#include "Canvas/Store/WorldStateStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "Core/Tools/ToolCallKeys.h"
#include "DispatchAuthority/Authority/ToolDispatchAuthorityPolicy.h"
#include "Voice/Dispatch/SupersededOutcomeReport.h"
#include "Voice/Dispatch/VoiceToolCalls.h"
#include "Voice/Session/VoiceTurn.h"

namespace qm {

namespace {

bool needsUser(const QString& status) {
    return status == QLatin1String("confirmation_required") || status == QLatin1String("needs_confirmation") ||
           status == QLatin1String("needs_user") || status == QLatin1String("denied") ||
           status == QLatin1String("pending");
}

}  // namespace

bool VoiceToolCalls::batchIsCurrent(qint64 generation, qint64 connectionGeneration, quint64 epoch) const {
    return m_host.isActive() && !m_host.privacyPurgeInProgress() && m_host.sessionGeneration() == generation &&
           m_host.client().currentConnectionGeneration() == connectionGeneration && m_host.turn().epoch() == epoch;
}

void VoiceToolCalls::reportSupersededToolOutcomes(const QList<ToolResponseRecord>& records) {
    if (m_host.privacyPurgeInProgress() || !m_services.errors) return;
    QList<QJsonObject> results;
    results.reserve(records.size());
    for (const ToolResponseRecord& record : records) results.append(record.result);
    if (std::optional<Toast> toast = SupersededOutcomeReport::toast(results))
        m_services.errors->post(std::move(*toast), std::chrono::seconds(6));
}

void VoiceToolCalls::answerOutOfTurn(QList<ToolResponseRecord> records, qint64 generation,
                                     qint64 connectionGeneration) {
    // The model still waits for the answer to each call it made, whatever turn the user is in
    // now: each call hears its own result, and one the model withdrew hears nothing.
    if (!m_host.isActive() || m_host.privacyPurgeInProgress() || m_host.sessionGeneration() != generation ||
        !m_host.client().isCurrentConnectionGeneration(connectionGeneration))
        return;
    QList<ToolResponseRecord> owed;
    for (ToolResponseRecord& record : records) {
        if (record.id && m_cancelledToolIDs.contains(*record.id)) continue;
        for (const QString& key : record.result.keys())
            if (key.startsWith(u'_')) record.result.remove(key);
        owed.append(std::move(record));
    }
    if (!owed.isEmpty()) m_host.client().sendToolResponses(owed, nullptr, connectionGeneration);
}

void VoiceToolCalls::deliverToolResponses(QList<ToolResponseRecord> records, qint64 generation,
                                          qint64 connectionGeneration, quint64 authorityEpoch,
                                          const EffectCancellationTokenPtr& responseDeliveryToken,
                                          bool taskIsCancelled) {
    // Each call here has its one answer, or none it will ever get, whichever road it takes.
    const auto settled = qScopeGuard([ids = records] { logSettledLater(ids); });
    if (taskIsCancelled || !batchIsCurrent(generation, connectionGeneration, authorityEpoch)) {
        reportSupersededToolOutcomes(records);
        answerOutOfTurn(std::move(records), generation, connectionGeneration);
        return;
    }
    QList<ToolResponseRecord> superseded;
    QList<ToolResponseRecord> remaining;
    for (ToolResponseRecord& record : records)
        (record.id && m_cancelledToolIDs.contains(*record.id) ? superseded : remaining).append(std::move(record));
    reportSupersededToolOutcomes(superseded);
    const VoiceConfirmationHooks& confirmations = m_services.confirmations;
    if (confirmations.reconciled)
        for (ToolResponseRecord& record : remaining) record.result = confirmations.reconciled(record.result);
    if (remaining.isEmpty()) return;

    VoiceTurn& turn = m_host.turn();
    for (const ToolResponseRecord& record : std::as_const(remaining)) {
        m_host.recordTypedToolResult(record.result, authorityEpoch, generation, turn.metricRequestID().has_value());
        if (!turn.metricRequestID()) continue;
        const QJsonValue statusValue = record.result.value(QStringLiteral("status"));
        const QString status = statusValue.isString() ? statusValue.toString() : QString();
        const QJsonValue verified = record.result.value(QStringLiteral("verified"));
        const bool verifiedTrue = verified.isBool() && verified.toBool();
        const QJsonValue committed = record.result.value(QStringLiteral("effect_committed"));
        if (m_services.requestMetrics &&
            ((committed.isBool() && committed.toBool()) || (status == QLatin1String("succeeded") && verifiedTrue)))
            m_services.requestMetrics->markEffect(*turn.metricRequestID(), verifiedTrue, m_host.uptimeSeconds());
        if (needsUser(status)) turn.noteMetricNeedsUser();
        if (status == QLatin1String("failed")) turn.noteMetricFailed();
    }

    QList<ToolResponseRecord> reported;
    for (const ToolResponseRecord& record : std::as_const(remaining))
        if (record.result.value(GateKeys::kSemanticFeedbackReported) != QJsonValue(true)) reported.append(record);
    for (const OutcomeReport* report :
         {&m_reports.media, &m_reports.externalDelivery, &m_reports.systemControl, &m_reports.workspace,
          &m_reports.browser, &m_reports.canvas, &m_reports.terminalLaunch, &m_reports.terminalControl,
          &m_reports.terminalLifecycle, &m_reports.agentWorkStatus, &m_reports.terminalRead,
          &m_reports.terminalDelivery})
        if (*report) (*report)(reported);

    // The application's own markers never reach the model; the reports above have read them.
    for (ToolResponseRecord& record : remaining)
        for (const QString& key : record.result.keys())
            if (key.startsWith(u'_')) record.result.remove(key);
    WorldStateStore* world = m_services.worldState ? m_services.worldState() : nullptr;
    std::optional<std::uint64_t> revision;
    if (world) {
        const WorldStateStore::ToolResponseWorldState state = world->toolResponseWorldState();
        remaining.last().result.insert(QStringLiteral("world_state"), state.payload);
        revision = state.revision;
    }
    if (!m_host.client().sendToolResponses(remaining, responseDeliveryToken, connectionGeneration)) return;
    if (confirmations.markDelivered)
        for (const ToolResponseRecord& record : std::as_const(remaining)) confirmations.markDelivered(record.result);
    // A receipt spoken for the batch's turn, or the session's own computer-use task, answers
    // the user: the model's words on the results are not voiced.
    const bool locallyAnswered = m_host.turn().localSpokenReceiptEpoch() == authorityEpoch ||
                                 m_directPaths.ownsComputerUseTurn(m_host.turn().epoch(), m_host.sessionGeneration());
    using Kind = ProviderToolSpeechLifecyclePolicy::Phase::Kind;
    m_host.turn().enterProviderToolSpeechPhase(ProviderToolSpeechLifecyclePolicy::Phase{
        locallyAnswered ? Kind::executing : Kind::awaitingPostResult, authorityEpoch, generation});
    if (world && revision) world->markDelivered(*revision);
}

}  // namespace qm
