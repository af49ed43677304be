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
#include "Terminal/Sessions/Launch/AgentProfile.h"
#include "Terminal/Sessions/Reading/TerminalReadinessPolicy.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Vt/VtScreen.h"

QM_LOGGING_CATEGORY(lcTerminalDelivery, "terminal-delivery")

namespace qm {
namespace {

using Requirement = TerminalSession::InjectionComposerRequirement;

using Kind = TerminalDeliveryError::Kind;

TerminalDeliveryError failure(Kind kind) { return TerminalDeliveryError::of(kind); }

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
    // One block: a prompt and its submit must not reach the agent as separate reads we chose.
    auto written = m_terminalView->writeToProcess(bytes);
    // Only bytes that reached the child edit the composer. The child's answer is read
    // from the event loop, so counting the edit after the write sees the same screen.
    if (written && !bytes.isEmpty()) m_drafts.recordEditorMutation();
    return written;
}

// --- Entry ----------------------------------------------------------------------

TerminalDeliveryTicket TerminalSession::inject(InjectionRequest request) {
    TerminalDeliveryTicket ticket;
    const auto failNow = [&ticket](TerminalDeliveryError error) {
        ticket.finishFailed(std::move(error));
        return ticket;
    };

    if (request.cancellationToken && request.cancellationToken->isCancelled()) {
        ticket.finishCancelled();
        return ticket;
    }
    const std::optional<QString> normalized = TerminalPromptInputPolicy::normalizedForDelivery(request.prompt);
    if (!normalized) return failNow(failure(Kind::controlCharacters));

    if (chatPromptRelay) {
        const QPointer<TerminalSession> self(this);
        if (!chatPromptRelay(*normalized, request.submit)) return failNow(failure(Kind::chatNotReady));
        if (self) markInjected();
        ticket.finishWritten();
        return ticket;
    }
    if (!m_isRunning || m_runtimeState == TerminalRuntimeState::exited) return failNow(failure(Kind::processExited));

    QueuedInjection item{*normalized,
                         request.submit,
                         request.composerRequirement,
                         request.expectedDraftIdentity,
                         request.allowsPromptCycleDraftInsertion,
                         request.cancellationToken,
                         ticket};

    if (!request.awaitsReadyComposer && agent != AgentKind::shell) {
        markInjected();
        m_queue.start(std::move(item));
        return ticket;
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
        if (m_attentionMessage) return failNow(TerminalDeliveryError::needsAttention(*m_attentionMessage));
        return failNow(failure(requirement == Requirement::draft ? Kind::noVerifiedDraft : Kind::notAtEmptyPrompt));
    };
    bool deliverNow = false;
    if (deliverable) {
        const bool queueEmpty = m_queue.queuedCount() == 0;
        if (request.rejectIfNotImmediatelyDeliverable && !queueEmpty) return refuse();
        if (appendsToDraft && !queueEmpty) return failNow(failure(Kind::draftBusy));
        deliverNow = appendsToDraft || queueEmpty;
    } else {
        if (request.rejectIfNotImmediatelyDeliverable) return refuse();
        if (appendsToDraft) return failNow(failure(Kind::draftBusy));
    }

    markInjected();
    if (requirement == Requirement::liveAgentInput) {
        m_queue.start(std::move(item));
        return ticket;
    }
    qCDebug(lcTerminalDelivery, "event=accepted requirement=%s submit=%d deliver_now=%d queued=%lld",
            requirementName(requirement), int(request.submit), int(deliverNow),
            static_cast<long long>(m_queue.queuedCount()));
    m_queue.enqueue(std::move(item));
    Q_EMIT injectionDeliveryChanged();
    // Whether queued behind others or found not ready at the head, a prompt still
    // waiting comes back queued.
    if (deliverNow) m_queue.deliverNext();
    return ticket;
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
        return HeadVerdict::fail(failure(Kind::draftMismatch));
    case Requirement::authoredDraftSubmit:
        // The head itself is queued: the public check would always refuse it.
        if (hasExpectedIdentity && submittableAuthoredDraftIdentity() == head.expectedDraftIdentity)
            return HeadVerdict::deliver();
        return HeadVerdict::fail(failure(Kind::authoredDraftChanged));
    case Requirement::liveAgentInput:
        if (agent != AgentKind::shell && m_isRunning && m_runtimeState != TerminalRuntimeState::exited)
            return HeadVerdict::deliver();
        return HeadVerdict::fail(failure(Kind::liveInputExited));
    }
    return HeadVerdict::wait();
}

void TerminalSession::performInject(const QueuedInjection& item, std::uint64_t generation) {
    const QPointer<TerminalSession> self(this);
    // A copy: the item may go with the queue while the write runs.
    const TerminalDeliveryTicket ticket = item.ticket;
    const std::optional<QString> normalized = TerminalPromptInputPolicy::normalizedForDelivery(item.prompt);
    if (!normalized) {
        m_queue.hold(generation, Nanoseconds::zero());
        ticket.finishFailed(failure(Kind::controlCharacters));
        return;
    }
    const Requirement requirement = item.composerRequirement;
    const bool appendingToDraft = requirement == Requirement::draft || requirement == Requirement::authoredDraftSubmit;
    const bool bracketedPaste = m_terminalView->screen().modes().bracketedPaste;
    const TerminalInjectionWirePayload payload =
        TerminalInjectionWirePayloadPolicy::payload(*normalized, appendingToDraft, item.submit, bracketedPaste);

    // None: cancelled before anything was written.
    std::optional<std::expected<void, TerminalDeliveryError>> written;
    const auto step = [&] { written = performWriteStep(item, *normalized, payload.bytes, payload.hasPromptText); };
    if (item.cancellationToken) {
        // A cancel decided before this point wins; one arriving during the write does not interrupt it.
        item.cancellationToken->performIfActive(step);
    } else {
        step();
    }
    if (self) {
        const bool settles = written && *written;
        m_queue.hold(generation, !settles ? Nanoseconds::zero() : item.submit ? submitSettleDelay : insertSettleDelay);
        if (settles) {
            markInjected();
            qCDebug(lcTerminalDelivery, "event=written requirement=%s submit=%d bytes=%lld",
                    requirementName(requirement), int(item.submit), static_cast<long long>(payload.bytes.size()));
        }
    }
    if (!written) {
        ticket.finishCancelled();
    } else if (*written) {
        ticket.finishWritten();
    } else {
        const TerminalDeliveryError error = written->error();
        // The prompt's caller may be gone; the user still hears that it was not written.
        const bool unheard = !ticket.isAwaited() && error.kind() == Kind::writeFailed;
        ticket.finishFailed(error);
        if (unheard && self) postDeliveryWarning(QStringLiteral("Prompt wasn't delivered"), describe(error));
    }
}

std::expected<void, TerminalDeliveryError> TerminalSession::performWriteStep(const QueuedInjection& item,
                                                                             const QString& normalized,
                                                                             const QString& bytes, bool hasPromptText) {
    const auto composerChanged = [&item] {
        return std::unexpected(
            failure(item.submit ? Kind::composerChangedBeforeSubmit : Kind::composerChangedBeforeInsert));
    };
    const auto writeFailed = [](PseudoTerminalError error) {
        return std::unexpected(TerminalDeliveryError::writeFailed(error));
    };
    if (!composerStillMatches(item)) return composerChanged();
    if (agent == AgentKind::shell) {
        // The card leaves ready at once instead of on the shell's next title marker.
        const QPointer<TerminalSession> self(this);
        m_shellPromptSignal = ShellPromptSignal::busy;
        applyReadinessDecision(TerminalReadinessDecision::waiting(), false);
        if (!self) return composerChanged();
    }
    if (item.submit) {
        // Nothing reached the agent when the write failed: no turn to wait for.
        if (auto wrote = sendInput(bytes.toUtf8()); !wrote) return writeFailed(wrote.error());
        if (agent != AgentKind::shell) {
            m_hasObservedAgentTurn = true;
            m_promptCycleGate.arm(m_terminalOutputRevision);
        }
        return {};
    }
    if (agent != AgentKind::shell && item.allowsPromptCycleDraftInsertion) m_promptCycleGate.reset();
    if (hasPromptText) {
        const auto segments =
            m_drafts.preparedRenderSegments(item.composerRequirement == Requirement::draft, normalized);
        if (auto wrote = sendInput(bytes.toUtf8()); !wrote) return writeFailed(wrote.error());
        m_drafts.establish(segments);
    }
    return {};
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

void TerminalSession::failPendingInjections(const TerminalDeliveryError& reason) {
    const QPointer<TerminalSession> self(this);
    const QString title = m_title;
    const int untold = m_queue.failPending(reason);
    if (untold == 0 || !self) return;
    postDeliveryWarning(QStringLiteral("%1 pending %2 weren't delivered to %3")
                            .arg(untold)
                            .arg(untold == 1 ? QStringLiteral("prompt") : QStringLiteral("prompts"), title),
                        describe(reason));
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
    if (!agentProfile(agent).emptyInsertNeedsModelCheck) return false;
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
