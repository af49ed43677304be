#include "Voice/Session/VoiceTurns.h"

#include <QCoreApplication>
#include <QJsonArray>

#include "AudioDSP/Audio/BargeInEvidence.h"
#include "AudioDSP/Audio/ExternalMediaControl.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/WorldStateStore.h"
#include "Core/AppShell/PermissionsManager.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Core/Stores/Analytics.h"
#include "Core/Stores/MemoryStore.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "Core/Stores/UsageStore.h"
#include "Core/Tools/ToolName.h"
#include "Foundation/Runtime/Logging.h"
#include "Platform/FrontmostAppMonitor.h"
#include "Platform/UserDefaults.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"
#include "Voice/Audio/AudioPipeline.h"
#include "Voice/Live/GeminiModels.h"
#include "Voice/Live/GeminiReadinessCache.h"
#include "Voice/Live/LocalReceiptSpeechRenderer.h"
#include "Voice/Session/AssistantCaption.h"
#include "Voice/Session/AssistantSpeech.h"
#include "Voice/Session/LocalSpeechTurns.h"
#include "Voice/Session/TypedCommands.h"
#include "Voice/Session/VoiceSessionTasks.h"
#include "Voice/Session/VoiceSystemPrompt.h"
#include "Voice/Session/VoiceUserCaptionPresenter.h"
#include "Voice/Speech/LiveTranscriber.h"
#include "Voice/Speech/SpeechStartupCoordinator.h"
#include "Voice/Speech/WakeWordListener.h"

QM_LOGGING_CATEGORY(lcVoiceTurns, "voice")

namespace qm {

VoiceTurns::VoiceTurns(Host& host, Clock& clock, AppState& state, VoiceSessionServices& services)
    : m_host(host), m_clock(clock), m_state(state), m_services(services) {}

void VoiceTurns::beginVoiceActionTrace(VoiceActionTraceSource source) {
    if (!m_services.traces) return;
    if (source == VoiceActionTraceSource::speech || source == VoiceActionTraceSource::providerTranscript)
        m_state.endTypedHistoryCapture();
    if (source != VoiceActionTraceSource::computerUseContinuation) settleAnsweredRequest();
    if (m_host.turn().activeVoiceActionTraceID())
        m_services.traces->finish(m_host.turn().activeVoiceActionTraceID(), VoiceActionTraceOutcome::superseded);
    const QUuid id = m_services.traces->begin(source);
    m_host.turn().beginVoiceActionTrace(id);
    if (source == VoiceActionTraceSource::computerUseContinuation) return;
    finishRequestMetric(RequestMetricOutcome::superseded);
    m_host.turn().beginRequestMetric(id.toString(QUuid::WithoutBraces).toUpper());
    if (m_services.requestMetrics) {
        const QString kind = source == VoiceActionTraceSource::speech  ? QStringLiteral("speech")
                             : source == VoiceActionTraceSource::typed ? QStringLiteral("typed")
                                                                       : QStringLiteral("providerTranscript");
        m_services.requestMetrics->begin(*m_host.turn().metricRequestID(), kind, m_host.uptimeSeconds());
    }
}

void VoiceTurns::continueVoiceActionTrace(const QUuid& id) {
    if (m_host.turn().activeVoiceActionTraceID() && m_host.turn().activeVoiceActionTraceID() != id && m_services.traces)
        m_services.traces->finish(m_host.turn().activeVoiceActionTraceID(), VoiceActionTraceOutcome::superseded);
    m_host.turn().beginVoiceActionTrace(id);
    finishRequestMetric(RequestMetricOutcome::superseded);
    m_host.turn().beginRequestMetric(id.toString(QUuid::WithoutBraces).toUpper());
}

void VoiceTurns::advanceUserIntentEpoch(bool preserveVoiceActionTrace, bool suspendingComputerUse,
                                        bool providerBookkeeping) {
    Q_EMIT userIntentEpochAdvancing(suspendingComputerUse, providerBookkeeping);
    const std::optional<QUuid> keptTrace =
        preserveVoiceActionTrace ? m_host.turn().activeVoiceActionTraceID() : std::nullopt;
    if (!preserveVoiceActionTrace) {
        settleAnsweredRequest();
        finishRequestMetric(RequestMetricOutcome::superseded);
        if (m_host.turn().activeVoiceActionTraceID() && m_services.traces)
            m_services.traces->finish(m_host.turn().activeVoiceActionTraceID(), VoiceActionTraceOutcome::superseded);
    }
    m_parts.localSpeech->resetLocalSpeechFinalSequence();
    if (m_services.receiptSpeech) m_services.receiptSpeech->beginUserRequest();
    m_parts.localSpeech->retireSegment(m_host.turn().locallyWitnessedAuthoritySegment());
    m_host.turn() = m_host.turn().next();
    if (suspendingComputerUse) m_host.turn().openRequest();
    if (keptTrace) m_host.turn().beginVoiceActionTrace(*keptTrace);
    m_host.userCaptionPresenter().begin(m_host.turn().epoch());
    Q_EMIT userIntentEpochAdvanced(suspendingComputerUse);
}

void VoiceTurns::handleTraceStage(const QUuid& id, VoiceActionTraceStage stage, double uptime) {
    if (!m_host.turn().metricRequestID() ||
        *m_host.turn().metricRequestID() != id.toString(QUuid::WithoutBraces).toUpper() || !m_services.requestMetrics)
        return;
    RequestMetricsStore& metrics = *m_services.requestMetrics;
    switch (stage) {
    case VoiceActionTraceStage::endpointCommitted:
        metrics.markEndpoint(*m_host.turn().metricRequestID(), uptime);
        break;
    case VoiceActionTraceStage::effectCommitted:
        metrics.markEffect(*m_host.turn().metricRequestID(), false, uptime);
        break;
    case VoiceActionTraceStage::effectVerified:
        metrics.markEffect(*m_host.turn().metricRequestID(), true, uptime);
        break;
    case VoiceActionTraceStage::feedbackVisible: metrics.markFeedback(*m_host.turn().metricRequestID(), uptime); break;
    default: break;
    }
}

void VoiceTurns::handleInputTranscript(const QString& fragment) {
    m_lastInputTranscriptAt = m_clock.now();
    m_lastInputTranscriptUptime = m_host.uptimeSeconds();
    if (!m_parts.caption->recentModelSpeech().isEmpty() &&
        BargeInEvidence::isLikelyAssistantEcho(m_pendingUserTranscript + fragment,
                                               m_parts.caption->recentModelSpeech()) &&
        m_host.turn().providerEchoSuspectEpoch() != m_host.turn().epoch()) {
        m_host.turn().markProviderEchoSuspect();
        qCInfo(lcVoiceTurns, "provider transcript marked echo-suspect for epoch %llu",
               static_cast<unsigned long long>(m_host.turn().epoch()));
    }
    m_parts.speech->beginInteractionDucking();
    const quint64 epoch = m_host.turn().epoch();
    if (m_host.turn().completedUserIntentEpoch() == epoch &&
        (m_host.turn().completedProviderTranscriptIngressEpoch() == epoch ||
         (m_pendingUserTranscript.isEmpty() &&
          (m_host.turn().toolBoundaryAwaitingInputTranscriptEpoch() == epoch ||
           m_host.turn().locallyWitnessedAwaitingInputTranscriptEpoch() == epoch)))) {
        m_host.turn().acceptLateInputTranscript();
        if (!fragment.isEmpty()) m_pendingUserTranscript += fragment;
        m_host.turn().hearProviderTranscript(fragment, m_host.uptimeSeconds());
        replaceUserCaptionWithProviderTranscriptIfAvailable(true);
        m_host.turn().endLocalUserIntent();
        return;
    }
    m_parts.caption->finalizeIfPlaybackDrained();
    if (m_pendingUserTranscript.isEmpty()) {
        m_parts.caption->markTranscriptUserBoundary();
        if (!m_host.turn().localUserIntentActive() &&
            m_host.turn().toolBoundaryAwaitingInputTranscriptEpoch() != m_host.turn().epoch() &&
            m_host.turn().locallyWitnessedAwaitingInputTranscriptEpoch() != m_host.turn().epoch()) {
            advanceUserIntentEpoch(false, true);
            beginVoiceActionTrace(VoiceActionTraceSource::providerTranscript);
            m_host.turn().beginProviderUtterance(recognizerOpenSegment());
        }
        m_host.turn().clearInputTranscriptWaits();
    }
    if (!fragment.isEmpty()) m_pendingUserTranscript += fragment;
    if (!m_host.usingLocalCaptions())
        m_host.userCaptionPresenter().present(m_pendingUserTranscript, m_host.turn().epoch(), true,
                                              VoiceUserCaptionPresenter::Source::live);
    m_host.turn().hearProviderTranscript(fragment, m_host.uptimeSeconds());
    if (m_services.traces)
        m_services.traces->mark(m_host.turn().activeVoiceActionTraceEpoch() == m_host.turn().epoch()
                                    ? m_host.turn().activeVoiceActionTraceID()
                                    : std::nullopt,
                                VoiceActionTraceStage::localPartialAvailable);
    replaceUserCaptionWithProviderTranscriptIfAvailable(false);
    m_host.turn().hearProviderWords(m_pendingUserTranscript);
}

void VoiceTurns::replaceUserCaptionWithProviderTranscriptIfAvailable(bool mayBelongToFinalizedLine) {
    if (!m_host.usingLocalCaptions()) return;
    const QString text = m_host.turn().providerTranscriptEvidence().currentText(m_host.turn().epoch()).trimmed();
    if (text.isEmpty()) return;
    m_host.turn().markProviderCaptionOverride();
    m_host.userCaptionPresenter().present(text, m_host.turn().epoch(), !mayBelongToFinalizedLine,
                                          VoiceUserCaptionPresenter::Source::providerOverride);
}

void VoiceTurns::beginEpochProvenByNewAssistantAudio() {
    QString carry;
    if (m_host.turn().completedProviderTranscriptIngressEpoch() == m_host.turn().epoch())
        carry = m_pendingUserTranscript;
    if (!carry.isEmpty()) m_pendingUserTranscript.clear();
    if (m_parts.caption->hasActiveLine()) {
        if (m_parts.caption->playbackDrained())
            m_parts.caption->finalizeIfPlaybackDrained();
        else
            m_parts.caption->interruptAssistantCaption();
    }
    if (!m_parts.caption->hasActiveLine()) {
        flushTurnTranscripts();
        m_state.endCaptionTurn();
    }
    m_parts.caption->markTranscriptUserBoundary();
    advanceUserIntentEpoch(false, false, true);
    if (!carry.isEmpty()) {
        m_pendingUserTranscript += carry;
        m_host.turn().carryProviderWords(carry, m_host.uptimeSeconds());
        if (!m_host.usingLocalCaptions())
            m_host.userCaptionPresenter().present(carry, m_host.turn().epoch(), true,
                                                  VoiceUserCaptionPresenter::Source::live);
    }
}

void VoiceTurns::appendUserTranscript(const QString& text) {
    if (!text.isEmpty()) m_pendingUserTranscript += text;
}

void VoiceTurns::persistUserTranscript(const QString& text, bool isFinal, bool providerTranscription) {
    const QString trimmed = text.trimmed();
    if (m_host.privacyPurgeInProgress() || trimmed.isEmpty()) return;
    if (!m_userTranscriptRecord || m_userTranscriptRecord->epoch != m_host.turn().epoch())
        m_userTranscriptRecord = UserTranscriptRecord{m_host.turn().epoch(), QUuid::createUuid(), {}, {}, {}};
    UserTranscriptRecord& record = *m_userTranscriptRecord;
    if (isFinal) record.finalText = trimmed;
    if (providerTranscription) record.providerText = trimmed;
    const QString keep = record.providerText ? *record.providerText : record.finalText.value_or(trimmed);
    if (keep == record.savedText) return;
    if (m_services.memory) m_services.memory->log(QStringLiteral("user"), keep, record.id);
    if (m_services.usage) m_services.usage->recordTranscript(UsageStore::Event::Kind::user, keep, record.id);
    record.savedText = keep;
}

void VoiceTurns::flushPendingUserTranscript() {
    if (m_pendingUserTranscript.isEmpty()) return;
    const QString provider = m_host.turn().providerTranscriptEvidence().currentText(m_host.turn().epoch()).trimmed();
    if (!provider.isEmpty())
        persistUserTranscript(provider, false, true);
    else
        persistUserTranscript(m_pendingUserTranscript, false, false);
    m_pendingUserTranscript.clear();
}

void VoiceTurns::flushTurnTranscripts() {
    flushPendingUserTranscript();
    const QString assistant = m_pendingModelTranscript.trimmed();
    m_pendingModelTranscript.clear();
    if (assistant.isEmpty() || m_host.privacyPurgeInProgress()) return;
    const QUuid id = QUuid::createUuid();
    if (m_services.memory) m_services.memory->log(QStringLiteral("tandrel"), assistant, id);
    if (m_services.usage) m_services.usage->recordTranscript(UsageStore::Event::Kind::tandrel, assistant, id);
}

std::optional<qint64> openRecognizerSegment(const LiveTranscriber& transcriber) {
    if (!transcriber.isActive()) return std::nullopt;
    return transcriber.currentSegmentIdentifier();
}

std::optional<qint64> VoiceTurns::recognizerOpenSegment() const { return openRecognizerSegment(m_host.transcriber()); }

bool VoiceTurns::ownedWorkOrToolsBusy() const { return m_host.toolsInFlight(); }

RequestMetricOutcome VoiceTurns::settledMetricOutcome() const {
    if (m_host.turn().metricNeedsUser()) return RequestMetricOutcome::needsUser;
    if (m_host.turn().metricFailed()) return RequestMetricOutcome::failed;
    return RequestMetricOutcome::unverified;
}

void VoiceTurns::handleAssistantTurnComplete() {
    if (!m_host.isTextOnlySession() && m_parts.localSpeech->finalSequenceBelongsTo(m_host.turn().epoch()) &&
        !m_host.turn().locallyWitnessedAuthorityText().isEmpty() && !m_host.turn().latestUserIntentIsFinal() &&
        m_host.turn().locallyWitnessedAuthoritySegment() &&
        recognizerOpenSegment() == m_host.turn().locallyWitnessedAuthoritySegment() &&
        !m_parts.localSpeech->isProviderTurnBoundary(*m_host.turn().locallyWitnessedAuthoritySegment())) {
        m_host.audio().markAssistantTurnComplete();
        m_parts.speech->closeAssistantTurn();
        qCInfo(lcVoiceTurns, "retained current local speech across an earlier provider completion");
        return;
    }
    if (m_host.isTextOnlySession()) {
        m_parts.typed->typedTurnPresenter().cancel();
        m_state.endCaptionTurn();
        m_host.setVoicePhase(VoicePhase::listening());
    }
    if (!m_parts.caption->hasActiveLine()) {
        m_host.audio().markAssistantTurnComplete();
        commitTurnUsage();
        flushTurnTranscripts();
        m_state.endCaptionTurn();
    } else {
        m_parts.caption->markTurnComplete();
        m_host.audio().markAssistantTurnComplete();
        commitTurnUsage();
        if (!m_parts.caption->hasAudio()) m_parts.caption->interruptAssistantCaption();
    }
    m_parts.speech->resetTurnState();
    const double now = m_host.uptimeSeconds();
    if (m_host.turn().completeUserIntent(now)) flushPendingUserTranscript();
    if (m_host.turn().pendingProviderToolContinuation())
        qCInfo(lcVoiceTurns, "retained one-shot final authority for delayed provider tool (epoch=%llu)",
               static_cast<unsigned long long>(m_host.turn().epoch()));
    if (ownedWorkOrToolsBusy() || m_host.turn().pendingProviderToolContinuation()) {
        if (!ownedWorkOrToolsBusy() && m_host.turn().pendingProviderToolContinuation())
            scheduleMetricSettlementAfterContinuationWindow();
    } else {
        finishRequestMetric(settledMetricOutcome());
    }
    m_parts.speech->scheduleInteractionDuckingRestore();
}

std::optional<PendingProviderToolContinuation> VoiceTurns::validPendingProviderToolContinuation() {
    if (!m_host.turn().pendingProviderToolContinuation()) return std::nullopt;
    const auto& continuation = *m_host.turn().pendingProviderToolContinuation();
    const quint64 epoch = continuation.authorityEpoch;
    const double now = m_host.uptimeSeconds();
    // After the turn only batches these words carried run in its epoch: when all of them only
    // read, the tail and the read content are theirs.
    const bool onlyLateReads = continuation.carriedLateReads;
    const bool valid =
        epoch == m_host.turn().epoch() && !continuation.text.trimmed().isEmpty() &&
        (onlyLateReads ||
         (!(m_host.turn().toolExecutionTail() && m_host.turn().toolExecutionTail()->authorityEpoch == epoch) &&
          m_host.turn().untrustedToolContextEpoch() != epoch)) &&
        m_host.turn().providerEchoSuspectEpoch() != epoch && now >= continuation.completedAtUptime &&
        now <= continuation.completedAtUptime + 6.0;
    if (!valid) {
        m_host.turn().dropProviderToolContinuation();
        return std::nullopt;
    }
    return continuation;
}

void VoiceTurns::scheduleMetricSettlementAfterContinuationWindow() {
    if (!m_host.turn().metricRequestID()) return;
    const qint64 generation = m_host.sessionGeneration();
    const quint64 epoch = m_host.turn().epoch();
    const QString requestID = *m_host.turn().metricRequestID();
    const std::stop_token stop = m_metricSettlementTask.start();
    VoiceSessionTasks::runAfter(
        m_clock, VoiceSessionTasks::seconds(6.1), stop, [self = QPointer(this), generation, epoch, requestID] {
            if (!self || !self->m_host.isActive() || self->m_host.sessionGeneration() != generation ||
                self->m_host.turn().epoch() != epoch || self->m_host.turn().metricRequestID() != requestID ||
                self->m_host.turn().completedUserIntentEpoch() != epoch)
                return;
            if (!self->ownedWorkOrToolsBusy() && !self->validPendingProviderToolContinuation())
                self->finishRequestMetric(self->settledMetricOutcome());
        });
}

void VoiceTurns::commitTurnUsage() {
    if (!m_pendingTurnUsage) return;
    if (m_services.usage && !m_host.privacyPurgeInProgress()) m_services.usage->recordTurnUsage(*m_pendingTurnUsage);
    m_pendingTurnUsage.reset();
}

void VoiceTurns::settleAnsweredRequest() {
    // The last request was answered and only its window for a late tool call was open: it
    // ends as it went, not as superseded by the next.
    if (m_host.turn().metricRequestID() && m_host.turn().completedUserIntentEpoch() == m_host.turn().epoch() &&
        !ownedWorkOrToolsBusy())
        finishRequestMetric(settledMetricOutcome());
}

void VoiceTurns::finishRequestMetric(RequestMetricOutcome outcome) {
    m_metricSettlementTask.cancel();
    if (!m_host.turn().metricRequestID()) return;
    if (m_host.isTextOnlySession()) m_parts.typed->settleToolFeedback(outcome);
    if (m_services.requestMetrics)
        m_services.requestMetrics->finish(*m_host.turn().metricRequestID(), outcome, m_host.uptimeSeconds());
    if (m_services.traces && m_host.turn().activeVoiceActionTraceID() &&
        m_host.turn().activeVoiceActionTraceID()->toString(QUuid::WithoutBraces).toUpper() ==
            *m_host.turn().metricRequestID()) {
        VoiceActionTraceOutcome traced = VoiceActionTraceOutcome::failed;
        switch (outcome) {
        case RequestMetricOutcome::completed: traced = VoiceActionTraceOutcome::verified; break;
        case RequestMetricOutcome::failed: traced = VoiceActionTraceOutcome::failed; break;
        case RequestMetricOutcome::unverified: traced = VoiceActionTraceOutcome::pending; break;
        case RequestMetricOutcome::needsUser: traced = VoiceActionTraceOutcome::needsUser; break;
        case RequestMetricOutcome::cancelled: traced = VoiceActionTraceOutcome::cancelled; break;
        case RequestMetricOutcome::superseded: traced = VoiceActionTraceOutcome::superseded; break;
        }
        m_services.traces->finish(m_host.turn().activeVoiceActionTraceID(), traced);
    }
    m_host.turn().endRequestMetric();
    m_parts.typed->notifyTypedSubmissionGate();
}

void VoiceTurns::beginSession() {
    m_pendingUserTranscript.clear();
    m_pendingModelTranscript.clear();
    m_userTranscriptRecord.reset();
}

}  // namespace qm
