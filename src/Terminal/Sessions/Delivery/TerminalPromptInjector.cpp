#include "Terminal/Sessions/Delivery/TerminalPromptInjector.h"

#include <QPointer>

#include "Agents/Kinds/AgentProfile.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/Toast.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Foundation/Runtime/Logging.h"
#include "Terminal/Sessions/Delivery/TerminalAuthoredDraftTracker.h"
#include "Terminal/Sessions/Delivery/TerminalInjectionWirePayloadPolicy.h"
#include "Terminal/Sessions/Delivery/TerminalPromptInputPolicy.h"
#include "Terminal/Sessions/Reading/TerminalReadinessDecision.h"

QM_LOGGING_CATEGORY(lcTerminalDelivery, "terminal-delivery")

namespace qm {
namespace {

using Requirement = TerminalInjectionComposerRequirement;
using Kind = TerminalDeliveryError::Kind;
using HeadVerdict = TerminalPromptDeliveryQueue::HeadVerdict;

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

TerminalPromptInjector::TerminalPromptInjector(AgentKind agent, Clock& clock, ErrorCenter* errors, Target& target,
                                               QObject* parent)
    : QObject(parent),
      m_agent(agent),
      m_clock(clock),
      m_errors(errors),
      m_target(target),
      m_queue(clock, {
                         .isLive = [this] { return m_target.isRunning(); },
                         .judgeHead = [this](const Item& head) { return judgeHead(head); },
                         .perform = [this](const Item& item, std::uint64_t generation) { perform(item, generation); },
                         .refresh = [this] { m_target.refreshReadiness(); },
                     }) {
    connect(&m_queue, &TerminalPromptDeliveryQueue::deliveryChanged, this, &TerminalPromptInjector::deliveryChanged);
}

bool TerminalPromptInjector::isLive() const {
    return m_target.isRunning() && m_target.runtimeState() != TerminalRuntimeState::exited;
}

void TerminalPromptInjector::postWarning(const QString& title, const QString& message) {
    if (!m_errors) return;
    Toast toast;
    toast.style = ToastStyle::warning;
    toast.title = title;
    toast.message = message;
    m_errors->post(std::move(toast), deliveryToastDuration);
}

// --- Entry ----------------------------------------------------------------------

void TerminalPromptInjector::accept(Item item, Admission admission) {
    const TerminalDeliveryTicket ticket = item.ticket;
    // A prompt left to wait behind the agent's own choice would wait unseen: it is told now.
    if (std::optional<TerminalDeliveryError> held = admission.awaitsReadyComposer ? choiceHeldUp() : std::nullopt) {
        ticket.finishFailed(*held);
        return;
    }
    if (!admission.awaitsReadyComposer && m_agent != AgentKind::shell) {
        m_target.markInjected();
        m_queue.start(std::move(item));
        return;
    }

    const Requirement requirement = item.composerRequirement;
    const bool hasExpectedIdentity = item.expectedDraftIdentity && !item.expectedDraftIdentity->isEmpty();
    bool deliverable = false;
    bool bypassesGate = false;
    switch (requirement) {
    case Requirement::empty:
        if (m_agent == AgentKind::shell) {
            m_target.refreshReadiness();
            deliverable = m_target.runtimeState() == TerminalRuntimeState::ready;
        } else {
            deliverable = m_target.deliveryComposerState() == TerminalComposerState::empty ||
                          (admission.cognitionConfirmedEmpty && m_target.runtimeState() == TerminalRuntimeState::ready);
        }
        break;
    case Requirement::draft:
        deliverable =
            hasExpectedIdentity && m_queue.isIdle() &&
            m_target.currentVerifiedDraftIdentity(item.allowsPromptCycleDraftInsertion) == item.expectedDraftIdentity;
        bypassesGate = item.allowsPromptCycleDraftInsertion && !item.submit;
        break;
    case Requirement::authoredDraftSubmit:
        deliverable = hasExpectedIdentity && m_queue.isIdle() &&
                      m_target.submittableAuthoredDraftIdentity() == item.expectedDraftIdentity;
        bypassesGate = true;
        break;
    case Requirement::liveAgentInput:
        deliverable = m_agent != AgentKind::shell && isLive();
        bypassesGate = true;
        break;
    }
    if (m_queue.isInFlight() || (!bypassesGate && m_target.promptCycleAwaitingFreshPrompt())) deliverable = false;

    const bool appendsToDraft = requirement == Requirement::draft || requirement == Requirement::authoredDraftSubmit;
    const auto refuse = [&] {
        const auto& message = m_target.attentionMessage();
        ticket.finishFailed(
            message ? TerminalDeliveryError::needsAttention(*message)
                    : failure(requirement == Requirement::draft ? Kind::noVerifiedDraft : Kind::notAtEmptyPrompt));
    };
    const auto busy = [&] { ticket.finishFailed(failure(Kind::draftBusy)); };
    bool deliverNow = false;
    if (deliverable) {
        const bool queueEmpty = m_queue.queuedCount() == 0;
        if (admission.rejectIfNotImmediatelyDeliverable && !queueEmpty) return refuse();
        if (appendsToDraft && !queueEmpty) return busy();
        deliverNow = appendsToDraft || queueEmpty;
    } else {
        if (admission.rejectIfNotImmediatelyDeliverable) return refuse();
        if (appendsToDraft) return busy();
    }

    m_target.markInjected();
    if (requirement == Requirement::liveAgentInput) {
        m_queue.start(std::move(item));
        return;
    }
    qCDebug(lcTerminalDelivery, "event=accepted requirement=%s submit=%d deliver_now=%d queued=%lld",
            requirementName(requirement), int(item.submit), int(deliverNow),
            static_cast<long long>(m_queue.queuedCount()));
    m_queue.enqueue(std::move(item));
    Q_EMIT deliveryChanged();
    // Whether queued behind others or found not ready at the head, a prompt still
    // waiting comes back queued.
    if (deliverNow) m_queue.deliverNext();
}

// --- The queue --------------------------------------------------------------------

HeadVerdict TerminalPromptInjector::judgeHead(const Item& head) {
    const Requirement requirement = head.composerRequirement;
    const bool gated = requirement == Requirement::empty ||
                       (requirement == Requirement::draft && !(head.allowsPromptCycleDraftInsertion && !head.submit));
    if (gated && m_target.promptCycleAwaitingFreshPrompt()) return HeadVerdict::wait();

    const bool hasExpectedIdentity = head.expectedDraftIdentity.has_value();
    switch (requirement) {
    case Requirement::empty:
        if (m_agent == AgentKind::shell) {
            const QPointer<TerminalPromptInjector> self(this);
            m_target.refreshReadiness();
            if (!self || m_target.runtimeState() != TerminalRuntimeState::ready) return HeadVerdict::wait();
        } else if (!m_target.composerVerifiedEmpty()) {
            return HeadVerdict::wait();
        }
        return HeadVerdict::deliver();
    case Requirement::draft:
        if (hasExpectedIdentity &&
            m_target.currentVerifiedDraftIdentity(head.allowsPromptCycleDraftInsertion) == head.expectedDraftIdentity) {
            return HeadVerdict::deliver();
        }
        return HeadVerdict::fail(failure(Kind::draftMismatch));
    case Requirement::authoredDraftSubmit:
        // The head itself is queued: a queue-aware check would always refuse it.
        if (hasExpectedIdentity && m_target.submittableAuthoredDraftIdentity() == head.expectedDraftIdentity)
            return HeadVerdict::deliver();
        return HeadVerdict::fail(failure(Kind::authoredDraftChanged));
    case Requirement::liveAgentInput:
        if (m_agent != AgentKind::shell && isLive()) return HeadVerdict::deliver();
        return HeadVerdict::fail(failure(Kind::liveInputExited));
    }
    return HeadVerdict::wait();
}

void TerminalPromptInjector::perform(const Item& item, std::uint64_t generation) {
    const QPointer<TerminalPromptInjector> self(this);
    // A copy: the item may go with the queue while the write runs.
    const TerminalDeliveryTicket ticket = item.ticket;
    const std::optional<QString> normalized = TerminalPromptInputPolicy::normalizedForDelivery(item.prompt);
    if (!normalized) {
        m_queue.hold(generation, Nanoseconds::zero());
        ticket.finishFailed(failure(Kind::controlCharacters));
        return;
    }
    if (std::optional<TerminalDeliveryError> held = choiceHeldUp()) {
        m_queue.hold(generation, Nanoseconds::zero());
        ticket.finishFailed(*held);
        return;
    }
    const Requirement requirement = item.composerRequirement;
    const bool appendingToDraft = requirement == Requirement::draft || requirement == Requirement::authoredDraftSubmit;
    const std::chrono::milliseconds returnGap = agentProfile(m_agent).returnAfterPasteGap;
    // The Return goes on its own once the prompt has settled in the composer.
    const bool returnFollows = item.submit && !normalized->isEmpty() && returnGap.count() > 0;
    const TerminalInjectionWirePayload payload = TerminalInjectionWirePayloadPolicy::payload(
        *normalized, appendingToDraft, item.submit && !returnFollows, m_target.acceptsBracketedPaste());

    // None: cancelled before anything was written.
    std::optional<std::expected<void, TerminalDeliveryError>> written;
    const auto step = [&] {
        written = returnFollows ? writePaste(item, payload.bytes)
                                : writeStep(item, *normalized, payload.bytes, payload.hasPromptText);
    };
    if (item.cancellationToken) {
        // A cancel decided before this point wins; one arriving during the write does not interrupt it.
        item.cancellationToken->performIfActive(step);
    } else {
        step();
    }
    if (returnFollows && written && *written) {
        if (!self) {
            ticket.finishFailed(failure(Kind::returnNotWritten));
            return;
        }
        m_target.markInjected();
        const QPointer<TerminalPromptInjector> owner(this);
        // A copy: the queue may drop the item while the Return waits.
        m_clock.schedule(returnGap, [owner, item, generation] {
            if (owner) {
                owner->sendPendingReturn(item, generation);
            } else {
                item.ticket.finishFailed(failure(Kind::returnNotWritten));
            }
        });
        return;
    }
    settle(item, generation, written, payload.bytes.size());
}

void TerminalPromptInjector::sendPendingReturn(const Item& item, std::uint64_t generation) {
    // A stop or restart during the wait moved the generation on: the prompt stays unsubmitted.
    if (m_queue.generation() != generation || !isLive()) {
        if (item.ticket.finishFailed(failure(Kind::returnNotWritten)) && !item.ticket.isAwaited())
            postWarning(QStringLiteral("Prompt wasn't submitted"), describe(failure(Kind::returnNotWritten)));
        return;
    }
    std::optional<std::expected<void, TerminalDeliveryError>> written;
    // A choice that came up while the prompt settled would take the Return as its answer.
    if (std::optional<TerminalDeliveryError> held = choiceHeldUp()) {
        written = std::unexpected(*held);
    } else if (auto wrote = m_target.sendInput(QByteArrayLiteral("\r")); !wrote) {
        written = std::unexpected(TerminalDeliveryError::writeFailed(wrote.error()));
    } else {
        m_target.promptSubmitted(item.prompt);
        written.emplace();
    }
    settle(item, generation, written, 1);
}

void TerminalPromptInjector::settle(const Item& item, std::uint64_t generation,
                                    const std::optional<std::expected<void, TerminalDeliveryError>>& written,
                                    qsizetype bytes) {
    const QPointer<TerminalPromptInjector> self(this);
    const TerminalDeliveryTicket ticket = item.ticket;
    const Requirement requirement = item.composerRequirement;
    if (self) {
        const bool settles = written && *written;
        m_queue.hold(generation, !settles      ? Nanoseconds::zero()
                                 : item.submit ? TerminalPromptDeliveryQueue::submitSettleDelay
                                               : TerminalPromptDeliveryQueue::insertSettleDelay);
        if (settles) {
            m_target.markInjected();
            qCDebug(lcTerminalDelivery, "event=written requirement=%s submit=%d bytes=%lld",
                    requirementName(requirement), int(item.submit), static_cast<long long>(bytes));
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
        if (unheard && self) postWarning(QStringLiteral("Prompt wasn't delivered"), describe(error));
    }
}

std::expected<void, TerminalDeliveryError> TerminalPromptInjector::writePaste(const Item& item, const QString& bytes) {
    if (!composerStillMatches(item)) return std::unexpected(failure(Kind::composerChangedBeforeSubmit));
    if (auto wrote = m_target.sendInput(bytes.toUtf8()); !wrote)
        return std::unexpected(TerminalDeliveryError::writeFailed(wrote.error()));
    return {};
}

std::expected<void, TerminalDeliveryError> TerminalPromptInjector::writeStep(const Item& item,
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
    // Only a submitted line takes the shell's prompt: inserted text (a dropped path) is a draft.
    if (m_agent == AgentKind::shell && item.submit) {
        const QPointer<TerminalPromptInjector> self(this);
        m_target.takeShellPrompt();
        if (!self) return composerChanged();
    }
    if (item.submit) {
        // Nothing reached the agent when the write failed: no turn to wait for.
        if (auto wrote = m_target.sendInput(bytes.toUtf8()); !wrote) return writeFailed(wrote.error());
        if (m_agent != AgentKind::shell) m_target.promptSubmitted(normalized);
        return {};
    }
    if (m_agent != AgentKind::shell && item.allowsPromptCycleDraftInsertion) m_target.promptCycleDraftInserted();
    if (hasPromptText) {
        TerminalAuthoredDraftTracker& drafts = m_target.drafts();
        const auto segments = drafts.preparedRenderSegments(item.composerRequirement == Requirement::draft, normalized);
        if (auto wrote = m_target.sendInput(bytes.toUtf8()); !wrote) return writeFailed(wrote.error());
        drafts.establish(segments);
    }
    return {};
}

bool TerminalPromptInjector::composerStillMatches(const Item& item) {
    if (m_agent != AgentKind::shell) return isLive();
    switch (item.composerRequirement) {
    case Requirement::empty: return m_target.shellPromptSignal() == ShellPromptSignal::ready;
    case Requirement::draft:
        return item.expectedDraftIdentity && m_target.currentVerifiedDraftIdentity(
                                                 item.allowsPromptCycleDraftInsertion) == item.expectedDraftIdentity;
    case Requirement::authoredDraftSubmit:
        // The item is the active delivery here, so a queue-aware check would refuse it.
        return item.expectedDraftIdentity && m_target.submittableAuthoredDraftIdentity() == item.expectedDraftIdentity;
    case Requirement::liveAgentInput: return false;
    }
    return false;
}

std::optional<TerminalDeliveryError> TerminalPromptInjector::choiceHeldUp() {
    if (m_agent == AgentKind::shell) return std::nullopt;
    const std::optional<TerminalModalChoice> choice = m_target.pendingModalChoice();
    if (!choice) return std::nullopt;
    qCInfo(lcTerminalDelivery, "event=held_by_agent_choice agent=%s options=%lld", qUtf8Printable(rawValue(m_agent)),
           static_cast<long long>(choice->options.size()));
    return TerminalDeliveryError::agentChoicePending(*choice, TerminalModalChoicePolicy::reason(m_agent, *choice));
}

void TerminalPromptInjector::failPending(const TerminalDeliveryError& reason) {
    const QPointer<TerminalPromptInjector> self(this);
    const QString title = m_target.title();
    const int untold = m_queue.failPending(reason);
    if (untold == 0 || !self) return;
    postWarning(QStringLiteral("%1 pending %2 weren't delivered to %3")
                    .arg(untold)
                    .arg(untold == 1 ? QStringLiteral("prompt") : QStringLiteral("prompts"), title),
                describe(reason));
}

}  // namespace qm
