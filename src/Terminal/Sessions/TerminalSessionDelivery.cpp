// Prompt delivery: what the screen must show before each prompt the application
// types into a card, and the write itself. The queue keeps order and outcomes.
#include <algorithm>

#include <QPointer>

#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/Toast.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Foundation/Runtime/Logging.h"
#include "Terminal/Sessions/Delivery/TerminalInjectionWirePayloadPolicy.h"
#include "Terminal/Sessions/Delivery/TerminalPromptInputPolicy.h"
#include "Terminal/Sessions/Reading/TerminalReadinessPolicy.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Vt/VtScreen.h"

QM_LOGGING_CATEGORY(lcTerminalDelivery, "terminal-delivery")

namespace qm {
namespace {

using Requirement = TerminalSession::InjectionComposerRequirement;
using Queue = TerminalPromptDeliveryQueue;

const QString controlCharactersMessage =
    QStringLiteral("The terminal prompt contained control characters, so nothing was written.");
const QString chatNotReadyMessage = QStringLiteral("The native chat is not ready to accept a message yet.");
const QString processExitedMessage =
    QStringLiteral("The terminal process has exited. Open a new terminal and try again.");
const QString draftBusyMessage = QStringLiteral("The terminal draft changed or is busy. Nothing was queued.");
const QString noVerifiedDraftMessage =
    QStringLiteral("The terminal does not have one verified editable draft. Nothing was changed.");
const QString notAtEmptyPromptMessage = QStringLiteral(
    "The terminal is not at a verified empty interactive prompt yet. Read it and retry after it is ready.");
const QString draftMismatchMessage =
    QStringLiteral("The terminal draft no longer matches the approved draft. Nothing was written.");
const QString authoredDraftChangedMessage =
    QStringLiteral("The Quillmere-authored draft changed or a blocking dialog appeared. Nothing was submitted.");
const QString liveInputExitedMessage =
    QStringLiteral("The exact coding-agent process exited before Quillmere could serialize the immediate input write.");
const QString submitChangedMessage =
    QStringLiteral("The terminal composer changed before delivery, so Quillmere did not write or submit anything.");
const QString insertChangedMessage =
    QStringLiteral("The terminal composer changed before delivery, so Quillmere did not write anything.");

const char* requirementName(Requirement requirement) {
    switch (requirement) {
    case Requirement::empty: return "empty";
    case Requirement::draft: return "draft";
    case Requirement::authoredDraftSubmit: return "authored_draft_submit";
    case Requirement::liveAgentInput: return "live_agent_input";
    }
    return "unknown";
}

}  // namespace

// --- Notices and writes ---------------------------------------------------------

void TerminalSession::postDeliveryWarning(const QString& title, const QString& message) {
    if (!m_services.errors) return;
    Toast toast;
    toast.style = ToastStyle::warning;
    toast.title = title;
    toast.message = message;
    m_services.errors->post(std::move(toast), deliveryToastDuration);
}

void TerminalSession::markInjected() {
    m_lastInjection = m_services.clock->now();
    Q_EMIT lastInjectionChanged();
}

std::expected<void, PseudoTerminalError> TerminalSession::sendInput(QByteArrayView bytes) {
    if (!m_terminalView->isProcessRunning()) return std::unexpected(PseudoTerminalError::notRunning);
    if (bytes.isEmpty()) return {};
    m_drafts.recordEditorMutation();
    // One block: a prompt and its submit must not reach the agent as separate reads we chose.
    // The terminal was open just above, and its write only queues the bytes behind earlier ones.
    m_terminalView->writeToProcess(bytes);
    return {};
}

// --- Entry ----------------------------------------------------------------------

bool TerminalSession::inject(InjectionRequest request) {
    const auto failNow = [&](const QString& message, bool toastWithoutCallback) {
        if (request.onFailure)
            request.onFailure(message);
        else if (toastWithoutCallback)
            postDeliveryWarning(QStringLiteral("Prompt wasn't delivered"), message);
        return false;
    };

    if (request.cancellationToken && request.cancellationToken->isCancelled()) {
        if (request.onCancelled) request.onCancelled(false);
        return false;
    }
    const std::optional<QString> normalized = TerminalPromptInputPolicy::normalizedForDelivery(request.prompt);
    if (!normalized) return failNow(controlCharactersMessage, false);

    if (chatPromptRelay) {
        const QPointer<TerminalSession> self(this);
        if (!chatPromptRelay(*normalized, request.submit)) return failNow(chatNotReadyMessage, true);
        if (self) markInjected();
        if (request.onQueued) request.onQueued();
        if (request.onWritten) request.onWritten();
        return true;
    }
    if (!m_isRunning || m_runtimeState == TerminalRuntimeState::exited) return failNow(processExitedMessage, true);

    QueuedInjection item{*normalized,
                         request.submit,
                         request.composerRequirement,
                         request.expectedDraftIdentity,
                         request.allowsPromptCycleDraftInsertion,
                         request.cancellationToken,
                         request.onWritten,
                         request.onCancelled,
                         request.onFailure};
    const std::shared_ptr<InjectionOutcome> outcome = item.outcome;

    if (!request.awaitsReadyComposer && agent != AgentKind::shell) {
        markInjected();
        m_queue.start(std::move(item));
        return *outcome == InjectionOutcome::written;
    }

    const Requirement requirement = request.composerRequirement;
    const bool hasExpectedIdentity = request.expectedDraftIdentity && !request.expectedDraftIdentity->isEmpty();
    bool deliverable = false;
    bool bypassesGate = false;
    switch (requirement) {
    case Requirement::empty:
        if (agent == AgentKind::shell) {
            applyReadinessDecision(currentReadinessDecision(), false);
            deliverable = m_runtimeState == TerminalRuntimeState::ready;
        } else {
            deliverable = deliveryComposerState() == TerminalComposerState::empty ||
                          (request.cognitionConfirmedEmpty && m_runtimeState == TerminalRuntimeState::ready);
        }
        break;
    case Requirement::draft:
        deliverable =
            hasExpectedIdentity && m_queue.isIdle() &&
            currentVerifiedDraftIdentity(request.allowsPromptCycleDraftInsertion) == request.expectedDraftIdentity;
        bypassesGate = request.allowsPromptCycleDraftInsertion && !request.submit;
        break;
    case Requirement::authoredDraftSubmit:
        deliverable = hasExpectedIdentity &&
                      verifiedAuthoredDraftIdentityForImmediateSubmission() == request.expectedDraftIdentity;
        bypassesGate = true;
        break;
    case Requirement::liveAgentInput:
        deliverable = agent != AgentKind::shell && m_isRunning && m_runtimeState != TerminalRuntimeState::exited;
        bypassesGate = true;
        break;
    }
    if (m_queue.isInFlight() || (!bypassesGate && m_promptCycleGate.isAwaitingFreshPrompt)) deliverable = false;

    const bool appendsToDraft = requirement == Requirement::draft || requirement == Requirement::authoredDraftSubmit;
    const auto refuse = [&] {
        if (request.onFailure) {
            if (m_attentionMessage)
                request.onFailure(*m_attentionMessage);
            else if (requirement == Requirement::draft)
                request.onFailure(noVerifiedDraftMessage);
            else
                request.onFailure(notAtEmptyPromptMessage);
        }
        return false;
    };
    bool deliverNow = false;
    if (deliverable) {
        const bool queueEmpty = m_queue.queuedCount() == 0;
        if (request.rejectIfNotImmediatelyDeliverable && !queueEmpty) return refuse();
        if (appendsToDraft && !queueEmpty) return failNow(draftBusyMessage, false);
        deliverNow = appendsToDraft || queueEmpty;
    } else {
        if (request.rejectIfNotImmediatelyDeliverable) return refuse();
        if (appendsToDraft) return failNow(draftBusyMessage, false);
    }

    markInjected();
    if (requirement == Requirement::liveAgentInput) {
        m_queue.start(std::move(item));
        return *outcome == InjectionOutcome::written;
    }
    qCDebug(lcTerminalDelivery, "event=accepted requirement=%s submit=%d deliver_now=%d queued=%lld",
            requirementName(requirement), int(request.submit), int(deliverNow),
            static_cast<long long>(m_queue.queuedCount()));
    m_queue.enqueue(std::move(item));
    Q_EMIT injectionDeliveryChanged();
    if (deliverNow) m_queue.deliverNext();
    if (*outcome != InjectionOutcome::pending) return *outcome == InjectionOutcome::written;
    // Still waiting, whether queued behind others or found not ready at the
    // head: either way the caller hears that it was queued.
    if (request.onQueued) request.onQueued();
    return *outcome != InjectionOutcome::ended;
}

// --- The queue --------------------------------------------------------------------

TerminalSession::HeadVerdict TerminalSession::judgeQueueHead(const QueuedInjection& head) {
    const Requirement requirement = head.composerRequirement;
    const bool gated = requirement == Requirement::empty ||
                       (requirement == Requirement::draft && !(head.allowsPromptCycleDraftInsertion && !head.submit));
    if (gated && m_promptCycleGate.isAwaitingFreshPrompt) return HeadVerdict::wait();

    const bool hasExpectedIdentity = head.expectedDraftIdentity.has_value();
    switch (requirement) {
    case Requirement::empty:
        if (agent == AgentKind::shell) {
            const QPointer<TerminalSession> self(this);
            applyReadinessDecision(currentReadinessDecision(), false);
            if (!self || m_runtimeState != TerminalRuntimeState::ready) return HeadVerdict::wait();
        } else {
            const InteractionSnapshot snapshot = interactionSnapshot();
            const auto bound = m_drafts.reconciledIdentity(snapshot.editorEvidence.contentState);
            if (verifiedComposerState(snapshot, bound, false) != TerminalComposerState::empty)
                return HeadVerdict::wait();
        }
        return HeadVerdict::deliver();
    case Requirement::draft:
        if (hasExpectedIdentity &&
            currentVerifiedDraftIdentity(head.allowsPromptCycleDraftInsertion) == head.expectedDraftIdentity) {
            return HeadVerdict::deliver();
        }
        return HeadVerdict::fail(draftMismatchMessage);
    case Requirement::authoredDraftSubmit:
        // The head itself is queued: the public check would always refuse it.
        if (hasExpectedIdentity && submittableAuthoredDraftIdentity() == head.expectedDraftIdentity)
            return HeadVerdict::deliver();
        return HeadVerdict::fail(authoredDraftChangedMessage);
    case Requirement::liveAgentInput:
        if (agent != AgentKind::shell && m_isRunning && m_runtimeState != TerminalRuntimeState::exited)
            return HeadVerdict::deliver();
        return HeadVerdict::fail(liveInputExitedMessage);
    }
    return HeadVerdict::wait();
}

void TerminalSession::performInject(const QueuedInjection& item, std::uint64_t generation) {
    const QPointer<TerminalSession> self(this);
    const std::optional<QString> normalized = TerminalPromptInputPolicy::normalizedForDelivery(item.prompt);
    if (!normalized) {
        m_queue.hold(generation, Nanoseconds::zero());
        Queue::reportFailure(item, controlCharactersMessage);
        return;
    }
    const Requirement requirement = item.composerRequirement;
    const bool appendingToDraft = requirement == Requirement::draft || requirement == Requirement::authoredDraftSubmit;
    const bool bracketedPaste = m_terminalView->screen().modes().bracketedPaste;
    const TerminalInjectionWirePayload payload =
        TerminalInjectionWirePayloadPolicy::payload(*normalized, appendingToDraft, item.submit, bracketedPaste);

    bool wrote = false;
    bool cancelled = false;
    const auto step = [&] { wrote = performWriteStep(item, *normalized, payload.bytes, payload.hasPromptText); };
    if (item.cancellationToken) {
        // A cancel decided before this point wins; one arriving during the write does not interrupt it.
        cancelled = !item.cancellationToken->performIfActive(step);
    } else {
        step();
    }
    if (!self) {
        if (cancelled)
            Queue::reportCancelled(item);
        else if (wrote)
            Queue::reportWritten(item);
        else
            Queue::reportFailure(item, item.submit ? submitChangedMessage : insertChangedMessage);
        return;
    }

    if (cancelled) {
        m_queue.hold(generation, Nanoseconds::zero());
        Queue::reportCancelled(item);
    } else if (wrote) {
        m_queue.hold(generation, item.submit ? submitSettleDelay : insertSettleDelay);
        markInjected();
        qCDebug(lcTerminalDelivery, "event=written requirement=%s submit=%d bytes=%lld", requirementName(requirement),
                int(item.submit), static_cast<long long>(payload.bytes.size()));
        Queue::reportWritten(item);
    } else {
        m_queue.hold(generation, Nanoseconds::zero());
        Queue::reportFailure(item, item.submit ? submitChangedMessage : insertChangedMessage);
    }
}

bool TerminalSession::performWriteStep(const QueuedInjection& item, const QString& normalized, const QString& bytes,
                                       bool hasPromptText) {
    if (!composerStillMatches(item)) return false;
    if (agent == AgentKind::shell) {
        // The card leaves ready at once instead of on the shell's next title marker.
        const QPointer<TerminalSession> self(this);
        m_shellPromptSignal = ShellPromptSignal::busy;
        applyReadinessDecision(TerminalReadinessDecision::waiting(), false);
        if (!self) return false;
    }
    if (item.submit) {
        if (agent != AgentKind::shell) {
            m_hasObservedAgentTurn = true;
            m_promptCycleGate.arm(m_terminalOutputRevision);
        }
        (void)sendInput(bytes.toUtf8());
        return true;
    }
    if (agent != AgentKind::shell && item.allowsPromptCycleDraftInsertion) m_promptCycleGate.reset();
    if (hasPromptText) {
        const auto segments =
            m_drafts.preparedRenderSegments(item.composerRequirement == Requirement::draft, normalized);
        (void)sendInput(bytes.toUtf8());
        m_drafts.establish(segments);
    }
    return true;
}

bool TerminalSession::composerStillMatches(const QueuedInjection& item) {
    if (agent != AgentKind::shell) return m_isRunning && m_runtimeState != TerminalRuntimeState::exited;
    switch (item.composerRequirement) {
    case Requirement::empty: return m_shellPromptSignal == ShellPromptSignal::ready;
    case Requirement::draft:
        return item.expectedDraftIdentity &&
               currentVerifiedDraftIdentity(item.allowsPromptCycleDraftInsertion) == item.expectedDraftIdentity;
    case Requirement::authoredDraftSubmit:
        // The item is the active delivery here, so the queue-aware check would refuse it.
        return item.expectedDraftIdentity && submittableAuthoredDraftIdentity() == item.expectedDraftIdentity;
    case Requirement::liveAgentInput: return false;
    }
    return false;
}

void TerminalSession::failPendingInjections(const QString& reason) {
    const QPointer<TerminalSession> self(this);
    const QString title = m_title;
    const int untold = m_queue.failPending(reason);
    if (untold == 0 || !self) return;
    postDeliveryWarning(QStringLiteral("%1 pending %2 weren't delivered to %3")
                            .arg(untold)
                            .arg(untold == 1 ? QStringLiteral("prompt") : QStringLiteral("prompts"), title),
                        reason);
}

// --- Questions around a delivery ----------------------------------------------------

QCoro::Task<bool> TerminalSession::awaitSubmittedPromptAcceptanceEvidence(std::chrono::duration<double> timeout,
                                                                          std::stop_token stop) {
    const QPointer<TerminalSession> self(this);
    Clock* const clock = m_services.clock;
    // Held within what a duration in nanoseconds can count.
    const double requested = timeout.count();
    const double seconds = requested > 0 ? std::min(requested, 9.0e9) : 0.0;
    const auto limit = std::chrono::duration_cast<Nanoseconds>(std::chrono::duration<double>(seconds));
    const Nanoseconds deadline = saturatingAdd(clock->uptime(), limit);
    while (true) {
        if (!self || !self->m_isRunning || self->m_runtimeState == TerminalRuntimeState::exited) co_return false;
        const bool evidence = self->agent == AgentKind::shell ? self->m_shellPromptSignal != ShellPromptSignal::ready
                                                              : self->m_promptCycleGate.sawNonReady ||
                                                                    !self->m_promptCycleGate.isAwaitingFreshPrompt;
        if (evidence) co_return true;
        if (clock->uptime() >= deadline || stop.stop_requested()) co_return false;
        auto pause = clock->sleep(acceptancePollInterval, stop);
        co_await pause;
    }
}

bool TerminalSession::submittedPromptStalledInComposer() {
    if (agent == AgentKind::shell || !m_isRunning || m_runtimeState == TerminalRuntimeState::exited ||
        !m_promptCycleGate.isAwaitingFreshPrompt || !m_queue.isIdle()) {
        return false;
    }
    const InteractionSnapshot snapshot = interactionSnapshot();
    const auto bound = m_drafts.reconciledIdentity(snapshot.editorEvidence.contentState);
    return composerStateOf(snapshot, false, bound && !bound->isEmpty()) == TerminalComposerState::draft;
}

bool TerminalSession::emptyInsertNeedsCognition() {
    if (agent != AgentKind::claude && agent != AgentKind::codex) return false;
    if (!m_isRunning || m_runtimeState != TerminalRuntimeState::ready || !m_queue.isIdle() ||
        m_promptCycleGate.isAwaitingFreshPrompt) {
        return false;
    }
    const TerminalComposerState state = deliveryComposerState();
    return state == TerminalComposerState::draft || state == TerminalComposerState::busyOrUnverified;
}

// --- Draft identities -------------------------------------------------------------

std::optional<QString> TerminalSession::currentVerifiedDraftIdentity(bool allowsPromptCycleDraftInsertion) {
    const InteractionSnapshot snapshot = interactionSnapshot();
    const auto bound = m_drafts.reconciledIdentity(snapshot.editorEvidence.contentState);
    if (verifiedComposerState(snapshot, bound, allowsPromptCycleDraftInsertion) != TerminalComposerState::draft)
        return std::nullopt;
    if (bound) return bound;
    return m_drafts.screenDraftIdentity(snapshot.cursorRow, snapshot.cursorColumn, snapshot.styledRows,
                                        snapshot.composerSpans);
}

std::optional<QString> TerminalSession::verifiedDraftIdentity() {
    if (!m_queue.isIdle()) return std::nullopt;
    return currentVerifiedDraftIdentity(false);
}

std::optional<QString> TerminalSession::verifiedAuthoredDraftIdentityForImmediateSubmission() {
    if (!m_queue.isIdle()) return std::nullopt;
    return submittableAuthoredDraftIdentity();
}

std::optional<QString> TerminalSession::submittableAuthoredDraftIdentity() {
    if (agent == AgentKind::shell || !m_isRunning || m_runtimeState == TerminalRuntimeState::exited)
        return std::nullopt;
    const InteractionSnapshot snapshot = interactionSnapshot();
    const auto identity = m_drafts.reconciledIdentity(snapshot.editorEvidence.contentState);
    if (!identity) return std::nullopt;
    const TerminalComposerState state = TerminalReadinessPolicy::authoredDraftSubmissionState(
        snapshot.visibleText, snapshot.statusEvidenceRows, true, m_isRunning);
    return state == TerminalComposerState::draft ? identity : std::nullopt;
}

}  // namespace qm
