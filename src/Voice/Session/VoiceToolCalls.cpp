#include "Voice/Session/VoiceToolCalls.h"

#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "DispatchAuthority/Authority/ToolDispatchAuthorityPolicy.h"
#include "Foundation/Runtime/Logging.h"
#include "Voice/Audio/AudioPipeline.h"
#include "Voice/Live/GeminiModels.h"
#include "Voice/Live/GeminiReadinessCache.h"
#include "Voice/Session/AssistantCaption.h"
#include "Voice/Session/AssistantSpeech.h"
#include "Voice/Session/LiveConnection.h"
#include "Voice/Session/TurnRecovery.h"
#include "Voice/Session/TypedCommands.h"
#include "Voice/Session/VoiceSession.h"
#include "Voice/Session/VoiceTurns.h"
#include "Voice/Speech/LiveTranscriber.h"

QM_LOGGING_CATEGORY(lcVoiceToolCalls, "voice")

namespace qm {

VoiceToolCalls::VoiceToolCalls(VoiceSession& session)
    : m_session(session), m_state(session.m_state), m_services(session.m_services) {}

void VoiceToolCalls::handleToolCall(const GeminiLiveEvent::ToolCall& call) {
    m_session.m_recovery->disarmTurnStallWatchdog(true);
    m_session.m_speech->beginInteractionDucking();
    if (m_services.traces && m_session.m_turn.activeVoiceActionTraceEpoch == m_session.m_turn.epoch)
        m_services.traces->mark(m_session.m_turn.activeVoiceActionTraceID, VoiceActionTraceStage::providerToolSelected);
    if (!call.calls.isEmpty()) {
        m_session.m_turn.providerToolSpeechPhase =
            ProviderToolSpeechLifecyclePolicy::Phase{ProviderToolSpeechLifecyclePolicy::Phase::Kind::executing,
                                                     m_session.m_turn.epoch, m_session.m_sessionGeneration};
        m_session.m_audio->flushPlayback(true, 0.9, false);
        m_session.m_caption->interruptAssistantCaption();
        m_session.m_turns->m_pendingModelTranscript.clear();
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
    ToolExecutionTail tail{m_session.m_turn.epoch, {}};
    for (const auto& payload : calls)
        if (payload.id) tail.callIDs.insert(*payload.id);
    m_session.m_turn.toolExecutionTail = tail;
    Q_EMIT m_session.toolDispatchTasksChanged();
    runDispatch(QPointer(this), id, calls, connectionGeneration, m_session.m_sessionGeneration, m_session.m_turn.epoch,
                task->source.get_token());
}

QCoro::Task<> VoiceToolCalls::runDispatch(QPointer<VoiceToolCalls> self, QUuid taskID,
                                          QList<GeminiLiveEvent::FunctionCallPayload> calls,
                                          qint64 connectionGeneration, qint64 generation, quint64 epoch,
                                          std::stop_token stop) {
    std::shared_ptr<VoiceToolDispatcher> tools = self->m_services.tools;
    const VoiceToolDispatcher::Context context{self->m_session.m_toolConversationID, generation, connectionGeneration,
                                               epoch, self->m_session.m_turn.finalUserAuthorityText};
    const QList<QJsonObject> results = co_await tools->dispatch(calls, context, stop);
    if (!self) co_return;
    const auto task = self->m_toolDispatchTasks.value(taskID);
    const bool current = task && !stop.stop_requested() && self->m_session.m_isActive &&
                         self->m_session.m_sessionGeneration == generation && self->m_session.m_turn.epoch == epoch;
    if (current) {
        QList<GeminiLiveClient::ToolResponse> responses;
        for (qsizetype i = 0; i < calls.size(); ++i) {
            const auto& payload = calls.at(i);
            if (payload.id && self->m_cancelledToolIDs.contains(*payload.id)) continue;
            const QJsonObject result =
                i < results.size() ? results.at(i) : UnavailableVoiceToolDispatcher::unavailableResult();
            responses.append({payload.id, payload.name, result});
            if (self->m_session.m_isTextOnlySession) {
                self->m_session.m_typed->typedTurnPresenter().recordToolResult(result);
                self->m_session.m_typed->m_typedConfirmationPresentation.record(result, epoch, generation,
                                                                                self->m_state.captionClearGeneration());
                if (self->m_session.m_typed->m_pendingTypedConfirmation !=
                    self->m_session.m_typed->m_typedConfirmationPresentation.presentation) {
                    self->m_session.m_typed->m_pendingTypedConfirmation =
                        self->m_session.m_typed->m_typedConfirmationPresentation.presentation;
                    Q_EMIT self->m_session.pendingTypedConfirmationChanged();
                }
            }
            self->m_session.m_typed->m_typedSubmissionBoundary.record(result, epoch, generation);
            const QString status = result.value(QStringLiteral("status")).toString();
            if (status == QLatin1String("failed")) self->m_session.m_turn.metricFailed = true;
            if (status == QLatin1String("needs_user") || status == QLatin1String("confirmation_required"))
                self->m_session.m_turn.metricNeedsUser = true;
        }
        if (!responses.isEmpty() &&
            self->m_session.m_live->m_client->sendToolResponses(responses, task->deliveryToken, connectionGeneration)) {
            self->m_session.m_turn.providerToolSpeechPhase = ProviderToolSpeechLifecyclePolicy::Phase{
                ProviderToolSpeechLifecyclePolicy::Phase::Kind::awaitingPostResult, epoch, generation};
        }
    }
    self->m_toolDispatchTasks.remove(taskID);
    Q_EMIT self->m_session.toolDispatchTasksChanged();
}

bool VoiceToolCalls::actionInFlight() const {
    const bool tailForEpoch = m_session.m_turn.toolExecutionTail &&
                              m_session.m_turn.toolExecutionTail->authorityEpoch == m_session.m_turn.epoch;
    return m_session.m_turn.metricRequestID && (tailForEpoch || !m_toolDispatchTasks.isEmpty());
}

}  // namespace qm
