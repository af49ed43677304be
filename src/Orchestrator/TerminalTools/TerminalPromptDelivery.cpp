#include "Orchestrator/TerminalTools/TerminalPromptDelivery.h"

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include <QJsonArray>
#include <QPointer>
#include <QUuid>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Chat/Session/AgentChatSession.h"
#include "Canvas/Store/CanvasStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/Toast.h"
#include "Core/Tools/ToolName.h"
#include "Foundation/Runtime/Logging.h"
#include "Orchestrator/Authority/TerminalTargets.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Terminal/Sessions/Delivery/TerminalDeliveryError.h"
#include "Terminal/Sessions/Delivery/TerminalDeliveryTicket.h"
#include "Terminal/Sessions/Reading/TerminalComposerPreviewPolicy.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"

namespace qm {

QM_LOGGING_CATEGORY(lcPromptPayload, "payload")

namespace {

using Requirement = TerminalInjectionComposerRequirement;
using Ticket = TerminalDeliveryTicket;

// How long a write that did not happen at once is waited for before the answer.
constexpr Nanoseconds kWriteWait = std::chrono::milliseconds(350);
// How long a submitted prompt waits for its terminal to show it was taken.
constexpr std::chrono::seconds kAcceptanceWait{2};
constexpr std::chrono::seconds kQueuedFailureToast{6};
// How long an insertion is looked for in the agent's composer, and how often.
constexpr Nanoseconds kReadBackWait = std::chrono::milliseconds(1500);
constexpr Nanoseconds kReadBackStep = std::chrono::milliseconds(100);

const QString kNeedTerminalAndText = QStringLiteral("I need both a terminal and the text to send.");
const QString kTargetChanged = QStringLiteral(
    "The exact terminal selected for this prompt changed or closed, so Quillmere stopped instead of retargeting it.");
const QString kTaskNote = QStringLiteral(
    "Quillmere tracks this task and will proactively tell the user when the agent finishes. Do not poll the terminal "
    "unless the user asks.");
const QString kDraftedPrompt = QStringLiteral("the drafted prompt");

const char* logName(Requirement requirement) {
    switch (requirement) {
    case Requirement::empty: return "empty";
    case Requirement::draft: return "draft";
    case Requirement::authoredDraftSubmit: return "authored_draft_submit";
    case Requirement::liveAgentInput: return "live_agent_input";
    }
    return "empty";
}

struct DeliveryOutcome {
    const char* deliveryState;
    const char* note;
};

DeliveryOutcome submittedOutcome(Requirement requirement, bool textIsEmpty, bool evidence) {
    switch (requirement) {
    case Requirement::draft:
        if (textIsEmpty) {
            return evidence
                       ? DeliveryOutcome{"existing_draft_submission_activity_confirmed",
                                         "Return was written to the verified existing draft and this exact terminal "
                                         "left "
                                         "its ready composer. Submission was accepted; the agent's work is still in "
                                         "progress. Read the terminal before claiming results."}
                       : DeliveryOutcome{
                             "existing_draft_submitted_to_pty_awaiting_activity",
                             "Return was written to the verified existing draft, but this exact terminal did "
                             "not show acceptance or work activity before the verification deadline. Do not "
                             "claim that the agent started; the tracked task will report its eventual "
                             "outcome."};
        }
        return evidence
                   ? DeliveryOutcome{"appended_draft_submission_activity_confirmed",
                                     "The instruction was appended to the verified existing draft, Return was written, "
                                     "and this exact terminal left its ready composer. Submission was accepted; the "
                                     "agent's work is still in progress. Read the terminal before claiming results."}
                   : DeliveryOutcome{
                         "appended_draft_submitted_to_pty_awaiting_activity",
                         "The instruction was appended and Return was written, but this exact terminal did "
                         "not show acceptance or work activity before the verification deadline. Do not "
                         "claim that the agent started; the tracked task will report its eventual outcome."};
    case Requirement::authoredDraftSubmit:
        if (textIsEmpty) {
            return evidence
                       ? DeliveryOutcome{"authored_draft_submission_activity_confirmed",
                                         "Return was written immediately to the exact unchanged draft Quillmere "
                                         "inserted, "
                                         "and the terminal showed activity. No main-prompt readiness queue was used."}
                       : DeliveryOutcome{
                             "authored_draft_submitted_while_agent_active",
                             "Return was written immediately to the exact unchanged draft Quillmere inserted "
                             "while the agent was active. No main-prompt readiness queue was used; task "
                             "tracking will report later activity."};
        }
        break;
    case Requirement::liveAgentInput:
        return evidence ? DeliveryOutcome{"immediate_live_agent_submission_activity_confirmed",
                                          "The complete prompt and Return were written immediately to this exact live "
                                          "coding "
                                          "agent's input, and the terminal showed activity. No readiness queue was "
                                          "used; the "
                                          "agent's work is still in progress."}
                        : DeliveryOutcome{
                              "immediate_live_agent_submission_awaiting_activity",
                              "The complete prompt and Return were written immediately to this exact live coding "
                              "agent's input, but the agent did not show that it took the prompt before the "
                              "verification deadline: the prompt may still stand in its composer. Do not claim "
                              "that the agent started; read the terminal before retrying."};
    case Requirement::empty: break;
    }
    return evidence
               ? DeliveryOutcome{"submission_activity_confirmed",
                                 "The prompt and Return were written to the verified empty main prompt, and this exact "
                                 "terminal left its ready composer. Submission was accepted; the agent's work is still "
                                 "in progress. Read the terminal before claiming it finished or produced results."}
               : DeliveryOutcome{"submitted_to_pty_awaiting_activity",
                                 "The prompt and Return were written to the verified empty main prompt, but this exact "
                                 "terminal did not show acceptance or work activity before the verification deadline. "
                                 "Do not claim that the agent started; the tracked task will report its eventual "
                                 "outcome."};
}

DeliveryOutcome insertedOutcome(Requirement requirement, bool shell) {
    switch (requirement) {
    case Requirement::draft:
        return {"appended_to_existing_draft_without_submit",
                "The instruction was appended to the verified existing draft without Return. No agent work was "
                "started."};
    case Requirement::liveAgentInput:
        return {"immediate_live_agent_input_written_without_return",
                "The complete text was written immediately to this exact live coding agent's input without Return. "
                "No readiness queue was used and no submission was requested."};
    case Requirement::empty:
    case Requirement::authoredDraftSubmit: break;
    }
    return shell
               ? DeliveryOutcome{"inserted_without_submit",
                                 "The exact prompt bytes were committed synchronously to this shell's PTY without "
                                 "Return. No "
                                 "command was submitted; the transport commit succeeded and no shell work was started."}
               : DeliveryOutcome{"inserted_without_submit",
                                 "The prompt text was written without Return and is visibly awaiting review. Insertion "
                                 "succeeded; no agent work was started."};
}

// What the injection's outcome wrote. Read again after every wait: a queued prompt may be
// written or fail while the call waits, or after it answered.
// Whether a delivery failed because the agent's process ended: a write can meet the end
// before the session hears of it.
bool processEnded(const TerminalDeliveryError& error) {
    using Kind = TerminalDeliveryError::Kind;
    const Kind kind = error.kind();
    // A paste the agent read, then its Return met the ended process.
    if (kind == Kind::writeFailed) return error.writeError() == PseudoTerminalError::notRunning;
    return kind == Kind::processExited || kind == Kind::exitedWhileQueued || kind == Kind::liveInputExited;
}

struct DeliveryCells {
    bool queued = false;
    bool written = false;
    bool cancelled = false;
    std::optional<QString> failure;
    // The failure was the agent's process ending, which the session may not know yet.
    bool exited = false;
    // The agent's own choice that held the prompt back.
    std::optional<TerminalModalChoice> choice;
    // One task per prompt: the later write of a queued prompt and the call's own record
    // may both see it submitted.
    bool recorded = false;
    std::optional<QUuid> task;
    // Stopped when the delivery ended, which ends the call's wait for the write.
    std::stop_source ended;
    // The call has given its answer: a failure after it is the user's to hear of apart.
    bool answered = false;
};

void recordSubmitted(DeliveryCells& cells, TerminalSession& session, TerminalManager& terminals,
                     const std::function<TerminalTaskRegistry*()>& tasks, const QString& text) {
    if (cells.recorded) return;
    cells.recorded = true;
    if (TerminalTaskRegistry* const registry = tasks ? tasks() : nullptr)
        cells.task = registry->recordSubmittedDelivery(session, text.isEmpty() ? kDraftedPrompt : text);
    terminals.refreshTaskSummary(&session, text);
}

// The values below are chosen in plain functions: GCC 12 destroys the temporaries of a
// conditional expression inside a coroutine twice.

QString notDeliverableMessage(Requirement requirement) {
    switch (requirement) {
    case Requirement::draft:
    case Requirement::authoredDraftSubmit:
        return QStringLiteral("The terminal did not have one verified editable draft, so nothing was changed.");
    case Requirement::liveAgentInput:
        return QStringLiteral("The exact live coding-agent input was not available, so nothing was written.");
    case Requirement::empty: break;
    }
    return QStringLiteral("The terminal was not at a verified empty interactive prompt, so no text was queued.");
}

// Appended directly: the chat's composer keeps exactly what the user typed.
QString chatMessage(const QString& draft, const QString& text, bool appends) { return appends ? draft + text : text; }

QString chatStateName(AgentChatSubmissionOutcome outcome, AgentChatStatus::Kind status) {
    if (outcome == AgentChatSubmissionOutcome::queued) return QStringLiteral("native_chat_queued");
    return QStringLiteral("native_chat_") + statusLabel(status).toLower();
}

// What the agent's composer shows after an insertion, and whether that holds the text.
struct ReadBack {
    QString composer;
    bool contained = false;
};

// Reads the composer until it shows the text or the read-back time is over; none when
// the composer could not be read at all. White space alone never fails it.
QCoro::Task<std::optional<ReadBack>> composerReadBack(QPointer<TerminalSession> session, QString text, Clock& clock,
                                                      EffectCancellationTokenPtr token) {
    const bool blank = text.simplified().isEmpty();
    const QString probe = TerminalComposerPreviewPolicy::comparisonText(text.left(200));
    const Nanoseconds deadline = saturatingAdd(clock.uptime(), kReadBackWait);
    std::optional<ReadBack> latest;
    while (session) {
        if (const std::optional<QString> preview = session->composerPreview(240)) {
            const bool contained =
                blank || probe.isEmpty() || TerminalComposerPreviewPolicy::comparisonText(*preview).contains(probe);
            latest = ReadBack{*preview, contained};
            if (contained) co_return latest;
        }
        if (clock.uptime() >= deadline || token->isCancelled()) break;
        auto pausing = clock.sleep(kReadBackStep);
        co_await pausing;
    }
    if (latest) latest->contained = blank;
    co_return latest;
}

// One write into a terminal session, as its steps read it.
struct PromptWrite {
    QPointer<TerminalSession> session;
    Requirement requirement = Requirement::empty;
    EffectCancellationTokenPtr token;
    QString text;
    bool submit = true;
    bool shell = false;
    bool confirmedEmpty = false;
    // The agent has not shown its prompt since it started: the write waits for it.
    bool awaitsPrompt = false;
    QByteArray agentName;
    QUuid nodeID;
    // The card's title when the delivery began, told once the card is gone.
    QString startTitle;

    QString title() const { return session ? session->title() : startTitle; }
    QString state() const { return rawValue(session ? session->runtimeState() : TerminalRuntimeState::exited); }
    bool appendsToDraft() const {
        return requirement == Requirement::draft || requirement == Requirement::authoredDraftSubmit;
    }
};

// Hands the prompt to the session; none when the call was cancelled first. The token is
// not handed on: once committed, a cancel stops neither the write nor a prompt waiting in
// the readiness queue.
std::optional<Ticket> injectPrompt(const PromptWrite& delivery, const std::optional<QString>& draftIdentity) {
    TerminalSession::InjectionRequest request;
    request.prompt = delivery.text;
    request.submit = delivery.submit;
    request.composerRequirement = delivery.requirement;
    request.expectedDraftIdentity = draftIdentity;
    request.cognitionConfirmedEmpty = delivery.confirmedEmpty;
    request.rejectIfNotImmediatelyDeliverable = delivery.appendsToDraft();
    request.awaitsReadyComposer = delivery.awaitsPrompt;
    std::optional<Ticket> ticket;
    if (!delivery.token->performIfActive([&] { ticket = delivery.session->inject(std::move(request)); }))
        return std::nullopt;
    return ticket;
}

// Follows the ticket into the cells, shows the card's write and tells the user of a queued
// prompt's failure; whether the write happened at once.
bool watchPromptTicket(const ToolRouter::Services& services, Ticket ticket, const std::shared_ptr<DeliveryCells>& cells,
                       const PromptWrite& delivery) {
    const QPointer<CanvasStore> canvas(services.canvas);
    const QPointer<TerminalManager> terminals(services.terminals);
    const QPointer<ErrorCenter> errors(services.errors);
    const std::function<TerminalTaskRegistry*()> tasks = services.terminalTasks;
    const QPointer<TerminalSession> session = delivery.session;
    const QUuid nodeID = delivery.nodeID;
    const bool accepted = ticket.state() == Ticket::State::written;
    if (!ticket.isFinished()) {
        cells->queued = true;
        canvas->flashInjection(nodeID);
    }
    ticket.whenFinished([cells, canvas, terminals, errors, tasks, session, nodeID, submit = delivery.submit,
                         text = delivery.text](const Ticket& ended) {
        cells->ended.request_stop();
        switch (ended.state()) {
        case Ticket::State::written:
            cells->written = true;
            // An immediate write is the call's to show and record.
            if (!cells->queued) return;
            if (canvas) {
                canvas->flashInjection(nodeID);
                canvas->bringToFront(nodeID);
            }
            if (submit && session && terminals) recordSubmitted(*cells, *session, *terminals, tasks, text);
            return;
        case Ticket::State::cancelled: cells->cancelled = true; return;
        case Ticket::State::failed:
            cells->failure = describe(*ended.error());
            cells->choice = ended.error()->choice();
            cells->exited = processEnded(*ended.error());
            // The call has answered "pending": the user hears of the failure here. Before the
            // answer, the answer tells it.
            if (cells->queued && cells->answered && errors) {
                errors->post(
                    Toast::make(ToastStyle::warning, QStringLiteral("Queued prompt wasn't delivered"), *cells->failure),
                    kQueuedFailureToast);
            }
            return;
        case Ticket::State::queued: return;
        }
    });
    if (accepted) {
        canvas->flashInjection(nodeID);
        canvas->bringToFront(nodeID);
    }
    return accepted;
}

// The agent holds up a choice of its own: nothing may answer it but the user. `typed`: the
// prompt's text reached the terminal before the choice came up, its Return did not.
QJsonObject heldByAgentChoice(const PromptWrite& delivery, const TerminalModalChoice& choice, const QString& reason,
                              bool typed) {
    qCInfo(lcPromptPayload, "%s HELD agent_choice options=%lld typed=%d", delivery.agentName.constData(),
           static_cast<long long>(choice.options.size()), int(typed));
    QJsonArray options;
    for (const QString& option : choice.options) options.append(option);
    QJsonObject result{{"status", typed ? "uncertain" : "blocked"},
                       {"verified", !typed},
                       {"effect_committed", typed},
                       {"error", reason},
                       {"failure_code", "agent_choice_pending"},
                       {"agent_question", choice.question},
                       {"agent_options", options},
                       {"agent_selected_option", choice.selected + 1},
                       {"title", delivery.title()},
                       {"note", typed ? "The prompt's text reached the terminal, then the agent showed a choice of its "
                                        "own before the Return, so Return was not pressed and the prompt was not "
                                        "submitted. Tell the user what the agent asks and its options; only the "
                                        "user chooses. Read the terminal before retrying."
                                      : "Nothing was typed: the agent shows a choice of its own, which any typed "
                                        "text or Return would answer. Tell the user what it asks and its options; "
                                        "only the user chooses, in the terminal. Send the prompt again once the "
                                        "choice is gone."}};
    return result;
}

// The agent ended before it showed it took the prompt: nothing of it is waiting in the card,
// and the user is the one to start the agent again.
QJsonObject exitedBeforeAcceptance(const PromptWrite& delivery) {
    qCInfo(lcPromptPayload, "%s EXITED before_acceptance", delivery.agentName.constData());
    return TerminalPromptDelivery::agentExitedFailure(delivery.session ? delivery.session->agent : AgentKind::shell,
                                                      delivery.title());
}

// The answer before any wait: a write the session aborted (first, even when the injection
// took it at once), a prompt nothing took, or one left in the readiness queue; none when
// the call goes on to verify the write.
std::optional<QJsonObject> earlyPromptAnswer(const PromptWrite& delivery, const DeliveryCells& cells, bool accepted) {
    const Requirement requirement = delivery.requirement;
    const char* const agentName = delivery.agentName.constData();
    if (cells.failure && cells.choice) return heldByAgentChoice(delivery, *cells.choice, *cells.failure, false);
    if (cells.failure && cells.exited && !delivery.shell) return exitedBeforeAcceptance(delivery);
    if (cells.failure) {
        qCInfo(lcPromptPayload, "%s EARLY-FAIL inject_rejected requirement=%s cognition_empty=%d", agentName,
               logName(requirement), int(delivery.confirmedEmpty));
        return TerminalPromptDelivery::failure(*cells.failure, QStringLiteral("terminal_inject_rejected"),
                                               delivery.title());
    }
    if (!accepted && !cells.queued) {
        qCInfo(lcPromptPayload, "%s EARLY-FAIL inject_not_accepted requirement=%s cognition_empty=%d", agentName,
               logName(requirement), int(delivery.confirmedEmpty));
        if (delivery.token->isCancelled()) return ToolResults::cancelledBeforeLocalCommit();
        return TerminalPromptDelivery::failure(notDeliverableMessage(requirement),
                                               QStringLiteral("terminal_inject_not_immediately_deliverable"),
                                               delivery.title());
    }
    if (accepted || (requirement != Requirement::empty && requirement != Requirement::draft)) return std::nullopt;
    qCInfo(lcPromptPayload, "%s QUEUED prompt_until_ready requirement=empty", agentName);
    QJsonObject pending{{"status", "pending"},
                        {"verified", true},
                        {"effect_committed", true},
                        {"queued_for", delivery.title()},
                        {"state", delivery.state()}};
    if (delivery.submit) {
        pending.insert("delivery_state", "queued_until_verified_main_prompt");
        pending.insert(
            "note",
            "The complete prompt and submit mode are retained in this exact terminal's local readiness queue. "
            "Quillmere will submit it once the agent exposes a verified empty main prompt. Starting, busy, "
            "sign-in, permission, workspace-switch, and temporarily stuck states do not replace or retarget it; "
            "closing the terminal reports a delivery failure.");
    } else {
        pending.insert("delivery_state", "queued_draft_until_verified_main_prompt");
        pending.insert(
            "note",
            "The complete dictated text is retained in this exact terminal's local readiness queue. Quillmere "
            "will insert it without Return once the agent exposes a verified empty main prompt. Starting, busy, "
            "sign-in, permission, workspace-switch, and temporarily stuck states do not replace or retarget it; "
            "closing the terminal reports a delivery failure.");
    }
    return pending;
}

bool agentExited(const TerminalSession& session) {
    return !session.isRunning() || session.runtimeState() == TerminalRuntimeState::exited;
}

// Text may be in the editor but its commit is not proven: the model must look before it retries.
QJsonObject unprovenPromptResult(const PromptWrite& delivery, const DeliveryCells& cells) {
    const bool interrupted = delivery.token->isCancelled() || cells.cancelled;
    QJsonObject result{
        {"status", "uncertain"}, {"verified", false}, {"partial_changes_possible", true}, {"title", delivery.title()}};
    if (interrupted) result.insert("side_effect_may_have_started", true);
    result.insert("note", interrupted
                              ? "The request was interrupted after text may have reached the terminal editor, but "
                                "before Quillmere submitted it. Inspect the visible prompt before retrying."
                              : "Text reached the terminal delivery path, but Quillmere could not verify that "
                                "the complete requested injection committed. Inspect the visible prompt before "
                                "retrying.");
    return result;
}

// The tracked task a submitted prompt started.
void addPromptTask(QJsonObject& result, const DeliveryCells& cells) {
    if (!cells.task) return;
    result.insert("task_id", cells.task->toString(QUuid::WithoutBraces).left(8));
    result.insert("task_note", kTaskNote);
}

// The composer's content after an insertion, and the failure when it lacks the text.
void noteComposerReadBack(QJsonObject& result, const ReadBack& readBack, const PromptWrite& delivery) {
    result.insert("composer_now", readBack.composer);
    result.insert("composer_note",
                  "The composer's actual current content. Describe THIS text to the user; if it "
                  "differs from what they asked for, say so plainly.");
    if (readBack.contained) return;
    result.insert("status", "failed");
    result.insert("verified", false);
    result.insert("error",
                  "The composer does not visibly contain the requested text after the write. Report "
                  "this honestly and read composer_now to the user instead of claiming success.");
    qCInfo(lcPromptPayload,
           "%s POST-WRITE-MISMATCH delivered_chars=%lld composer_chars=%lld contained=false "
           "status=failed",
           qUtf8Printable(wireName(delivery.requirement == Requirement::draft ? ToolName::appendTerminalPrompt
                                                                              : ToolName::sendPrompt)),
           static_cast<long long>(delivery.text.size()), static_cast<long long>(readBack.composer.size()));
}

// Waits for the write of a submitted prompt, records its task and waits for the terminal
// to show it took the prompt.
QCoro::Task<QJsonObject> submitPromptAndVerify(PromptWrite delivery, std::shared_ptr<DeliveryCells> cells, Clock& clock,
                                               QPointer<TerminalManager> terminals,
                                               std::function<TerminalTaskRegistry*()> tasks) {
    const QPointer<TerminalSession> session = delivery.session;
    const Requirement requirement = delivery.requirement;
    if (!cells->written) {
        auto waiting = clock.sleep(kWriteWait, cells->ended.get_token());
        co_await waiting;
    }
    if (!cells->written && cells->failure && cells->choice)
        co_return heldByAgentChoice(delivery, *cells->choice, *cells->failure, true);
    if (!cells->written && session && !delivery.shell && (agentExited(*session) || cells->exited))
        co_return exitedBeforeAcceptance(delivery);
    if (!cells->written && cells->failure)
        co_return TerminalPromptDelivery::failure(*cells->failure, QStringLiteral("terminal_inject_rejected"),
                                                  delivery.title());
    if (!cells->written || !session) co_return unprovenPromptResult(delivery, *cells);
    if (terminals) recordSubmitted(*cells, *session, *terminals, tasks, delivery.text);
    bool evidence = false;
    const bool awaitsEvidence = delivery.shell ? requirement == Requirement::empty || requirement == Requirement::draft
                                               : requirement != Requirement::authoredDraftSubmit;
    if (awaitsEvidence) {
        // A written Return is not a submitted prompt: an agent may take it as a new line.
        auto accepting = session->awaitSubmittedPromptAcceptanceEvidence(kAcceptanceWait);
        evidence = co_await accepting;
        if (!session) co_return unprovenPromptResult(delivery, *cells);
        if (!evidence && !delivery.shell && agentExited(*session)) co_return exitedBeforeAcceptance(delivery);
    } else {
        evidence = session->promptCycleGate().sawNonReady;
    }
    const DeliveryOutcome outcome = submittedOutcome(requirement, delivery.text.isEmpty(), evidence);
    const bool succeeded = evidence || requirement == Requirement::authoredDraftSubmit;
    QJsonObject result{{"status", succeeded ? "succeeded" : "uncertain"},
                       {"verified", succeeded},
                       {"effect_committed", true},
                       {"state", delivery.state()},
                       {"delivery_state", outcome.deliveryState},
                       {"note", outcome.note}};
    if (requirement == Requirement::liveAgentInput) result.insert("agent_activity_confirmed", evidence);
    result.insert(requirement == Requirement::liveAgentInput ? "delivered_to" : "queued_for", delivery.title());
    addPromptTask(result, *cells);
    co_return result;
}

// Reports an insertion without Return, checked against the agent's composer where it has one.
QCoro::Task<QJsonObject> insertPromptAndVerify(PromptWrite delivery, std::shared_ptr<DeliveryCells> cells,
                                               Clock& clock) {
    if (!cells->written) co_return unprovenPromptResult(delivery, *cells);
    const Requirement requirement = delivery.requirement;
    const DeliveryOutcome outcome = insertedOutcome(requirement, delivery.shell);
    QJsonObject result = ToolResults::succeeded(true, {{"effect_committed", true},
                                                       {"state", delivery.state()},
                                                       {"delivery_state", outcome.deliveryState},
                                                       {"note", outcome.note}});
    result.insert(requirement == Requirement::liveAgentInput ? "delivered_to" : "queued_for", delivery.title());
    result.insert("verification_basis", delivery.shell ? "synchronous_exact_pty_write" : "rendered_composer_readback");
    if (!delivery.shell && (requirement == Requirement::empty || requirement == Requirement::draft)) {
        auto reading = composerReadBack(delivery.session, delivery.text, clock, delivery.token);
        if (const std::optional<ReadBack> readBack = co_await reading)
            noteComposerReadBack(result, *readBack, delivery);
    }
    addPromptTask(result, *cells);
    co_return result;
}

}  // namespace

struct TerminalPromptDelivery::Call {
    QJsonObject args;
    Requirement requirement = Requirement::empty;
    EffectCancellationTokenPtr token;
    QPointer<TerminalSession> session;
    QString text;
    bool submit = true;
    std::optional<QString> draftIdentity;
};

TerminalPromptDelivery::TerminalPromptDelivery(const ToolRouter::Services& services) : m_services(services) {}

QJsonObject TerminalPromptDelivery::failure(const QString& message, const QString& code, const QString& title) {
    QJsonObject result{{"error", message},
                       {"status", "failed"},
                       {"verified", true},
                       {"effect_committed", false},
                       {"failure_code", code}};
    // Nothing waits in the card: it is named, never said to be queued for.
    if (!title.isEmpty()) result.insert("title", title);
    return result;
}

QJsonObject TerminalPromptDelivery::agentExitedFailure(AgentKind agent, const QString& title) {
    const QString name = displayName(agent);
    QJsonObject result = failure(QStringLiteral("%1 in %2 has exited, so it did not take the prompt. Tell the user "
                                                "and offer to start it again; start it only when they ask.")
                                     .arg(name, title),
                                 QStringLiteral("terminal_agent_exited"), title);
    result.insert("state", rawValue(TerminalRuntimeState::exited));
    result.insert(
        "user_message",
        QStringLiteral("%1 in %2 exited. Say \"reset %2\" to start it again in a new chat.").arg(name, title));
    return result;
}

QCoro::Task<QJsonObject> TerminalPromptDelivery::sendPrompt(QJsonObject args, Requirement requirement,
                                                            EffectCancellationTokenPtr token) {
    const QString text = IntentAuthority::stringArgument(args, QStringLiteral("text")).value_or(QString());
    const bool appendsToDraft = requirement == Requirement::draft || requirement == Requirement::authoredDraftSubmit;
    if (!appendsToDraft && text.isEmpty())
        co_return failure(kNeedTerminalAndText, QStringLiteral("authorization_denied"));

    // Only the gate's binding names the session; the model's "terminal" is never read.
    const QUuid id(IntentAuthority::stringArgument(args, GateKeys::kTerminalID).value_or(QString()));
    if (id.isNull()) co_return failure(kNeedTerminalAndText, QStringLiteral("authorization_denied"));
    TerminalSession* const session = m_services.terminals->session(id);
    if (!session || !IntentAuthority::terminalSessionMatchesBinding(*session, args))
        co_return failure(kTargetChanged, QStringLiteral("authorization_denied"));
    if (!m_services.canvas->isTerminalDestinationLive(*session)) {
        if (session->agent != AgentKind::shell) co_return agentExitedFailure(session->agent, session->title());
        co_return failure(QStringLiteral("That terminal and its native chat have exited. Open a new one."),
                          QStringLiteral("terminal_inject_rejected"), session->title());
    }
    std::optional<QString> draftIdentity;
    if (appendsToDraft) {
        draftIdentity = IntentAuthority::stringArgument(args, GateKeys::kTerminalDraftIdentity);
        if (draftIdentity && draftIdentity->isEmpty()) draftIdentity.reset();
        // A coding agent's draft is checked on screen; a shell's only against this identity.
        if (!draftIdentity && session->agent == AgentKind::shell) {
            co_return failure(QStringLiteral("The approved terminal-draft identity is missing. Nothing was changed."),
                              QStringLiteral("terminal_inject_rejected"), session->title());
        }
    }
    const QJsonValue submitFlag = args.value(QLatin1String("submit"));
    if (!text.isEmpty() && !submitFlag.isBool()) {
        co_return failure(
            QStringLiteral("The terminal delivery was missing its explicit submit mode. Nothing was written."),
            QStringLiteral("authorization_denied"), session->title());
    }
    Call call{
        std::move(args),         requirement, std::move(token), session, text, text.isEmpty() || submitFlag.toBool(),
        std::move(draftIdentity)};
    if (m_services.canvas->chats().session(session->id)) {
        QCoro::Task<QJsonObject> chatting = deliverToChat(std::move(call));
        co_return co_await std::move(chatting);
    }
    QCoro::Task<QJsonObject> writing = deliverToTerminal(std::move(call));
    co_return co_await std::move(writing);
}

QCoro::Task<QJsonObject> TerminalPromptDelivery::deliverToTerminal(Call call) {
    PromptWrite delivery;
    delivery.session = call.session;
    delivery.requirement = call.requirement;
    delivery.token = call.token;
    delivery.text = call.text;
    delivery.submit = call.submit;
    delivery.shell = call.session->agent == AgentKind::shell;
    delivery.confirmedEmpty = IntentAuthority::isTrueArgument(call.args, GateKeys::kCognitionConfirmedEmpty);
    delivery.agentName = displayName(call.session->agent).toUtf8();
    delivery.nodeID = call.session->id;
    delivery.startTitle = call.session->title();
    // An agent that has not shown its prompt since it started may yet hold up a choice of its
    // own (Codex offering a new model), which typed bytes and their Return would answer: a
    // prompt for it waits in the readiness queue for that prompt.
    if (!delivery.shell && !call.session->hasReachedReadyPrompt() && !delivery.appendsToDraft()) {
        delivery.requirement = Requirement::empty;
        delivery.awaitsPrompt = true;
    }

    std::optional<Ticket> ticket = injectPrompt(delivery, call.draftIdentity);
    if (!ticket) co_return ToolResults::cancelledBeforeLocalCommit();
    const auto cells = std::make_shared<DeliveryCells>();
    const bool accepted = watchPromptTicket(m_services, *ticket, cells, delivery);
    if (std::optional<QJsonObject> early = earlyPromptAnswer(delivery, *cells, accepted)) {
        cells->answered = true;
        co_return std::move(*early);
    }
    if (delivery.submit) {
        QCoro::Task<QJsonObject> submitting =
            submitPromptAndVerify(delivery, cells, *m_services.clock, m_services.terminals, m_services.terminalTasks);
        QJsonObject submitted = co_await std::move(submitting);
        cells->answered = true;
        co_return submitted;
    }
    QCoro::Task<QJsonObject> inserting = insertPromptAndVerify(delivery, cells, *m_services.clock);
    QJsonObject inserted = co_await std::move(inserting);
    cells->answered = true;
    co_return inserted;
}

QCoro::Task<QJsonObject> TerminalPromptDelivery::deliverToChat(Call call) {
    const EffectCancellationTokenPtr& token = call.token;
    if (token->isCancelled()) co_return ToolResults::cancelledBeforeLocalCommit();
    const QPointer<TerminalSession> session = call.session;
    const QUuid nodeID = session->id;
    QPointer<AgentChatSession> chat(m_services.canvas->chats().session(nodeID));
    QString lastTitle = session->title();
    const auto title = [&] {
        if (session) lastTitle = session->title();
        return lastTitle;
    };
    const bool editsDraft =
        call.requirement == Requirement::draft || call.requirement == Requirement::authoredDraftSubmit;
    const bool replaces = editsDraft && IntentAuthority::isTrueArgument(call.args, QStringLiteral("replace"));
    const QString message = chatMessage(chat->draft(), call.text, editsDraft && !replaces);
    if (message.trimmed().isEmpty())
        co_return failure(QStringLiteral("The native draft is empty."), QStringLiteral("terminal_draft_empty"));

    if (call.draftIdentity || !call.submit) {
        const QString seen = chat->draftIdentity();
        const std::optional<bool> updated = token->performIfActiveReturning([&] {
            if (chat->draftIdentity() != seen) return false;
            chat->setDraft(message);
            return true;
        });
        if (!updated || !*updated) co_return ToolResults::cancelledBeforeLocalCommit();
    }
    if (!call.submit) {
        co_return QJsonObject{{"status", "succeeded"},
                              {"verified", chat->draft() == message},
                              {"effect_committed", true},
                              {"draft_identity", chat->draftIdentity()},
                              {"delivery_state", "native_chat_draft"},
                              {"delivered_to", title()},
                              {"note", "The exact native chat draft was updated without submitting."}};
    }
    if (token->isCancelled()) co_return ToolResults::cancelledBeforeLocalCommit();
    // Two plain statements: a conditional expression around the calls would build their
    // argument temporaries inside this coroutine's frame twice over on some compilers.
    std::optional<QCoro::Task<AgentChatSubmissionOutcome>> sending;
    if (call.draftIdentity) {
        const QString identity = chat->draftIdentity();
        sending.emplace(chat->submitDraft(identity));
    } else {
        sending.emplace(chat->send(message));
    }
    const AgentChatSubmissionOutcome outcome = co_await std::move(*sending);
    const char* deliveryState = nullptr;
    const char* note = nullptr;
    switch (outcome) {
    case AgentChatSubmissionOutcome::delivered:
        deliveryState = "native_chat_protocol_accepted";
        note = "The exact message was accepted by this native chat; provider work is tracked separately.";
        break;
    case AgentChatSubmissionOutcome::steered:
        deliveryState = "native_chat_steered";
        note = "The exact message was added to the agent's running turn.";
        break;
    case AgentChatSubmissionOutcome::queued:
        deliveryState = "native_chat_follow_up_queued";
        note = "The exact message is queued for this native chat.";
        break;
    case AgentChatSubmissionOutcome::notSent:
    case AgentChatSubmissionOutcome::failed: break;
    }
    if (!deliveryState || !chat) {
        co_return failure(QStringLiteral("The native chat did not accept the message; its draft was preserved."),
                          QStringLiteral("terminal_inject_rejected"), title());
    }
    if (m_services.canvas) {
        m_services.canvas->flashInjection(nodeID);
        m_services.canvas->bringToFront(nodeID);
    }
    const QString chatState = chatStateName(outcome, chat->transcript().status.kind);
    QJsonObject result{{"status", "succeeded"},
                       {"verified", true},
                       {"effect_committed", true},
                       {"state", chatState},
                       {"delivery_state", deliveryState},
                       {"delivered_to", title()},
                       {"agent_activity_confirmed", false},
                       {"note", note}};
    if (chat->lastDeliveryTaskID())
        result.insert("task_id", chat->lastDeliveryTaskID()->toString(QUuid::WithoutBraces).left(8));
    co_return result;
}

}  // namespace qm
