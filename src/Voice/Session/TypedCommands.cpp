#include "Voice/Session/TypedCommands.h"

#include <mutex>

#include <QCoro/QCoroSignal>

#include "Cognition/CognitionService.h"
#include "Core/AppShell/PermissionsManager.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "Foundation/Runtime/Logging.h"
#include "Voice/Dispatch/VoiceToolCalls.h"
#include "Voice/Live/GeminiModels.h"
#include "Voice/Live/GeminiReadinessCache.h"
#include "Voice/Live/LocalReceiptSpeechRenderer.h"
#include "Voice/Live/ReceiptLanguageCatalog.h"
#include "Voice/Session/LiveConnection.h"
#include "Voice/Session/TurnRecovery.h"
#include "Voice/Session/VoiceTurn.h"
#include "Voice/Session/VoiceUserCaptionPresenter.h"

QM_LOGGING_CATEGORY(lcTypedCommands, "voice")

namespace qm {

TypedCommands::TypedCommands(Host& host, Clock& clock, AppState& state, VoiceSessionServices& services, Parts parts)
    : m_host(host), m_parts(parts), m_clock(clock), m_state(state), m_services(services) {}

void TypedCommands::settleToolFeedback(RequestMetricOutcome outcome) {
    if (!m_typedTurnPresenter) return;
    RequestMetricOutcome settled = outcome;
    if (m_typedTurnPresenter->hasVerifiedToolGoal() && outcome != RequestMetricOutcome::cancelled &&
        outcome != RequestMetricOutcome::superseded)
        settled = RequestMetricOutcome::completed;
    m_typedTurnPresenter->settleToolFeedback(rawValue(settled));
}

void TypedCommands::cancelTypedTurn() {
    if (m_typedTurnPresenter) m_typedTurnPresenter->cancel();
}

QCoro::Task<bool> TypedCommands::submitAssistantCommand(QString command,
                                                        std::optional<AppState::TypedCommandSubmissionLease> lease) {
    QPointer<TypedCommands> self(this);
    const QString text = command.trimmed();
    // The lease is the submission's identity: withdrawn or cleared, the command is not sent.
    const auto leaseIsCurrent = [&] {
        return !lease || (self && self->m_state.isCurrentTypedCommandSubmission(*lease));
    };
    if (text.isEmpty() || m_host.privacyPurgeInProgress() || !leaseIsCurrent()) co_return false;
    if (m_typedActivationGate.pending) {
        Q_EMIT infoToShow(
            QStringLiteral("Assistant is connecting"),
            QStringLiteral("Your first request is still opening the assistant. This draft was kept; send it when "
                           "the assistant is ready."));
        co_return false;
    }
    if (!m_host.isActive()) {
        if (m_state.phase() == AppPhase::ready && !m_host.apiKey().trimmed().isEmpty()) {
            m_state.beginTypedHistoryCapture();
            m_host.publishTextOnly(true);
            m_typedActivationGate.pending = TypedAssistantActivationGate::Pending{text, m_host.sessionGeneration() + 1};
            m_pendingTypedStartupTraceID = beginTypedRequestEntry();
            m_host.beginVoiceSession();
            co_return true;
        }
        if (m_state.voiceKeyStatus() == VoiceKeyStatus::unchecked) {
            // The key is there but unchecked: it is tried now, as the network may be back.
            Q_EMIT infoToShow(QStringLiteral("The assistant needs a checked key"),
                              describe(VoiceKeyStatus::unchecked) + QStringLiteral(" Your draft was kept."));
            if (m_services.recheckApiKey) m_services.recheckApiKey();
            co_return false;
        }
        Q_EMIT infoToShow(
            QStringLiteral("Assistant setup needed"),
            QStringLiteral("Add your Gemini API key in Settings › Gemini API key to use the assistant, then send "
                           "your request again. Your draft was kept."));
        co_return false;
    }
    const qint64 generation = m_host.sessionGeneration();
    const auto stillWanted = [&] {
        return self && !self->m_host.lifetime().stop_requested() && self->m_host.isActive() &&
               !self->m_host.privacyPurgeInProgress() && self->m_host.sessionGeneration() == generation &&
               leaseIsCurrent();
    };
    // The user waits from the submit, so a held request is logged from then.
    std::optional<QUuid> held;
    bool heldBack = false;
    // Each change that may free the conversation wakes this step for one check; nothing polls.
    while (!self->typedSubmissionMayProceed(generation)) {
        if (!heldBack) {
            heldBack = true;
            // What a held request waited behind is read from the log when it seems slow.
            qCInfo(lcTypedCommands, "typed request held until the conversation is free (epoch=%llu)",
                   static_cast<unsigned long long>(self->m_host.turn().epoch()));
            if ((held = self->beginTypedRequestEntry())) self->m_heldTypedRequestTraceIDs.insert(*held);
        }
        co_await qCoro(self.data(), &TypedCommands::submissionGateChanged);
        if (!stillWanted()) {
            if (self && held) self->finishHeldTypedRequest(*held);
            co_return false;
        }
    }
    self->sendTypedCommand(text, held);
    co_return true;
}

std::optional<QUuid> TypedCommands::beginTypedRequestEntry() {
    if (!m_services.traces) return std::nullopt;
    const QUuid trace = m_services.traces->begin(VoiceActionTraceSource::typed);
    const QString metric = trace.toString(QUuid::WithoutBraces).toUpper();
    if (m_services.requestMetrics) {
        m_services.requestMetrics->begin(metric, QStringLiteral("typed"), m_host.uptimeSeconds());
        m_services.requestMetrics->markEndpoint(metric, m_host.uptimeSeconds());
    }
    m_services.traces->mark(trace, VoiceActionTraceStage::endpointCommitted);
    return trace;
}

void TypedCommands::finishHeldTypedRequest(const QUuid& id) {
    // Finished once: by the session ending or by the step that held it, whichever comes first.
    if (!m_heldTypedRequestTraceIDs.remove(id)) return;
    if (m_services.requestMetrics)
        m_services.requestMetrics->finish(id.toString(QUuid::WithoutBraces).toUpper(), RequestMetricOutcome::cancelled,
                                          m_host.uptimeSeconds());
    if (m_services.traces) m_services.traces->finish(id, VoiceActionTraceOutcome::cancelled);
}

void TypedCommands::finishHeldTypedRequests() {
    for (const QUuid& id : QSet(m_heldTypedRequestTraceIDs)) finishHeldTypedRequest(id);
}

void TypedCommands::finishIncompleteTypedResponse() {
    if (!m_host.isActive() || !m_host.isTextOnlySession()) return;
    m_parts.recovery.disarmTurnStallWatchdog(true);
    m_parts.recovery.forgetPendingReplay();
    m_parts.recovery.finishStalledAssistantRequest(
        QStringLiteral("Response stopped before finishing"),
        QStringLiteral("The assistant stopped before finishing this response. Partial text was kept. Check any earlier "
                       "action results before retrying; your queued draft has not been sent."));
    Q_EMIT deactivationNeeded("finishIncompleteTypedResponse()", __LINE__);
    m_host.setVoicePhase(VoicePhase::error(QStringLiteral("Response incomplete")));
}

void TypedCommands::finishPendingTypedStartup(RequestMetricOutcome outcome) {
    if (!m_pendingTypedStartupTraceID) return;
    const QUuid id = *m_pendingTypedStartupTraceID;
    m_pendingTypedStartupTraceID.reset();
    if (m_services.requestMetrics)
        m_services.requestMetrics->finish(id.toString(QUuid::WithoutBraces).toUpper(), outcome, m_host.uptimeSeconds());
    if (m_services.traces)
        m_services.traces->finish(id, outcome == RequestMetricOutcome::cancelled ? VoiceActionTraceOutcome::cancelled
                                                                                 : VoiceActionTraceOutcome::failed);
}

TypedAssistantTurnPresenter& TypedCommands::typedTurnPresenter() {
    if (!m_typedTurnPresenter) {
        m_typedTurnPresenter =
            std::make_unique<TypedAssistantTurnPresenter>(m_state, m_clock, TypedResponseLivenessPolicy{}, 0.5);
        QPointer<TypedCommands> self(this);
        m_typedTurnPresenter->waitingOnLocalWork = [self] { return self && self->m_host.toolsInFlight(); };
        m_typedTurnPresenter->onResponseStalled = [self] {
            if (self) self->finishIncompleteTypedResponse();
        };
    }
    return *m_typedTurnPresenter;
}

void TypedCommands::resetTypedConfirmationPresentation() {
    m_typedConfirmationPresentation = {};
    if (!m_pendingTypedConfirmation) return;
    m_pendingTypedConfirmation.reset();
    Q_EMIT pendingConfirmationChanged();
}

void TypedCommands::armVisibleTypedConfirmation(const QUuid& id) {
    if (!m_host.isActive() || !m_host.isTextOnlySession() || m_host.privacyPurgeInProgress()) return;
    const TypedConfirmationPresentationState& state = m_typedConfirmationPresentation;
    const auto& presentation = state.presentation;
    const auto& published = m_pendingTypedConfirmation;
    // Only the question on screen now, of this turn, may be armed; a stale pill arms nothing.
    if (!state.token || !presentation || !published || presentation->id != id ||
        presentation->question != published->question || state.epoch != m_host.turn().epoch() ||
        state.generation != m_host.sessionGeneration() ||
        presentation->captionClearGeneration != m_state.captionClearGeneration())
        return;
    if (m_services.confirmations.arm)
        m_services.confirmations.arm(m_host.toolConversationID(), m_host.sessionGeneration(), m_host.turn().epoch(),
                                     presentation->question, *state.token);
}

void TypedCommands::recordToolResult(const QJsonObject& result, quint64 epoch, qint64 generation,
                                     bool countsForRequest) {
    if (m_host.isTextOnlySession()) {
        if (countsForRequest) typedTurnPresenter().recordToolResult(result);
        m_typedConfirmationPresentation.record(result, epoch, generation, m_state.captionClearGeneration());
        if (m_pendingTypedConfirmation != m_typedConfirmationPresentation.presentation) {
            m_pendingTypedConfirmation = m_typedConfirmationPresentation.presentation;
            Q_EMIT pendingConfirmationChanged();
        }
    }
    m_typedSubmissionBoundary.record(result, epoch, generation);
}

QString TypedCommands::failTypedTurn(const QString& message) {
    TypedAssistantTurnPresenter& presenter = typedTurnPresenter();
    if (m_typedActivationGate.pending && m_typedActivationGate.pending->sessionGeneration == m_host.sessionGeneration())
        presenter.beginUserTurn(m_typedActivationGate.pending->text);
    presenter.fail(message);
    return presenter.assistantText();
}

bool TypedCommands::sendPendingActivationCommand() {
    if (!m_typedActivationGate.pending ||
        m_typedActivationGate.pending->sessionGeneration != m_host.sessionGeneration())
        return false;
    const QString text = m_typedActivationGate.pending->text;
    m_typedActivationGate = {};
    sendTypedCommand(text);
    return true;
}

void TypedCommands::failPendingActivation(qint64 generation, const QString& description) {
    if (!m_typedActivationGate.pending || m_typedActivationGate.pending->sessionGeneration != generation) return;
    TypedAssistantTurnPresenter& presenter = typedTurnPresenter();
    presenter.beginUserTurn(m_typedActivationGate.pending->text);
    presenter.fail(description);
}

void TypedCommands::sendTypedCommand(const QString& command, std::optional<QUuid> held) {
    const QString text = command.trimmed();
    if (m_host.privacyPurgeInProgress() || !m_host.isActive() || text.isEmpty() ||
        !m_parts.live.pendingBelongsToCurrentGeneration()) {
        if (held) finishHeldTypedRequest(*held);
        return;
    }
    m_parts.recovery.markTurnIngress();
    Q_EMIT userTurnTyped();
    if (m_pendingTypedStartupTraceID) {
        const QUuid trace = *m_pendingTypedStartupTraceID;
        m_pendingTypedStartupTraceID.reset();
        m_host.turn().beginVoiceActionTrace(trace);
        m_host.turn().beginRequestMetric(trace.toString(QUuid::WithoutBraces).toUpper());
    } else if (held && m_heldTypedRequestTraceIDs.remove(*held)) {
        m_host.continueVoiceActionTrace(*held);
    } else {
        m_host.beginVoiceActionTrace(VoiceActionTraceSource::typed);
    }
    m_host.turn().commitTypedWords(text);
    if (m_services.traces)
        m_services.traces->mark(m_host.turn().activeVoiceActionTraceID(), VoiceActionTraceStage::endpointCommitted);
    Q_EMIT typedWordsCommitted(text);
    m_state.beginTypedHistoryCapture();
    if (m_host.isTextOnlySession()) {
        m_host.flushTurnTranscripts();
        typedTurnPresenter().beginUserTurn(text);
    } else {
        m_host.userCaptionPresenter().present(text, m_host.turn().epoch(), true,
                                              VoiceUserCaptionPresenter::Source::live);
    }
    Q_EMIT typedWordsShown(text);
    if (!m_host.isActive()) return;
    if (m_parts.live.client().sendUserText(text))
        m_parts.recovery.armTurnStallWatchdog();
    else
        m_parts.recovery.retainCurrentFinalTurnForReconnect(QStringLiteral("session not ready"));
}

bool TypedCommands::typedSubmissionMayProceed(qint64 generation) {
    if (!m_parts.live.liveSessionReady() || typedTurnPresenter().isAwaitingResponse() ||
        typedSubmissionBusy(generation))
        return false;
    return true;
}

void TypedCommands::notifyTypedSubmissionGate() {
    if (m_typedSubmissionGateNotifyQueued) return;
    m_typedSubmissionGateNotifyQueued = true;
    // Queued: the waiting command is sent after the event that freed the conversation is handled.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_typedSubmissionGateNotifyQueued = false;
            Q_EMIT submissionGateChanged();
        },
        Qt::QueuedConnection);
}

bool TypedCommands::typedSubmissionBusy(qint64 generation) {
    if (m_host.voicePhase().kind() == VoicePhase::Kind::speaking || m_host.toolsInFlight() ||
        m_host.assistantTurnOpen())
        return true;
    if (m_typedSubmissionBoundary.questionEpoch == m_host.turn().epoch() &&
        m_typedSubmissionBoundary.questionGeneration == generation)
        return false;
    // The last request was answered: a late tool call of its own is still judged by its
    // words until the next request goes out, and the next request does not wait for one.
    if (m_host.providerToolContinuationPending()) return false;
    return m_host.turn().metricRequestID().has_value();
}

}  // namespace qm
