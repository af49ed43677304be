#include "Voice/Session/VoiceToolCalls.h"

#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Core/Stores/MemoryStore.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "DispatchAuthority/Authority/ToolDispatchAuthorityPolicy.h"
#include "Foundation/Runtime/Logging.h"
#include "Voice/Audio/AudioPipeline.h"
#include "Voice/Live/GeminiModels.h"
#include "Voice/Live/GeminiReadinessCache.h"
#include "Voice/Session/AssistantCaption.h"
#include "Voice/Session/AssistantSpeech.h"
#include "Voice/Session/TurnRecovery.h"
#include "Voice/Session/VoiceTurn.h"
#include "Voice/Session/VoiceTurns.h"
#include "Voice/Speech/LiveTranscriber.h"

QM_LOGGING_CATEGORY(lcVoiceToolCalls, "voice")

namespace qm {

VoiceToolCalls::VoiceToolCalls(Host& host, AppState& state, VoiceSessionServices& services, Parts parts)
    : m_host(host), m_parts(parts), m_state(state), m_services(services) {}

bool VoiceToolCalls::cancelAll() {
    for (const auto& task : std::as_const(m_toolDispatchTasks)) {
        task->source.request_stop();
        if (task->deliveryToken) task->deliveryToken->cancel();
    }
    return !m_toolDispatchTasks.isEmpty();
}

void VoiceToolCalls::stopAll() {
    for (const auto& task : std::as_const(m_toolDispatchTasks)) task->source.request_stop();
}

void VoiceToolCalls::ignoreResultsFor(const QStringList& ids) {
    for (const QString& id : ids) m_cancelledToolIDs.insert(id);
}

void VoiceToolCalls::handleToolCall(const GeminiLiveEvent::ToolCall& call) {
    m_parts.recovery.disarmTurnStallWatchdog(true);
    m_parts.speech.beginInteractionDucking();
    if (m_services.traces && m_host.turn().activeVoiceActionTraceEpoch == m_host.turn().epoch)
        m_services.traces->mark(m_host.turn().activeVoiceActionTraceID, VoiceActionTraceStage::providerToolSelected);
    if (!call.calls.isEmpty()) {
        m_host.turn().providerToolSpeechPhase = ProviderToolSpeechLifecyclePolicy::Phase{
            ProviderToolSpeechLifecyclePolicy::Phase::Kind::executing, m_host.turn().epoch, m_host.sessionGeneration()};
        m_host.audio().flushPlayback(true, 0.9, false);
        m_parts.caption.interruptAssistantCaption();
        m_parts.turns.setPendingModelTranscript(QString());
        m_state.discardCurrentCaption(CaptionLine::Speaker::tandrel);
    }
    dispatch(call.calls, call.connectionGeneration);
}

void VoiceToolCalls::dispatch(const QList<GeminiLiveEvent::FunctionCallPayload>& calls, qint64 connectionGeneration) {
    if (calls.isEmpty()) return;
    auto task = std::make_shared<DispatchTask>();
    task->deliveryToken = std::make_shared<EffectCancellationToken>();
    const QUuid id = QUuid::createUuid();
    m_toolDispatchTasks.insert(id, task);
    ToolExecutionTail tail{m_host.turn().epoch, {}};
    for (const auto& payload : calls)
        if (payload.id) tail.callIDs.insert(*payload.id);
    m_host.turn().toolExecutionTail = tail;
    m_host.toolTasksChanged();
    runDispatch(QPointer(this), id, calls, connectionGeneration, m_host.sessionGeneration(), m_host.turn().epoch,
                task->source.get_token());
}

QCoro::Task<> VoiceToolCalls::runDispatch(QPointer<VoiceToolCalls> self, QUuid taskID,
                                          QList<GeminiLiveEvent::FunctionCallPayload> calls,
                                          qint64 connectionGeneration, qint64 generation, quint64 epoch,
                                          std::stop_token stop) {
    std::shared_ptr<VoiceToolDispatcher> tools = self->m_services.tools;
    const VoiceTurn& turn = self->m_host.turn();
    VoiceToolDispatcher::Context context{self->m_host.toolConversationID(), generation, connectionGeneration, epoch,
                                         turn.finalUserAuthorityText};
    context.latestUserIntentText = turn.latestUserIntentText;
    if (self->m_services.memory) context.recentUserIntents = self->m_services.memory->recentUserMessages(12);
    context.echoSuspect = turn.providerEchoSuspectEpoch == epoch;
    if (turn.activeVoiceActionTraceEpoch == epoch) context.voiceActionTraceID = turn.activeVoiceActionTraceID;
    QList<QJsonObject> results = co_await tools->dispatch(calls, context, stop);
    for (QJsonObject& result : results) {
        if (!self) co_return;
        QCoro::Task<QJsonObject> held = holdProvisionalConfirmationUntilFinal(self, std::move(result), epoch,
                                                                              generation, connectionGeneration, stop);
        result = co_await std::move(held);
    }
    if (!self) co_return;
    const VoiceConfirmationHooks& confirmations = self->m_services.confirmations;
    const auto task = self->m_toolDispatchTasks.value(taskID);
    const bool current = task && !stop.stop_requested() && self->m_host.isActive() &&
                         self->m_host.sessionGeneration() == generation && self->m_host.turn().epoch == epoch;
    if (current) {
        QList<GeminiLiveClient::ToolResponse> responses;
        for (qsizetype i = 0; i < calls.size(); ++i) {
            const auto& payload = calls.at(i);
            if (payload.id && self->m_cancelledToolIDs.contains(*payload.id)) continue;
            QJsonObject result =
                i < results.size() ? results.at(i) : UnavailableVoiceToolDispatcher::unavailableResult();
            if (confirmations.reconciled) result = confirmations.reconciled(result);
            responses.append({payload.id, payload.name, result});
            self->m_host.recordTypedToolResult(result, epoch, generation);
            const QString status = result.value(QStringLiteral("status")).toString();
            if (status == QLatin1String("failed")) self->m_host.turn().metricFailed = true;
            if (status == QLatin1String("needs_user") || status == QLatin1String("confirmation_required"))
                self->m_host.turn().metricNeedsUser = true;
        }
        if (!responses.isEmpty() &&
            self->m_host.client().sendToolResponses(responses, task->deliveryToken, connectionGeneration)) {
            if (confirmations.markDelivered)
                for (const auto& response : std::as_const(responses)) confirmations.markDelivered(response.result);
            self->m_host.turn().providerToolSpeechPhase = ProviderToolSpeechLifecyclePolicy::Phase{
                ProviderToolSpeechLifecyclePolicy::Phase::Kind::awaitingPostResult, epoch, generation};
        }
    }
    self->m_toolDispatchTasks.remove(taskID);
    self->m_host.toolTasksChanged();
}

QCoro::Task<QJsonObject> VoiceToolCalls::holdProvisionalConfirmationUntilFinal(
    QPointer<VoiceToolCalls> self, QJsonObject result, quint64 authorityEpoch, qint64 generation,
    qint64 connectionGeneration, std::stop_token stop) {
    // Copied: the session may go while this waits, and the answer still needs them.
    const VoiceConfirmationHooks confirmations = self->m_services.confirmations;
    if (!confirmations.awaitsFinalAuthority || !confirmations.awaitsFinalAuthority(result)) co_return result;
    Clock& clock = *self->m_services.clock;
    const Nanoseconds start = clock.uptime();
    while (self && !stop.stop_requested() && clock.uptime() - start < std::chrono::seconds(2)) {
        Host& host = self->m_host;
        if (!host.isActive() || host.privacyPurgeInProgress() || host.sessionGeneration() != generation ||
            host.turn().epoch != authorityEpoch || !host.client().isCurrentConnectionGeneration(connectionGeneration) ||
            !confirmations.awaitsFinalAuthority(result))
            break;
        co_await clock.sleep(std::chrono::milliseconds(50), stop);
    }
    co_return confirmations.reconciled ? confirmations.reconciled(result) : result;
}

bool VoiceToolCalls::actionInFlight() const {
    const bool tailForEpoch =
        m_host.turn().toolExecutionTail && m_host.turn().toolExecutionTail->authorityEpoch == m_host.turn().epoch;
    return m_host.turn().metricRequestID && (tailForEpoch || !m_toolDispatchTasks.isEmpty());
}

}  // namespace qm
