#include "Orchestrator/Gate/TerminalGateStages.h"

#include <QJsonArray>

#include "Agents/Chat/Session/AgentChatSession.h"
#include "Canvas/Store/CanvasStore.h"
#include "Cognition/Questions/NewInstructionQuestion.h"
#include "Cognition/Questions/TerminalComposerQuestion.h"
#include "Cognition/Questions/TerminalSubmissionQuestion.h"
#include "DispatchAuthority/Authority/ConsumedTerminalRetryPolicy.h"
#include "DispatchAuthority/Driver/DesktopComputerDriverLoopGuard.h"
#include "DispatchAuthority/Driver/DriverToolVocabulary.h"
#include "Foundation/Runtime/Logging.h"
#include "Orchestrator/Authority/ConfirmationGatePolicy.h"
#include "Orchestrator/Authority/TerminalDeliveryReconciliation.h"
#include "Orchestrator/Binding/LiveAgentRetry.h"
#include "Orchestrator/Binding/TerminalBindingStages.h"
#include "Orchestrator/Binding/TerminalReplanCapabilities.h"
#include "Orchestrator/Binding/TerminalTargetBinder.h"
#include "Orchestrator/Binding/VoiceConfirmationQueue.h"
#include "Orchestrator/Gate/GateCall.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Gate/GateResults.h"
#include "Orchestrator/TerminalTools/TerminalConversationTools.h"
#include "Terminal/Sessions/Delivery/TerminalPromptInputPolicy.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm {

namespace {

QM_LOGGING_CATEGORY(lcTerminalStagePayload, "payload")

namespace TerminalStageWords {

using namespace GateKeys;
const QString kSubmit = QStringLiteral("submit");

std::optional<QString> textValue(const QJsonObject& args, const QString& key) {
    const QJsonValue value = args.value(key);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

using GateResults::deniedResult;
using GateResults::failedResult;

// A refusal that checked and wrote nothing, with the code when there is one.
GateResults::RefusalFacts nothingWritten(std::optional<QString> code = std::nullopt) {
    return {.verified = true, .nothingCommitted = true, .failureCode = std::move(code)};
}

std::optional<QString> usableKey(const Orchestrator::GateServices& services) {
    if (!services.cognition || !services.cachedAPIKey) return std::nullopt;
    std::optional<QString> key = services.cachedAPIKey();
    if (!key || key->isEmpty()) return std::nullopt;
    return key;
}

}  // namespace TerminalStageWords

using namespace TerminalStageWords;

}  // namespace

TerminalIdentity terminalIdentity(const TerminalSession& session) {
    return TerminalIdentity{session.id, rawValue(session.agent), session.directory, session.title()};
}

std::optional<QJsonObject> TerminalGateStages::deliveryIdentity(Orchestrator& gate, GateCall& call) {
    call.replanReservation.reset();
    call.terminalDeliveryIdentity =
        TerminalDeliveryReconciliation::terminalDeliveryLedgerRequestIdentity(call.name, call.args);
    if (!call.terminalDeliveryIdentity) return std::nullopt;
    call.terminalDeliveryFingerprint =
        TerminalDeliveryReconciliation::terminalDeliveryLedgerRequestFingerprint(*call.terminalDeliveryIdentity);
    std::optional<QJsonObject> replay = gate.duplicateReplayIfPresent(call.name, call.args, call.context);
    if (!replay) return std::nullopt;
    // A replayed retry counts as the delivery it repeats.
    gate.recordTelemetry(wireName(call.terminalDeliveryIdentity->executionTool), *replay, 0);
    gate.cleanUp(call);
    return replay;
}

std::optional<DeliveryRecipient> TerminalGateStages::deliveryRecipient(const Orchestrator& gate, const GateCall& call) {
    if (!call.terminalDeliveryIdentity) return std::nullopt;
    const std::optional<QString>& bound = call.bindings.terminal.idText;
    if (!bound) return std::nullopt;
    const QUuid terminal(*bound);
    if (terminal.isNull()) return std::nullopt;
    const std::optional<QUuid> launch = gate.runningChildLaunch(terminal);
    if (!launch) return std::nullopt;
    return DeliveryRecipient{terminal, *launch};
}

QCoro::Task<std::optional<QJsonObject>> TerminalGateStages::replanBinding(QPointer<Orchestrator> gate, GateCall& call) {
    if (call.name == ToolName::retryTerminalDelivery) {
        const QString code = QStringLiteral("terminal_retry_capability_unavailable");
        if (!call.terminalDeliveryFingerprint)
            co_return gate->endCall(
                call,
                deniedResult(QStringLiteral("That terminal retry request was incomplete or could not be assigned one "
                                            "exact durable identity. Nothing was written."),
                             nothingWritten(code)),
                true);
        auto decision = gate->m_replan->bindTerminalReplanRetry(
            call.args, call.context, *call.terminalDeliveryFingerprint, gate->m_clock->uptime());
        if (const auto* reject = std::get_if<TerminalReplanReject>(&decision))
            co_return gate->endCall(call, deniedResult(reject->message, nothingWritten(code)), true);
        auto& bound = std::get<TerminalReplanRetryExecute>(decision);
        const std::optional<ToolName> boundTool = toolName(bound.call.name);
        // A capability holds the delivery tool it was offered for; any other name is refused as no tool.
        if (!boundTool) co_return gate->endCall(call, ToolSurface::unresolvedCallRefusal(bound.call.name), true);
        call.name = *boundTool;
        call.args = bound.call.args;
        call.context = bound.context;
        call.replanReservation = bound.reservation;
    }

    if (!TerminalDeliveryReconciliation::isDeliveryTool(call.name) ||
        !call.args.contains(QStringLiteral("supersedes_replan_token")))
        co_return std::nullopt;
    if (!call.terminalDeliveryFingerprint)
        co_return gate->endCall(
            call,
            deniedResult(QStringLiteral("That terminal supersession request could not be "
                                        "assigned one exact durable identity. Nothing was written."),
                         nothingWritten()),
            true);
    if (!call.context.hasFinalGeminiSemanticEnvelope() &&
        textValue(call.args, QStringLiteral("supersession_mode")) == QLatin1String("fresh_request")) {
        if (const auto key = usableKey(gate->m_gate)) {
            auto asking = NewInstructionQuestion::ask(*gate->m_gate.cognition, *key, call.context.userIntent);
            const std::optional<bool> carriesNew = co_await std::move(asking);
            if (!gate) co_return std::nullopt;
            if (carriesNew == false)
                co_return gate->endCall(
                    call,
                    deniedResult(QStringLiteral("That reply approves resending the existing draft rather than giving "
                                                "a new instruction, so Quillmere did not type the approval words. "
                                                "Use action=retry with the replan token to resend the original "
                                                "stored prompt."),
                                 nothingWritten(QStringLiteral("authorization_denied"))),
                    true);
        }
    }
    auto decision = gate->m_replan->bindTerminalReplanSupersession(
        call.name, call.args, call.context, *call.terminalDeliveryFingerprint, gate->m_clock->uptime());
    if (const auto* reject = std::get_if<TerminalReplanReject>(&decision))
        co_return gate->endCall(call, deniedResult(reject->message, nothingWritten()), true);
    auto& bound = std::get<TerminalReplanSupersessionExecute>(decision);
    call.args = bound.args;
    call.context = bound.context;
    call.replanReservation = bound.reservation;
    co_return std::nullopt;
}

QCoro::Task<> TerminalGateStages::submitModeFromWords(QPointer<Orchestrator> gate, GateCall& call) {
    if (TerminalDeliveryReconciliation::isPromptTool(call.name) && call.args.value(kSubmit).isBool() &&
        !call.context.hasFinalGeminiSemanticEnvelope() && call.context.authorityIsFinal &&
        !call.context.containsUntrustedContent) {
        if (const auto key = usableKey(gate->m_gate)) {
            const bool proposed = call.args.value(kSubmit).toBool();
            auto asking = TerminalSubmissionQuestion::ask(*gate->m_gate.cognition, *key, call.context.userIntent);
            const auto answer = co_await std::move(asking);
            if (!gate) co_return;
            if (answer) {
                bool reconciled = proposed;
                if (answer->confidence == QLatin1String("high") &&
                    answer->mode == TerminalSubmissionSemanticMode::submit)
                    reconciled = true;
                else if (answer->confidence == QLatin1String("high") &&
                         answer->mode == TerminalSubmissionSemanticMode::draftOnly)
                    reconciled = false;
                call.args.insert(kSubmit, reconciled);
                if (reconciled != proposed)
                    qCInfo(lcTerminalStagePayload,
                           "terminal submit mode reconciled from exact final semantics mode=%s confidence=%s",
                           qUtf8Printable(rawValue(answer->mode)), qUtf8Printable(answer->confidence));
            }
        }
    }
}

std::optional<QJsonObject> TerminalGateStages::normalizedPromptText(Orchestrator& gate, GateCall& call) {
    if (TerminalDeliveryReconciliation::isPromptTool(call.name) && call.args.value(kText).isString()) {
        const std::optional<QString> normalized =
            TerminalPromptInputPolicy::normalizedForDelivery(call.args.value(kText).toString());
        if (!normalized)
            return gate.endCall(call,
                                failedResult(QStringLiteral("The terminal prompt contained control characters, "
                                                            "so nothing was written.")),
                                true);
        call.args.insert(kText, *normalized);
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QJsonObject>> TerminalGateStages::submissionAndComposer(QPointer<Orchestrator> gate,
                                                                                  GateCall& call) {
    {
        auto reconciling = submitModeFromWords(gate, call);
        co_await std::move(reconciling);
        if (!gate) co_return std::nullopt;
    }

    if (TerminalDeliveryReconciliation::isPromptTool(call.name) && !call.args.value(kSubmit).isBool())
        co_return gate->endCall(call,
                                failedResult(QStringLiteral("Terminal delivery requires an explicit submit Boolean. "
                                                            "Nothing was written."),
                                             {.verified = true}),
                                true);
    if (call.name == ToolName::deliverAppPrompt && !call.args.value(kSubmit).isBool())
        co_return gate->endCall(call,
                                failedResult(QStringLiteral("Named-app delivery requires an explicit submit Boolean. "
                                                            "Nothing was opened or typed."),
                                             {.verified = true}),
                                true);

    if (TerminalDeliveryReconciliation::isDeliveryTool(call.name)) {
        const std::optional<QString> reference = textValue(call.args, QStringLiteral("terminal"));
        const auto resolved = reference ? gate->m_binder->resolvedTerminalSession(*reference, true) : std::nullopt;
        if (resolved && resolved->session) {
            QPointer<TerminalSession> session(resolved->session);
            const TerminalIdentity identity = terminalIdentity(*session);
            const AgentKind agent = session->agent;
            AgentChatSession* chat = gate->m_binder->chatSession(session->id);
            TerminalComposerState state =
                chat ? (chat->draft().isEmpty() ? TerminalComposerState::empty : TerminalComposerState::draft)
                     : session->deliveryComposerState();
            bool checkPlaceholder = state == TerminalComposerState::draft;
            // Read before any question: a draft the application typed and nobody touched is its own
            // to send; any other draft is the user's.
            const bool usersDraft =
                state == TerminalComposerState::draft && !chat && !session->verifiedDraftIsAuthored();
            if (call.name == ToolName::submitTerminalPrompt && state == TerminalComposerState::busyOrUnverified &&
                call.trusted) {
                if (const auto authored = session->verifiedAuthoredDraftIdentityForImmediateSubmission()) {
                    call.bindings.draft.identity = *authored;
                    call.bindings.draft.authoredSubmit = true;
                    qCInfo(lcTerminalStagePayload,
                           "terminal submit rebound to exact authored draft while agent active");
                    state = TerminalComposerState::draft;
                    checkPlaceholder = true;
                }
            }
            if (checkPlaceholder && !chat && session->emptyInsertNeedsCognition()) {
                const std::optional<QString> key = usableKey(gate->m_gate);
                const QString tail = session->composerClassificationTail(24);
                if (key && !tail.trimmed().isEmpty()) {
                    auto asking =
                        TerminalComposerQuestion::ask(*gate->m_gate.cognition, *key, displayName(agent), tail);
                    const auto reading = co_await std::move(asking);
                    if (!gate) co_return std::nullopt;
                    if (reading && reading->verdict == ComposerVerdict::emptyIdle) {
                        call.bindings.draft.cognitionConfirmedEmpty = true;
                        qCInfo(lcTerminalStagePayload,
                               "terminal composer reclassified placeholder .draft -> .empty at reconcile (%s)",
                               qUtf8Printable(wireName(call.name)));
                        state = TerminalComposerState::empty;
                    }
                }
            }
            // A retry bound here was approved by the user's next words, against this very draft.
            const bool askedForDraft =
                call.context.authorizedTerminalReplanRetry ||
                TerminalDeliveryReconciliation::wordsAskForTheComposerDraft(call.context.userIntent);
            const std::optional<TerminalDeliveryReconciliationFailure> ontoUsersDraft =
                TerminalDeliveryReconciliation::unsentUserDraftFailure(call.name, call.args, state, usersDraft,
                                                                       askedForDraft);
            TerminalDeliveryReconciliationDecision decision;
            if (ontoUsersDraft) {
                qCInfo(lcTerminalStagePayload, "terminal delivery refused onto the user's unsent draft (%s)",
                       qUtf8Printable(wireName(call.name)));
                decision = *ontoUsersDraft;
            } else {
                decision = TerminalDeliveryReconciliation::reconcileTerminalDeliveryProposal(
                    call.name, call.args, state, call.trusted, agent != AgentKind::shell);
            }
            const auto* proceed = std::get_if<TerminalDeliveryProceed>(&decision);
            const std::optional<ToolName> proceeding = proceed ? toolName(proceed->name) : std::nullopt;
            if (proceed && !proceeding)
                co_return gate->endCall(call, ToolSurface::unresolvedCallRefusal(proceed->name), true);
            if (proceeding) {
                // The bindings stay with the call under its new name.
                if (*proceeding == ToolName::sendPrompt && agent != AgentKind::shell)
                    call.bindings.draft.immediateLiveAgentInput = true;
                call.toolNameRewritten = *proceeding != call.name;
                call.name = *proceeding;
                call.args = proceed->args;
            } else {
                const auto& failure = std::get<TerminalDeliveryReconciliationFailure>(decision);
                QJsonObject result = TerminalDeliveryReconciliation::terminalDeliveryRejectionResult(failure);
                const std::optional<QJsonObject> fields = gate->m_replan->terminalReplanCapabilityFields(
                    call.name, failure, identity, call.args, call.context, gate->m_clock->uptime());
                if (fields) {
                    for (auto it = fields->begin(); it != fields->end(); ++it) result.insert(it.key(), it.value());
                } else {
                    result.remove(TerminalDeliveryReconciliation::structuralReplanReceiptKey);
                }
                co_return gate->endCall(call, result, true);
            }
        }
    }

    co_return normalizedPromptText(*gate, call);
}

std::optional<QJsonObject> TerminalGateStages::targetBinding(Orchestrator& gate, GateCall& call) {
    if (call.name == ToolName::reopenTerminalConversation)
        if (const TerminalConversationTools* conversations = gate.m_router->terminalConversationTools())
            call.bindings.listedConversation =
                conversations->listedConversation(call.args.value(QStringLiteral("session_selector")).toString());
    // The candidates are read only for the tools that bind a terminal.
    if (!TerminalBindingStages::bindsTool(call.name)) return std::nullopt;
    const QList<TerminalSessionReferenceCandidate> liveCandidates = gate.m_binder->liveReferenceCandidates();
    const QList<TerminalSessionReferenceCandidate> candidates = gate.m_binder->referenceCandidates();
    const TerminalBindingStages::Call stageCall{call.name,  call.args,    call.context, liveCandidates,
                                                candidates, call.trusted, call.bindings};
    // Unset, no screen frame authorises a shell command.
    auto bound = TerminalBindingStages::bind(*gate.m_binder, stageCall, gate.m_hooks.consumeScreenCommandAuthority);
    if (!bound) {
        if (bound.error().recordTelemetry) return gate.endCall(call, bound.error().result, true);
        gate.cleanUp(call);
        return bound.error().result;
    }
    call.args = std::move(bound->args);
    call.bindings = std::move(bound->bindings);
    return std::nullopt;
}

QCoro::Task<std::optional<QJsonObject>> TerminalGateStages::retryTail(QPointer<Orchestrator> gate, GateCall& call) {
    Orchestrator& self = *gate;
    const RetryFacts facts = retryFacts(call);
    if (auto refused = consumedShellRetryRefusal(self, call, facts)) co_return refused;
    if (call.context.callID && !facts.boundUuid.isNull())
        self.m_boundTerminalByCallID.insert(*call.context.callID, facts.boundUuid);
    if (auto refused = confirmationSurfaceRefusal(self, call, facts)) co_return refused;

    // An exact repeat of a terminal action that waits for its yes approves it.
    if (const std::optional<QJsonObject> answer = repeatApproval(self, call)) {
        auto resolving = self.m_confirmations->resolveVoiceConfirmation(*answer, call.context, call.shouldCancel);
        QJsonObject result = co_await std::move(resolving);
        if (gate) gate->cleanUp(call);
        co_return result;
    }

    if (call.name != ToolName::resolveVoiceConfirmation &&
        (Orchestrator::riskProfile(call.name, call.args).effectful ||
         ConfirmationGatePolicy::confirmationActuationSurface(call.name)))
        self.m_confirmations->retireConfirmationsOfEarlierTurns(call.context);
    if (auto braked = retryBrakeRefusal(self, call)) co_return braked;
    if (auto stopped = driverLoopRefusal(self, call)) co_return stopped;
    if (auto refused = ambiguousShellPromptRefusal(self, call, facts)) co_return refused;
    co_return unboundSpokenRetryRefusal(self, call, facts);
}

TerminalGateStages::RetryFacts TerminalGateStages::retryFacts(const GateCall& call) {
    RetryFacts facts;
    facts.promptTool = TerminalDeliveryReconciliation::isPromptTool(call.name);
    const std::optional<AgentKind>& boundAgent = call.bindings.terminal.agent;
    facts.shellTarget = boundAgent == AgentKind::shell;
    facts.codingAgentPrompt = facts.promptTool && boundAgent && *boundAgent != AgentKind::shell;
    if (const std::optional<QString>& boundID = call.bindings.terminal.idText) facts.boundUuid = QUuid(*boundID);
    return facts;
}

std::optional<QJsonObject> TerminalGateStages::consumedShellRetryRefusal(Orchestrator& self, GateCall& call,
                                                                         const RetryFacts& facts) {
    // A shell replay of a delivery whose one retry was already consumed.
    const ToolExecutionContext& context = call.context;
    if (!facts.promptTool || !facts.shellTarget || !call.bindings.terminalPayload.conversation ||
        !context.conversationID || !context.sessionGeneration || !context.userIntentEpoch || facts.boundUuid.isNull() ||
        !ConsumedTerminalRetryPolicy::blocksConversationReplay(self.m_replan->tombstones(), *context.conversationID,
                                                               *context.sessionGeneration, *context.userIntentEpoch,
                                                               facts.boundUuid, self.m_clock->uptime()))
        return std::nullopt;
    return self.endCall(
        call,
        deniedResult(QStringLiteral("That exact failed terminal delivery was already retried once. The prior "
                                    "prompt was not sent again. Give a complete fresh instruction if you want "
                                    "another run."),
                     nothingWritten(QStringLiteral("terminal_retry_already_consumed"))),
        true);
}

std::optional<QJsonObject> TerminalGateStages::confirmationSurfaceRefusal(Orchestrator& self, GateCall& call,
                                                                          const RetryFacts& facts) {
    // A confirmation of the previous turn on another surface is still open.
    const ToolExecutionContext& context = call.context;
    if (facts.codingAgentPrompt || !context.conversationID || !context.userIntentEpoch) return std::nullopt;
    const auto incoming = ConfirmationGatePolicy::confirmationActuationSurface(call.name);
    if (!incoming) return std::nullopt;
    for (const PendingVoiceAction& action : self.m_confirmations->pending()) {
        if (action.conversationID != *context.conversationID || !action.armedAt) continue;
        if (action.originUserIntentEpoch == std::numeric_limits<quint64>::max() ||
            action.originUserIntentEpoch + 1 != *context.userIntentEpoch)
            continue;
        const auto surface = ConfirmationGatePolicy::confirmationActuationSurface(action.tool);
        if (!surface || *surface == *incoming) continue;
        qCInfo(lcTerminalStagePayload, "%s EARLY-FAIL confirmation_surface_mismatch incoming=%s",
               qUtf8Printable(wireName(call.name)), qUtf8Printable(*incoming));
        return self.endCall(
            call,
            deniedResult(QStringLiteral("A spoken confirmation for a different action is still open, so this action "
                                        "was NOT performed. A confirmation can only be answered for the exact action "
                                        "that asked for it. If the user was approving that pending action, resolve it "
                                        "with confirmation_tool and its token; if they asked for something new, ask "
                                        "them to say it once more."),
                         nothingWritten(QStringLiteral("confirmation_surface_mismatch"))),
            true);
    }
    return std::nullopt;
}

std::optional<QJsonObject> TerminalGateStages::repeatApproval(Orchestrator& self, const GateCall& call) {
    if (!TerminalDeliveryReconciliation::isDeliveryTool(call.name) || !call.context.hasFinalGeminiSemanticEnvelope() ||
        call.context.containsUntrustedContent)
        return std::nullopt;
    const auto token =
        self.m_confirmations->exactPendingTerminalActionRetryToken(call.name, call.args, call.bindings, call.context);
    if (!token) return std::nullopt;
    return QJsonObject{{QStringLiteral("confirmation_token"), *token},
                       {QStringLiteral("decision"), QStringLiteral("approve")}};
}

std::optional<QJsonObject> TerminalGateStages::retryBrakeRefusal(Orchestrator& self, GateCall& call) {
    call.retryBrakeKey = ConfirmationGatePolicy::retryBrakeKey(call.name, call.args, call.context);
    if (!call.retryBrakeKey) return std::nullopt;
    const bool computerControl = ConfirmationGatePolicy::isComputerControlOperation(call.name, call.args) ||
                                 (call.activeComputerControlTask && toolRow(call.name).has(ToolTrait::keystrokeInput));
    const int failures = self.m_epochRetryFailureCounts.value(*call.retryBrakeKey, 0);
    if (computerControl && failures >= 1) {
        QJsonObject result = failedResult(
            QStringLiteral("This exact Computer Use effect was stopped because its earlier delivery may have "
                           "committed. Do not repeat it; inspect the app and choose the next different action."),
            nothingWritten(QStringLiteral("computer_control_repeat_braked")));
        result.insert(QStringLiteral("automatic_recovery"), QStringLiteral("list_controls_visual"));
        result.insert(QStringLiteral("next_required_action"), QStringLiteral("list_controls_visual"));
        return self.endCall(call, result, true);
    }
    if (!computerControl && failures >= 2)
        return self.endCall(
            call,
            failedResult(QStringLiteral("This exact action already failed twice in this turn. Do NOT retry it "
                                        "again — tell the user what failed and ask how they want to proceed."),
                         {.verified = true, .failureCode = QStringLiteral("retry_storm_braked")}),
            true);
    return std::nullopt;
}

std::optional<QJsonObject> TerminalGateStages::driverLoopRefusal(Orchestrator& self, GateCall& call) {
    if (call.name != ToolName::computerDriver) return std::nullopt;
    auto stop = self.m_driverLoopGuard->check(DriverToolVocabulary::canonicalDriverCall(call.args),
                                              call.context.userIntentEpoch);
    if (!stop) return std::nullopt;
    qCInfo(lcTerminalStagePayload, "computer driver loop guard stopped code=%s",
           qUtf8Printable(stop->value(kFailureCode).toString()));
    return self.endCall(call, *stop, true);
}

std::optional<QJsonObject> TerminalGateStages::ambiguousShellPromptRefusal(Orchestrator& self, GateCall& call,
                                                                           const RetryFacts& facts) {
    // A plain new prompt into a shell that still has a resend offer is ambiguous.
    const ToolExecutionContext& context = call.context;
    const TerminalPayloadAuthority& payload = call.bindings.terminalPayload;
    if (call.name != ToolName::sendPrompt || facts.codingAgentPrompt || payload.supersession ||
        payload.replanCapability || !context.conversationID || !context.userIntentEpoch || !context.sessionGeneration ||
        !self.m_replan->pendingReplanCapabilityCouldResendInto(call.bindings.terminal.idText, *context.conversationID,
                                                               *context.sessionGeneration, *context.userIntentEpoch,
                                                               self.m_clock->uptime()))
        return std::nullopt;
    return self.endCall(
        call,
        deniedResult(QStringLiteral("A resend offer is still open for that terminal, so a plain new prompt is "
                                    "ambiguous and was NOT typed. If the user approved resending the existing "
                                    "draft, use action=retry with the replan token; if they gave genuinely new "
                                    "content, use supersession_mode=fresh_request with the token."),
                     nothingWritten(QStringLiteral("authorization_denied"))),
        true);
}

std::optional<QJsonObject> TerminalGateStages::unboundSpokenRetryRefusal(Orchestrator& self, GateCall& call,
                                                                         const RetryFacts& facts) {
    const ToolExecutionContext& context = call.context;
    const TerminalPayloadAuthority& payload = call.bindings.terminalPayload;
    const bool spokenRetry = TerminalPromptInputPolicy::isTransportRetryControl(context.userIntent) &&
                             !context.authorizedTerminalReplanRetry;
    const bool retryPayloadBound = payload.replanCapability || payload.conversation;
    if (!spokenRetry || retryPayloadBound) return std::nullopt;
    if (facts.codingAgentPrompt) {
        std::optional<FailedEffectRecord> lastFailed;
        if (context.conversationID) {
            const auto failed = self.m_lastFailedEffectByConversation.constFind(*context.conversationID);
            if (failed != self.m_lastFailedEffectByConversation.constEnd()) lastFailed = *failed;
        }
        if (LiveAgentRetry::rebindLiveAgentRetry(*self.m_replan, lastFailed, call.name, call.args, call.bindings,
                                                 call.context,
                                                 self.m_clock->uptime()) != LiveAgentRetry::Rebind::unavailable)
            return std::nullopt;
        return self.endCall(
            call,
            failedResult(QStringLiteral("I couldn't find an earlier prompt to send again. Tell me what you want "
                                        "the agent to do."),
                         nothingWritten(QStringLiteral("terminal_retry_payload_unavailable"))),
            true);
    }
    if (!facts.promptTool) return std::nullopt;
    return self.endCall(
        call,
        deniedResult(QStringLiteral("That sentence asks Quillmere to retry an earlier terminal delivery, but the "
                                    "exact original prompt is not available in a verified retry capability. The "
                                    "retry words were not typed. Please repeat the original prompt once."),
                     nothingWritten(QStringLiteral("terminal_retry_payload_unavailable"))),
        true);
}

}  // namespace qm
