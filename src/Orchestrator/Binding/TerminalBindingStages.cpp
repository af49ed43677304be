#include "Orchestrator/Binding/TerminalBindingStages.h"

#include <QJsonValue>
#include <QStringList>
#include <QUuid>

#include "Agents/Chat/Session/AgentChatSession.h"
#include "Agents/Kinds/AgentKind.h"
#include "Core/Tools/ToolName.h"
#include "Foundation/Runtime/Logging.h"
#include "Orchestrator/Authority/ImplicitTerminalTargets.h"
#include "Orchestrator/Authority/TerminalPayloadGrounding.h"
#include "Orchestrator/Authority/TerminalTargets.h"
#include "Orchestrator/Authority/TypingBinding.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Binding/TerminalTargetBinder.h"
#include "Orchestrator/Gate/GateBindingsJson.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Terminal/Sessions/Delivery/TerminalPromptInputPolicy.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm::TerminalBindingStages {

namespace {

QM_LOGGING_CATEGORY(lcTerminalWorkflow, "terminal")

const QString kText = QStringLiteral("text");
const QString kTerminal = QStringLiteral("terminal");

const QString kHandoffRefusal = QStringLiteral(
    "A handoff requires two different, exact, running coding-agent terminals plus a complete instruction and "
    "submit mode.");
const QString kSendRefusal = QStringLiteral(
    "That terminal could not be bound to one exact running session. List the terminals and retry with its title "
    "or id.");
const QString kAppendRefusal = QStringLiteral(
    "That terminal no longer has the exact editable draft you asked Quillmere to use. Nothing was changed.");
const QString kSubmitRefusal = QStringLiteral(
    "That terminal no longer has the exact editable draft you asked Quillmere to submit. Nothing was changed.");
const QString kSubmitWithTextRefusal =
    QStringLiteral("Submitting an existing draft cannot add or replace text. Nothing was changed.");
const QString kSpokenControlCharacters =
    QStringLiteral("The exact spoken terminal prompt contained control characters, so nothing was written.");
const QString kShellSupersessionRefusal = QStringLiteral(
    "That terminal-replan supersession token is missing, expired, already used by another call, or belongs to "
    "another conversation/session. Nothing was written.");
const QString kScreenshotRefusal = QStringLiteral(
    "That terminal could not be bound to one exact running session. Name its unique codename, focus it, or leave "
    "only one live terminal and retry.");
const QString kNoPendingQuestion = QStringLiteral(
    "That agent has no open question card right now. Deliver the user's answer now with terminal_tool action=send "
    "to the same terminal, text set to the user's answer, submit=true. Do not ask the user first.");
const QString kSeveralQuestions =
    QStringLiteral("That agent has several open questions. Read its questions and answer one by its id.");
const QString kStaleQuestion = QStringLiteral(
    "That question changed or closed. Deliver the user's answer now with terminal_tool action=send to the same "
    "terminal, text set to the user's answer, submit=true. Do not ask the user first.");
const QString kReadRefusal = QStringLiteral(
    "That terminal could not be bound to one exact session. List the terminals and retry with its unique title or "
    "id.");

using Binding = std::expected<Bound, GateRefusal>;

// Nothing was written: the refusal every binding failure of a terminal effect reports.
GateRefusal refused(const QString& message, const std::optional<QString>& failureCode = std::nullopt,
                    const QString& status = QStringLiteral("failed"), bool recordTelemetry = true) {
    QJsonObject result{{QStringLiteral("error"), message},
                       {QStringLiteral("status"), status},
                       {QStringLiteral("verified"), true},
                       {QStringLiteral("effect_committed"), false}};
    if (failureCode) result.insert(QStringLiteral("failure_code"), *failureCode);
    return {result, recordTelemetry};
}

// The card the words name is there but its agent has exited: said so, with the way to start
// it again, instead of asking the model to list the terminals.
GateRefusal exitedRefusal(const TerminalSession& card) {
    const QString name = displayName(card.agent);
    const QString title = card.title();
    GateRefusal refusal =
        refused(QStringLiteral("%1 in %2 has exited, so nothing was sent. Tell the user and offer to start it "
                               "again; start it only when they ask.")
                    .arg(name, title),
                QStringLiteral("terminal_agent_exited"));
    refusal.result.insert(QStringLiteral("title"), title);
    refusal.result.insert(QStringLiteral("state"), QStringLiteral("exited"));
    refusal.result.insert(
        QStringLiteral("user_message"),
        QStringLiteral("%1 in %2 exited. Say \"reset %2\" to start it again in a new chat.").arg(name, title));
    return refusal;
}

// A refusal that only says it failed.
GateRefusal failedOnly(const QString& message) {
    return {QJsonObject{{QStringLiteral("error"), message}, {QStringLiteral("status"), QStringLiteral("failed")}},
            true};
}

GateRefusal questionRefusal(const QString& message, const std::optional<QString>& failureCode) {
    return refused(message, failureCode, QStringLiteral("failed"), false);
}

bool isPlainShell(const BoundTerminal& terminal) { return terminal.agent == AgentKind::shell; }

// A bound key the caller sent counts for nothing: the binding replaces it.
QJsonObject withoutResolvedTerminalKeys(QJsonObject args) {
    for (const QString& key : args.keys())
        if (key.startsWith(GateKeys::kTerminalPrefix)) args.remove(key);
    return args;
}

// The call rebound to a terminal: its target and draft are replaced, the rest it keeps.
Bound rebound(const Call& call, const BoundTerminal& terminal) {
    Bound bound{GateBindingsJson::withoutBoundKeys(withoutResolvedTerminalKeys(call.args)), call.bindings};
    bound.bindings.terminal = terminal;
    bound.bindings.draft.identity.reset();
    return bound;
}

// A prompt into a terminal card's composer, or into another application's.
bool isTerminalDeliveryTool(ToolName name) { return toolRow(name).has(ToolTrait::boundTextDelivery); }

bool isCardTool(ToolName name) { return toolRow(name).has(ToolTrait::terminalCardTarget); }

// An untitled session is bound with an empty title, which is no title to hand on.
std::optional<QString> unlessEmpty(const std::optional<QString>& value) {
    return value && !value->isEmpty() ? value : std::nullopt;
}

BoundHandoffSource handoffSource(const BoundTerminal& source) {
    BoundHandoffSource handoff;
    handoff.idText = unlessEmpty(source.idText);
    handoff.agent = source.agent;
    handoff.directory = unlessEmpty(source.directory);
    handoff.title = unlessEmpty(source.title);
    return handoff;
}

// The text is now the one the delivery types, and `flag` says why it may.
void markPayload(Bound& bound, ToolName name, const QString& text, bool TerminalPayloadAuthority::*flag) {
    bound.args.insert(kText, text);
    bound.bindings.terminalPayload.*flag = true;
    bound.bindings.terminalPayload.deliveryTool = name;
}

// Which text is authoritative for a send or append: the first source that applies decides.
Binding bindPayloadAuthority(Bound bound, ToolName tool, const Call& call) {
    const ToolExecutionContext& context = call.context;
    const bool shell = isPlainShell(bound.bindings.terminal);

    if (context.authorizedTerminalReplanSupersession && context.authorizedTerminalReplanSupersessionPayload) {
        // A shell would run the user's whole new sentence as a command.
        if (shell) return std::unexpected(refused(kShellSupersessionRefusal, std::nullopt, QStringLiteral("denied")));
        markPayload(bound, tool, *context.authorizedTerminalReplanSupersessionPayload,
                    &TerminalPayloadAuthority::supersession);
        return bound;
    }
    if (shell) return bound;

    if (context.hasFinalCognitionTerminalEnvelope() && !context.containsUntrustedContent &&
        context.cognitionTerminalPayload) {
        if (const auto grounded = IntentAuthority::groundedCognitionTerminalPayload(
                *context.cognitionTerminalPayload, context.userIntent, context.recentUserIntents)) {
            markPayload(bound, tool, grounded->payload, &TerminalPayloadAuthority::authoritative);
            if (grounded->fromPriorTurn)
                bound.bindings.terminalPayload.conversation = true;
            else
                bound.bindings.payloadBoundary.kind = PayloadBoundaryKind::groundedCognitionTerminalSlice;
            return bound;
        }
    }
    if (context.hasFinalGeminiSemanticEnvelope()) {
        if (const auto planText = IntentAuthority::stringArgument(bound.args, kText)) {
            if (const auto normalized = TerminalPromptInputPolicy::normalizedForDelivery(*planText)) {
                markPayload(bound, tool, *normalized, &TerminalPayloadAuthority::authoritative);
                bound.bindings.payloadBoundary.kind = PayloadBoundaryKind::trustedStructuredPlan;
                return bound;
            }
        }
    }
    if (context.hasFinalGeminiSemanticEnvelope() || context.hasFinalCognitionTerminalEnvelope()) {
        if (const auto spoken = IntentAuthority::transcriptAuthoritativeTerminalPayload(
                tool, bound.args, bound.bindings, context.userIntent, true, context.containsUntrustedContent, true)) {
            // The user's words or nothing: the model's text never stands in for them.
            const auto normalized = TerminalPromptInputPolicy::normalizedForDelivery(*spoken);
            if (!normalized) return std::unexpected(failedOnly(kSpokenControlCharacters));
            markPayload(bound, tool, *normalized, &TerminalPayloadAuthority::authoritative);
        }
    }
    return bound;
}

void markReplanCapability(Bound& bound, const ToolExecutionContext& context) {
    if (context.authorizedTerminalReplanRetry || context.terminalReplanSupersessionUsesStoredTarget)
        bound.bindings.terminalPayload.replanCapability = true;
}

Binding bindSendPrompt(const TerminalTargetBinder& binder, const Call& call,
                       const ConsumeScreenCommandAuthority& consumeScreenCommandAuthority) {
    std::optional<BoundTerminal> terminal =
        binder.boundTerminalTarget(call.args, call.context.userIntent, ToolName::sendPrompt);
    if (!terminal) {
        const QJsonValue reference = call.args.value(kTerminal);
        const bool hasReference = reference.isString() && !reference.toString().isEmpty();
        qCCritical(lcTerminalWorkflow,
                   "terminal delivery target binding rejected trusted=%s candidates=%lld has_reference=%s",
                   call.trusted ? "true" : "false", static_cast<long long>(call.liveCandidates.size()),
                   hasReference ? "true" : "false");
        if (const TerminalSession* exited = binder.exitedAgentCard(call.args))
            return std::unexpected(exitedRefusal(*exited));
        return std::unexpected(refused(kSendRefusal, QStringLiteral("terminal_target_unresolved")));
    }
    IntentAuthority::bindImplicitFocus(*terminal, call.context, call.liveCandidates);
    Bound bound = rebound(call, *terminal);
    bound.bindings.screen.commandAuthority = false;
    // Only a shell runs a command read off the screen; one observed frame authorises one command.
    const bool screenCommand = isPlainShell(*terminal) && consumeScreenCommandAuthority &&
                               consumeScreenCommandAuthority(bound.args, bound.bindings, call.context);
    bound.args.remove(QStringLiteral("source"));
    bound.args.remove(QStringLiteral("screen_frame_token"));
    bound.bindings.screen.commandAuthority = screenCommand;
    markReplanCapability(bound, call.context);
    return bindPayloadAuthority(std::move(bound), ToolName::sendPrompt, call);
}

Binding bindAppendPrompt(const TerminalTargetBinder& binder, const Call& call) {
    std::optional<BoundTerminal> terminal =
        binder.boundTerminalTarget(call.args, call.context.userIntent, ToolName::appendTerminalPrompt);
    if (!terminal) return std::unexpected(refused(kAppendRefusal, QStringLiteral("terminal_inject_rejected")));
    IntentAuthority::bindImplicitFocus(*terminal, call.context, call.liveCandidates);
    Bound bound = rebound(call, *terminal);
    markReplanCapability(bound, call.context);
    Binding withPayload = bindPayloadAuthority(std::move(bound), ToolName::appendTerminalPrompt, call);
    if (!withPayload) return withPayload;
    const std::optional<std::optional<QString>> draft =
        binder.verifiedTerminalDraftIdentity(withPayload->args, withPayload->bindings.terminal, false);
    if (!draft) return std::unexpected(refused(kAppendRefusal, QStringLiteral("terminal_inject_rejected")));
    withPayload->bindings.draft.identity = *draft;
    return withPayload;
}

Binding bindSubmitPrompt(const TerminalTargetBinder& binder, const Call& call) {
    if (call.args.contains(kText))
        return std::unexpected(refused(kSubmitWithTextRefusal, QStringLiteral("authorization_denied")));
    const std::optional<BoundTerminal> terminal =
        binder.boundTerminalReference(call.args, true, call.context.userIntent, ToolName::submitTerminalPrompt);
    if (!terminal) return std::unexpected(refused(kSubmitRefusal, QStringLiteral("terminal_inject_rejected")));
    Bound bound = rebound(call, *terminal);
    const std::optional<std::optional<QString>> draft =
        binder.verifiedTerminalDraftIdentity(bound.args, *terminal, bound.bindings.draft.authoredSubmit);
    if (!draft) return std::unexpected(refused(kSubmitRefusal, QStringLiteral("terminal_inject_rejected")));
    bound.bindings.draft.identity = *draft;
    return bound;
}

Binding bindQuestionAnswer(const TerminalTargetBinder& binder, const Call& call) {
    const auto noPendingQuestion = [] {
        return std::unexpected(questionRefusal(kNoPendingQuestion, QStringLiteral("no_pending_question")));
    };
    if (!call.context.hasFinalGeminiSemanticEnvelope() && !call.context.hasFinalCognitionTerminalEnvelope())
        return noPendingQuestion();
    const std::optional<BoundTerminal> terminal =
        binder.boundTerminalReference(call.args, true, call.context.userIntent, ToolName::answerTerminalQuestion);
    if (!terminal) return noPendingQuestion();
    const QUuid terminalID(terminal->idText.value_or(QString()));
    if (terminalID.isNull()) return noPendingQuestion();
    const AgentChatSession* chat = binder.chatSession(terminalID);
    if (!chat || chat->transcript().pendingQuestions.isEmpty()) return noPendingQuestion();

    const QList<AgentChatQuestionRequest>& pending = chat->transcript().pendingQuestions;
    QStringList pendingIDs;
    for (const AgentChatQuestionRequest& question : pending) pendingIDs.append(question.id);
    // A negative generation wraps to a value no session reaches, so it reads as stale.
    const std::optional<qint64> proposedGeneration =
        IntentAuthority::integerArgument(call.args, QStringLiteral("question_generation"));
    const std::uint64_t currentGeneration = chat->questionGeneration();
    const IntentAuthority::PendingQuestionBinding binding = IntentAuthority::bindPendingQuestion(
        IntentAuthority::stringArgument(call.args, QStringLiteral("question_id")),
        proposedGeneration ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*proposedGeneration))
                           : std::nullopt,
        currentGeneration, pendingIDs);
    switch (binding.kind) {
    case IntentAuthority::PendingQuestionBinding::Kind::ambiguous:
        return std::unexpected(questionRefusal(kSeveralQuestions, std::nullopt));
    case IntentAuthority::PendingQuestionBinding::Kind::stale:
        return std::unexpected(questionRefusal(kStaleQuestion, QStringLiteral("terminal_question_stale")));
    case IntentAuthority::PendingQuestionBinding::Kind::bound: break;
    }

    Bound bound = rebound(call, *terminal);
    BoundQuestion& answered = bound.bindings.question;
    answered.generation = static_cast<qint64>(currentGeneration);
    answered.id = binding.id;
    answered.optionLabels.reset();
    for (const AgentChatQuestionRequest& question : pending) {
        if (question.id != binding.id) continue;
        QMap<QString, QString> labels;
        for (const AgentChatQuestionField& field : question.fields)
            for (const AgentChatQuestionField::Option& option : field.options) labels.insert(option.id, option.label);
        answered.optionLabels = labels;
        break;
    }
    return bound;
}

}  // namespace

bool bindsTool(ToolName name) {
    return name == ToolName::handoffTerminalOutput || isTerminalDeliveryTool(name) || isCardTool(name) ||
           name == ToolName::reopenTerminalConversation;
}

bool bindsTool(const QString& name) {
    const std::optional<ToolName> tool = toolName(name);
    return tool && bindsTool(*tool);
}

Binding bind(const TerminalTargetBinder& binder, const Call& call,
             const ConsumeScreenCommandAuthority& consumeScreenCommandAuthority) {
    const ToolName tool = call.name;
    if (tool == ToolName::handoffTerminalOutput) return bindHandoff(binder, call);
    if (isTerminalDeliveryTool(tool)) return bindTerminalDelivery(binder, tool, call, consumeScreenCommandAuthority);
    if (isCardTool(tool)) return bindCardTool(binder, tool, call);
    // The card a reopen names, so the rule can tell it is the only agent card; the handler
    // finds the card again by its reference, and a name that binds none is the handler's to refuse.
    if (tool == ToolName::reopenTerminalConversation)
        if (const std::optional<BoundTerminal> terminal =
                binder.boundTerminalReference(call.args, false, call.context.userIntent, tool))
            return rebound(call, *terminal);
    return Bound{call.args, call.bindings};
}

Binding bindHandoff(const TerminalTargetBinder& binder, const Call& call) {
    const auto failed = [] { return std::unexpected(refused(kHandoffRefusal)); };
    if (!call.context.hasFinalGeminiSemanticEnvelope()) return failed();
    const auto sourceReference = IntentAuthority::stringArgument(call.args, QStringLiteral("source_terminal"));
    const auto instruction = IntentAuthority::stringArgument(call.args, QStringLiteral("instruction"));
    if (!sourceReference || !instruction) return failed();
    const auto normalized = TerminalPromptInputPolicy::normalizedForDelivery(*instruction);
    const QJsonValue submit = call.args.value(QStringLiteral("submit"));
    if (!normalized || !submit.isBool()) return failed();

    const auto source =
        binder.boundTerminalReference(QJsonObject{{kTerminal, *sourceReference}}, true, std::nullopt, std::nullopt);
    if (!source) return failed();
    const auto target = binder.boundTerminalReference(call.args, true, std::nullopt, std::nullopt);
    if (!target) return failed();
    if (!source->idText || !target->idText || *source->idText == *target->idText) return failed();
    if (isPlainShell(*source) || isPlainShell(*target)) return failed();

    Bound bound = rebound(call, *target);
    bound.args.insert(QStringLiteral("instruction"), *normalized);
    bound.args.insert(QStringLiteral("submit"), submit.toBool());
    bound.bindings.handoffSource = handoffSource(*source);
    return bound;
}

Binding bindTerminalDelivery(const TerminalTargetBinder& binder, ToolName tool, const Call& call,
                             const ConsumeScreenCommandAuthority& consumeScreenCommandAuthority) {
    if (tool == ToolName::sendPrompt) return bindSendPrompt(binder, call, consumeScreenCommandAuthority);
    if (tool == ToolName::appendTerminalPrompt) return bindAppendPrompt(binder, call);
    if (tool == ToolName::submitTerminalPrompt) return bindSubmitPrompt(binder, call);
    if (tool == ToolName::deliverAppPrompt) {
        Bound bound{GateBindingsJson::withoutBoundKeys(call.args), call.bindings};
        IntentAuthority::bindAppDeliveryConversationReference(bound.args, bound.bindings.app, call.context);
        return bound;
    }
    return Bound{call.args, call.bindings};
}

Binding bindCardTool(const TerminalTargetBinder& binder, ToolName tool, const Call& call) {
    if (tool == ToolName::captureAndAttachScreenshot) {
        const std::optional<BoundTerminal> terminal =
            binder.boundTerminalAttachmentTarget(call.args, call.context.userIntent);
        if (!terminal) return std::unexpected(failedOnly(kScreenshotRefusal));
        return rebound(call, *terminal);
    }
    if (tool == ToolName::answerTerminalQuestion) return bindQuestionAnswer(binder, call);
    if (tool == ToolName::readTerminal) {
        // A finished card's screen can still be read.
        std::optional<BoundTerminal> terminal =
            binder.boundTerminalReference(call.args, false, std::nullopt, std::nullopt);
        if (!terminal) return std::unexpected(failedOnly(kReadRefusal));
        IntentAuthority::bindImplicitRead(*terminal, call.context, call.candidates);
        return rebound(call, *terminal);
    }
    if (tool == ToolName::closeNode) {
        Bound bound{binder.locallyBindingCloseReference(call.args, call.context), call.bindings};
        // The words are judged against the title of the card the id names.
        bound.bindings.closedCardTitle = binder.cardTitle(
            IntentAuthority::stringArgument(bound.args, QStringLiteral("reference")).value_or(QString()));
        return bound;
    }
    return Bound{call.args, call.bindings};
}

}  // namespace qm::TerminalBindingStages
