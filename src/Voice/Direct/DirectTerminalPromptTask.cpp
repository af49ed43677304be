#include "Voice/Direct/DirectTerminalPromptTask.h"

#include <chrono>
#include <functional>
#include <stop_token>
#include <utility>

#include <QJsonObject>

#include "Canvas/Store/CanvasStore.h"
#include "Cognition/Questions/AggregateTerminalStatusQuestion.h"
#include "Cognition/Questions/NamedTerminalStatusQuestion.h"
#include "Cognition/Questions/PinnedTerminalDelegationQuestion.h"
#include "Cognition/Questions/TerminalDelegationProposalQuestion.h"
#include "Core/AppShell/AppState.h"
#include "Core/Stores/UsageStore.h"
#include "Core/Stores/VoiceActionTraceStore.h"
#include "Core/Tools/ToolCallKeys.h"
#include "Core/Tools/ToolName.h"
#include "DispatchAuthority/Authority/AggregateTerminalStatusAuthorityPolicy.h"
#include "DispatchAuthority/Authority/NamedTerminalDeliveryClaimPolicy.h"
#include "DispatchAuthority/Authority/NamedTerminalDraftCommandPolicy.h"
#include "DispatchAuthority/Authority/NamedTerminalStatusAuthorityPolicy.h"
#include "Foundation/Runtime/Logging.h"
#include "Foundation/Text/DisplayText.h"
#include "Orchestrator/Binding/TerminalTargetBinder.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Voice/Direct/DirectTerminalStatus.h"
#include "Voice/Session/VoiceTurn.h"

QM_LOGGING_CATEGORY(lcDirectTerminalPromptTask, "voice")

namespace qm::DirectTerminalPromptTask {

namespace {

using namespace std::chrono_literals;
using Mode = TerminalConversationalTurnPolicy::Mode;
using Phase = LocalProviderEffectArbiter::Phase;

// What planning came to: a proposal to bind, or the task's end already.
struct Planned {
    std::optional<TerminalDelegationSemanticProposal> proposal;
    bool deadlineMissed = false;
    std::optional<DirectPathOutcome> finished;
};

Planned finishedWith(std::optional<DirectPathOutcome> outcome) {
    Planned planned;
    planned.finished = outcome.value_or(DirectPathOutcome{});
    return planned;
}

TerminalDelegationSemanticProposal localProposal(const SemanticTerminalDelegationTarget& target,
                                                 const QString& reference, const QString& operation,
                                                 const QString& sourceKey, const QString& routingSuffix) {
    return TerminalDelegationSemanticProposal{
        .intentSurface = QStringLiteral("terminal"),
        .terminalReference = reference,
        .operation = operation,
        .terminalKey = target.key,
        .sourceKey = sourceKey,
        .retryKey = QStringLiteral("none"),
        .payload = {},
        .submit = true,
        .confidence = QStringLiteral("high"),
        .payloadPrefix = {},
        .payloadSuffix = {},
        .routingPrefix = {},
        .routingSuffix = routingSuffix,
    };
}

// The draft command the user spoke with the terminal's exact title.
TerminalDelegationSemanticProposal draftCommandProposal(const SemanticTerminalDelegationTarget& named,
                                                        const NamedTerminalDraftCommandPolicy::Command& command) {
    const bool append = command.operation == u"append_to_draft";
    return localProposal(named, QStringLiteral("named"), command.operation,
                         append ? QStringLiteral("current") : QStringLiteral("none"), command.routingSuffix);
}

// The draft the start decision bound, submitted as it stands.
TerminalDelegationSemanticProposal existingDraftProposal(const SemanticTerminalDelegationTarget& target,
                                                         bool noExactTarget) {
    const bool deictic = target.focused && noExactTarget;
    return localProposal(target, deictic ? QStringLiteral("focused_deictic") : QStringLiteral("named"),
                         QStringLiteral("submit_existing_draft"), QStringLiteral("none"), QString());
}

TerminalSession* sessionOf(DirectActionHost& host, const DirectTerminalPromptInputs& inputs, const QUuid& id) {
    if (!inputs.candidates.contains(id) || !host.directServices().terminals) return nullptr;
    return host.directServices().terminals->session(id);
}

bool holdsVerifiedDraft(DirectActionHost& host, const DirectTerminalPromptInputs& inputs, const QUuid& id) {
    TerminalSession* session = sessionOf(host, inputs, id);
    return session && verifiedDraftIdentity(*session).has_value();
}

// The delivery into an application took the words: true when it handled them.
QCoro::Task<bool> companionTookOver(std::optional<SharedTask<DirectPathOutcome>> companion, std::stop_token stop) {
    if (!companion) co_return false;
    auto waiting = companion->wait(stop);
    const std::optional<DirectPathOutcome> outcome = co_await std::move(waiting);
    co_return outcome && outcome->handled;
}

bool finalNow(DirectActionHost& host) { return host.turn().latestUserIntentIsFinal(); }

bool untrustedNow(DirectActionHost& host, const DirectTerminalPromptInputs& inputs) {
    return host.turn().untrustedToolContextEpoch() == inputs.captured.epoch;
}

// Answers a status question once the companion has left it: `target`'s own read first, then,
// with `summary`, the readiness of all the agents.
QCoro::Task<DirectPathOutcome> answerStatus(QPointer<QObject> owner, DirectActionHost* host,
                                            const DirectTerminalPromptInputs& inputs,
                                            std::optional<SemanticTerminalDelegationTarget> target, bool summary,
                                            std::stop_token stop) {
    auto awaiting = companionTookOver(inputs.companion, stop);
    const bool taken = co_await std::move(awaiting);
    if (!owner || taken) co_return DirectPathOutcome{};
    if (target)
        if (auto read = DirectTerminalStatus::completeStatusRead(*host, inputs, *target, stop.stop_requested()))
            co_return *read;
    if (!summary) co_return DirectPathOutcome{};
    co_return DirectTerminalStatus::completeAggregateStatusRead(*host, inputs, stop.stop_requested())
        .value_or(DirectPathOutcome{});
}

// The terminal named by its exact title: the text model says whether the words deliver to
// it, ask about it, or neither.
QCoro::Task<Planned> planPinned(QPointer<QObject> owner, DirectActionHost* host,
                                const DirectTerminalPromptInputs& inputs, std::stop_token stop) {
    CognitionService* cognition = host->directServices().cognition;
    if (!cognition) co_return Planned{.proposal = std::nullopt, .deadlineMissed = true, .finished = std::nullopt};
    const SemanticTerminalDelegationTarget& named = *inputs.namedTarget;
    auto asking = PinnedTerminalDelegationQuestion::ask(*cognition, inputs.apiKey, inputs.utterance, named, stop);
    const PinnedTerminalDelegationDecision decision = co_await std::move(asking);
    if (!owner) co_return finishedWith(std::nullopt);
    using Kind = PinnedTerminalDelegationDecision::Kind;
    switch (decision.kind) {
    case Kind::proposal:
        co_return Planned{.proposal = decision.proposal, .deadlineMissed = false, .finished = std::nullopt};
    case Kind::statusQuery: {
        auto answering = answerStatus(owner, host, inputs, inputs.namedTarget, false, stop);
        co_return finishedWith(co_await std::move(answering));
    }
    case Kind::unavailable:
        co_return Planned{.proposal = std::nullopt, .deadlineMissed = true, .finished = std::nullopt};
    case Kind::notDelegation: break;
    }
    CognitionService* still = host->directServices().cognition;
    if (!still) co_return Planned{};
    auto classifying = NamedTerminalStatusQuestion::ask(*still, inputs.apiKey, inputs.utterance, named.title, stop);
    const std::optional<NamedTerminalStatusSemanticProposal> status = co_await std::move(classifying);
    if (!owner) co_return finishedWith(std::nullopt);
    if (status &&
        NamedTerminalStatusAuthorityPolicy::authorizes(*status, finalNow(*host), untrustedNow(*host, inputs),
                                                       inputs.captured.echoSuspect, host->externalMediaQuarantined())) {
        auto answering = answerStatus(owner, host, inputs, inputs.namedTarget, false, stop);
        co_return finishedWith(co_await std::move(answering));
    }
    co_return Planned{};
}

// No terminal named: whether the words ask about every agent, and else which terminal and
// which of the user's words they delegate, asked at once.
QCoro::Task<Planned> planOpen(QPointer<QObject> owner, DirectActionHost* host, const DirectTerminalPromptInputs& inputs,
                              std::stop_token stop) {
    CognitionService* cognition = host->directServices().cognition;
    if (!cognition) co_return Planned{};
    std::stop_source delegationStop;
    const std::stop_callback forward(stop, [&delegationStop] { delegationStop.request_stop(); });
    auto aggregate = AggregateTerminalStatusQuestion::ask(*cognition, inputs.apiKey, inputs.utterance, stop);
    auto delegation =
        TerminalDelegationProposalQuestion::ask(*cognition, inputs.apiKey, inputs.utterance, inputs.sources,
                                                inputs.retryScope, inputs.retries, delegationStop.get_token());
    const std::optional<AggregateTerminalStatusSemanticProposal> status = co_await std::move(aggregate);
    if (owner && status &&
        AggregateTerminalStatusAuthorityPolicy::authorizes(*status, finalNow(*host), untrustedNow(*host, inputs),
                                                           inputs.captured.echoSuspect,
                                                           host->externalMediaQuarantined())) {
        auto answering = answerStatus(owner, host, inputs, std::nullopt, true, stop);
        const DirectPathOutcome answered = co_await std::move(answering);
        delegationStop.request_stop();
        (void)co_await std::move(delegation);  // only its end is awaited: the question was left unanswered
        co_return finishedWith(answered);
    }
    const std::optional<TerminalDelegationSemanticProposal> proposal = co_await std::move(delegation);
    if (!owner) co_return finishedWith(std::nullopt);
    co_return Planned{.proposal = proposal, .deadlineMissed = false, .finished = std::nullopt};
}

QCoro::Task<Planned> plan(QPointer<QObject> owner, DirectActionHost* host, const DirectTerminalPromptInputs& inputs,
                          std::stop_token stop) {
    if (inputs.namedTarget && holdsVerifiedDraft(*host, inputs, inputs.namedTarget->id)) {
        if (const auto command =
                NamedTerminalDraftCommandPolicy::command(inputs.utterance, inputs.namedTarget->title)) {
            qCInfo(lcDirectTerminalPromptTask, "direct terminal matched exact local draft command operation=%s",
                   qPrintable(command->operation));
            co_return Planned{.proposal = draftCommandProposal(*inputs.namedTarget, *command),
                              .deadlineMissed = false,
                              .finished = std::nullopt};
        }
    }
    if (inputs.existingDraftTarget) {
        TerminalSession* session = sessionOf(*host, inputs, inputs.existingDraftTarget->id);
        std::optional<QString> identity;
        if (session) identity = session->verifiedDraftIdentity();
        if (session && !identity) identity = session->verifiedAuthoredDraftIdentityForImmediateSubmission();
        if (identity) {
            qCInfo(lcDirectTerminalPromptTask, "direct terminal matched bound existing-draft submission continued=%d",
                   inputs.continued);
            co_return Planned{.proposal = existingDraftProposal(*inputs.existingDraftTarget, !inputs.exactTarget),
                              .deadlineMissed = false,
                              .finished = std::nullopt};
        }
    }
    if (inputs.namedTarget) {
        auto pinned = planPinned(owner, host, inputs, stop);
        co_return co_await std::move(pinned);
    }
    auto open = planOpen(owner, host, inputs, stop);
    co_return co_await std::move(open);
}

// A request that clearly named a terminal but cannot be carried out safely: answered as a
// failed delivery, so that neither this path nor the model claims one.
DirectPathOutcome refuse(DirectActionHost& host, const DirectTerminalPromptInputs& inputs, const QString& error) {
    const SemanticTerminalDelegationTarget& named = *inputs.namedTarget;
    LocalProviderEffectArbiter& arbiter = host.directPaths().terminalPrompt.arbiter();
    arbiter.claim = LocalProviderEffectArbiter::Claim{
        inputs.callID,
        QStringLiteral("terminal-delivery-unverified:") + named.id.toString(QUuid::WithoutBraces).toLower(),
        inputs.utterance, inputs.captured.epoch, Phase::running};
    host.takeTurnOver(LocalReplySuppression::directTerminalPrompt, true);
    const QJsonObject result{{QStringLiteral("status"), QStringLiteral("failed")},
                             {QStringLiteral("verified"), true},
                             {QStringLiteral("effect_committed"), false},
                             {QStringLiteral("title"), DisplayText::withoutHiddenCharacters(named.title)},
                             {QStringLiteral("error"), error},
                             {QStringLiteral("failure_code"), QStringLiteral("named_terminal_delivery_unverified")}};
    arbiter.finish(inputs.callID, true);
    if (!host.reportTerminalDelivery({ToolResponseRecord{std::nullopt, wireName(ToolName::sendPrompt), result}}, false))
        host.postToast(ToastStyle::warning, QStringLiteral("Prompt wasn't sent"), error, 6s);
    return DirectPathOutcome{true, result};
}

QString namedTitle(const DirectTerminalPromptInputs& inputs) {
    return DisplayText::withoutHiddenCharacters(inputs.namedTarget->title);
}

DirectPathOutcome refuseUnrecovered(DirectActionHost& host, const DirectTerminalPromptInputs& inputs) {
    return refuse(host, inputs,
                  QStringLiteral("Quillmere could not recover and verify the complete named-agent instruction. Nothing "
                                 "was written to ") +
                      namedTitle(inputs) + QStringLiteral(", and no success acknowledgement was allowed."));
}

DirectPathOutcome refuseUnbound(DirectActionHost& host, const DirectTerminalPromptInputs& inputs) {
    return refuse(host, inputs,
                  QStringLiteral("Quillmere recognized a request for ") + namedTitle(inputs) +
                      QStringLiteral(", but could not bind every prompt byte to the final user dictation. Nothing was "
                                     "written, and Quillmere will not claim it was sent."));
}

DirectPathOutcome refuseStale(DirectActionHost& host, const DirectTerminalPromptInputs& inputs) {
    return refuse(host, inputs,
                  QStringLiteral("The named terminal changed or closed before delivery could be verified. Nothing was "
                                 "retargeted or reported as sent."));
}

// The plan's terminal is still the one bound, live on the canvas under the same title.
bool planStillCurrent(DirectActionHost& host, const DirectTerminalPromptInputs& inputs,
                      const SemanticTerminalDelegationPolicy::BoundPlan& bound, bool cancelled) {
    VoiceSessionServices& services = host.directServices();
    const VoiceTurn& turn = host.turn();
    const quint64 epoch = inputs.captured.epoch;
    const bool active = services.canvas && services.canvas->activeTerminalSessionIDs().contains(bound.targetID);
    TerminalSession* session = services.terminals ? services.terminals->session(bound.targetID) : nullptr;
    if (environmentIsValid(host, inputs.captured, cancelled) && !host.directPaths().appDelivery.accepted(epoch) &&
        active && session && services.canvas->isTerminalDestinationLive(*session) &&
        session->title() == bound.targetTitle)
        return true;
    qCInfo(lcDirectTerminalPromptTask,
           "direct terminal semantic plan became stale before execution cancelled=%d active=%d purge=%d "
           "generation_match=%d epoch_match=%d provider_terminal=%d provider_nonterminal=%d target_active=%d "
           "session_exists=%d",
           cancelled, host.isActive(), host.privacyPurgeInProgress(),
           host.sessionGeneration() == inputs.captured.generation, turn.epoch() == epoch,
           turn.providerEffectEpoch(VoiceTurn::ProviderEffect::terminalPrompt) == epoch,
           turn.providerEffectEpoch(VoiceTurn::ProviderEffect::nonTerminal) == epoch, active, session != nullptr);
    return false;
}

QJsonObject planArguments(const SemanticTerminalDelegationPolicy::BoundPlan& bound) {
    QJsonObject args{{QStringLiteral("terminal"), bound.targetID.toString(QUuid::WithoutBraces).toUpper()}};
    if (bound.payload) args.insert(QStringLiteral("text"), *bound.payload);
    if (bound.submit) args.insert(QStringLiteral("submit"), *bound.submit);
    if (bound.retryToken && bound.compatibleOperation) {
        args.insert(QStringLiteral("replan_token"), *bound.retryToken);
        args.insert(QStringLiteral("compatible_operation"), *bound.compatibleOperation);
    }
    return args;
}

ToolExecutionContext planContext(DirectActionHost& host, const DirectTerminalPromptInputs& inputs,
                                 const SemanticTerminalDelegationPolicy::BoundPlan& bound) {
    ToolExecutionContext context;
    context.userIntent = inputs.utterance;
    context.recentUserIntents = inputs.recentUserTurns;
    context.authorityIsFinal = true;
    context.containsUntrustedContent = false;
    context.conversationID = host.toolConversationID();
    context.callID = inputs.callID;
    context.sessionGeneration = static_cast<int>(inputs.captured.generation);
    context.userIntentEpoch = inputs.captured.epoch;
    const VoiceTurn& turn = host.turn();
    if (turn.activeVoiceActionTraceEpoch() == inputs.captured.epoch)
        context.voiceActionTraceID = turn.activeVoiceActionTraceID();
    context.authorizedMediaRetry = false;
    context.mediaAuthorityIntents = {};
    context.mediaServiceAuthorityIntent = std::nullopt;
    context.semanticAuthority = ToolSemanticAuthority::trustedFinalCognitionTerminalPlan;
    context.prohibitsImplicitTerminalRetry = false;
    context.authorizedTerminalReplanRetry = false;
    context.authorizedTerminalReplanSupersession = false;
    context.authorizedTerminalReplanSupersessionPayload = std::nullopt;
    context.terminalReplanSupersessionUsesStoredTarget = false;
    context.terminalReplanReservationToken = std::nullopt;
    context.terminalCreateBatchCapacityReservationID = std::nullopt;
    context.durableRequestArguments = std::nullopt;
    context.cognitionTerminalPayload = bound.payload;
    context.cognitionAppDeliveryPayload = std::nullopt;
    context.plannerJudgedReversibleFinish = false;
    context.alternateAuthorityIntents = {};
    return context;
}

std::optional<QString> textOf(const QJsonObject& result, const QString& key) {
    const QJsonValue value = result.value(key);
    if (!value.isString() || value.toString().isEmpty()) return std::nullopt;
    return DisplayText::withoutHiddenCharacters(value.toString());
}

void publishReceipt(DirectActionHost& host, ToolName tool, const QString& targetTitle, const QJsonObject& result,
                    bool handled, bool verified) {
    const QString error = QStringLiteral("error");
    const QString note = QStringLiteral("note");
    const ToolResponseRecord record{std::nullopt, wireName(tool), result};
    if (tool == ToolName::makeCanvasPrimary) {
        if (verified) {
            host.postToast(
                ToastStyle::success, QStringLiteral("Primary terminal changed"),
                DisplayText::withoutHiddenCharacters(targetTitle) + QStringLiteral(" is now the large primary tile."),
                6s);
            return;
        }
        host.postToast(ToastStyle::warning, QStringLiteral("Canvas action wasn't completed"),
                       textOf(result, error)
                           .value_or(handled ? QStringLiteral("The canvas action could not be verified.")
                                             : QStringLiteral("The terminal action could not be verified.")),
                       6s);
        return;
    }
    if (tool == ToolName::focusTerminal) {
        host.reportTerminalControl({record});
        return;
    }
    if (host.reportTerminalDelivery({record}, false)) return;
    if (verified) {
        host.postToast(ToastStyle::info, QStringLiteral("Prompt delivery verified"),
                       textOf(result, note).value_or(QStringLiteral("The named terminal accepted the submission.")),
                       6s);
        return;
    }
    host.postToast(ToastStyle::warning, QStringLiteral("Prompt wasn't verified as sent"),
                   textOf(result, error)
                       .or_else([&] { return textOf(result, note); })
                       .value_or(QStringLiteral("The named terminal did not provide acceptance evidence.")),
                   6s);
}

QCoro::Task<QJsonObject> execute(DirectActionHost& host, ToolName tool, QJsonObject args, ToolExecutionContext context,
                                 std::function<bool()> shouldCancel, std::function<void()> effectDidCommit) {
    VoiceSessionServices& services = host.directServices();
    if (const auto& run = services.executeToolCall) {
        auto executing = run(wireName(tool), std::move(args), std::move(context), std::move(shouldCancel));
        co_return co_await std::move(executing);
    }
    Orchestrator* gate = services.orchestrator ? services.orchestrator() : nullptr;
    if (!gate) co_return ToolResults::notAvailable();
    // The gate's own road: its stages, then the trace's result and the turn's last effect.
    auto executing = gate->executeAdmitted(tool, std::move(args), std::move(context), std::move(shouldCancel),
                                           std::move(effectDidCommit));
    co_return co_await std::move(executing);
}

// Planning proposed nothing: a named agent's plain instruction is refused aloud, and a missed
// deadline says that nothing was written.
DirectPathOutcome withoutProposal(DirectActionHost& host, const DirectTerminalPromptInputs& inputs,
                                  bool stopRequested) {
    qCInfo(lcDirectTerminalPromptTask, "direct terminal semantic planning produced no proposal");
    const bool valid = environmentIsValid(host, inputs.captured, stopRequested);
    if (inputs.namedTarget && valid && NamedTerminalDeliveryClaimPolicy::stronglyIndicatesDelivery(inputs.utterance))
        return refuseUnrecovered(host, inputs);
    // Standing down leaves the request to the voice model's own call, which may still deliver
    // it: saying here that nothing was written would be untrue the moment it does.
    return DirectPathOutcome{};
}

// Binds the proposal, claims the request and runs the one call through the gate.
QCoro::Task<DirectPathOutcome> carryOut(QPointer<QObject> owner, DirectActionHost* host,
                                        const DirectTerminalPromptInputs& inputs, Planned planned,
                                        std::stop_token stop) {
    const quint64 epoch = inputs.captured.epoch;
    if (!planned.proposal) co_return withoutProposal(*host, inputs, stop.stop_requested());
    const TerminalDelegationSemanticProposal& proposal = *planned.proposal;
    if (proposal.operation == u"report_status" && inputs.namedTarget)
        co_return DirectTerminalStatus::completeStatusRead(*host, inputs, *inputs.namedTarget, stop.stop_requested())
            .value_or(DirectPathOutcome{});

    VoiceSessionServices& services = host->directServices();
    if (const std::optional<QUuid> trace = host->turn().currentTurnTraceID(); trace && services.traces)
        services.traces->mark(trace, VoiceActionTraceStage::semanticPlanReady, QStringLiteral("terminal_semantic_plan"),
                              host->uptimeSeconds());

    const std::optional<SemanticTerminalDelegationPolicy::BoundPlan> bound =
        SemanticTerminalDelegationPolicy::bind(proposal, inputs.sources, inputs.retryScope, inputs.retries);
    std::optional<ToolName> plannedTool;
    if (bound) plannedTool = toolName(bound->toolName);
    if (!bound || !plannedTool) {
        qCInfo(lcDirectTerminalPromptTask,
               "direct terminal semantic proposal failed local binding operation=%s confidence=%s",
               qPrintable(proposal.operation), qPrintable(proposal.confidence));
        // Never on behalf of a turn that has moved on: the refusal silences the current reply.
        const bool owned = DirectActionFrame::stillValid(*host, inputs.captured, stop.stop_requested(),
                                                         {.untrusted = false, .echoSuspect = false, .media = false});
        if (owned && inputs.namedTarget &&
            (proposal.intentSurface == u"terminal" ||
             NamedTerminalDeliveryClaimPolicy::stronglyIndicatesDelivery(inputs.utterance)))
            co_return refuseUnbound(*host, inputs);
        co_return DirectPathOutcome{};
    }
    // Words the model may have echoed, another application's media, or content a tool
    // brought in never write to a terminal, however well they bind.
    if (!DirectActionFrame::stillValid(*host, inputs.captured, stop.stop_requested())) {
        qCInfo(lcDirectTerminalPromptTask,
               "direct terminal plan stood down for an untrusted turn echo=%d untrusted=%d media=%d",
               inputs.captured.echoSuspect || host->turn().providerEchoSuspectEpoch() == epoch,
               inputs.captured.untrusted || untrustedNow(*host, inputs),
               inputs.captured.mediaQuarantined || host->externalMediaQuarantined());
        co_return DirectPathOutcome{};
    }
    if (!planStillCurrent(*host, inputs, *bound, stop.stop_requested())) {
        if (inputs.namedTarget) co_return refuseStale(*host, inputs);
        co_return DirectPathOutcome{};
    }

    DirectLocalPaths& paths = host->directPaths();
    paths.terminalPrompt.arbiter().claim =
        LocalProviderEffectArbiter::Claim{inputs.callID, bound->signature, inputs.utterance, epoch, Phase::running};
    host->turn().suppressReply(LocalReplySuppression::directTerminalPrompt);
    host->turn().markLocalReceiptAssistantSuppressionTail();
    host->flushPlaybackForLocalAnswer();

    ToolName tool = *plannedTool;
    QJsonObject args = planArguments(*bound);
    const ToolExecutionContext context = planContext(*host, inputs, *bound);
    const bool valid = host->isActive() && !host->privacyPurgeInProgress() &&
                       host->sessionGeneration() == inputs.captured.generation && host->turn().epoch() == epoch;
    if (paths.terminalPrompt.arbiter().shouldCancelLocalEffect(inputs.callID, valid, stop.stop_requested())) {
        paths.terminalPrompt.arbiter().finish(inputs.callID, false);
        co_return DirectPathOutcome{};
    }

    if (services.state) services.state->setActivityHint(Orchestrator::activityLabel(wireName(tool), args));
    if (services.usage) services.usage->recordToolCall(wireName(tool));
    if (std::optional<Orchestrator::ResolvedToolCall> resolved =
            Orchestrator::resolveLiveToolCall(wireName(tool), args)) {
        tool = resolved->name;
        args = std::move(resolved->args);
    }
    const QString callID = inputs.callID;
    const DirectCapture captured = inputs.captured;
    std::function<bool()> shouldCancel = [owner, host, callID, captured, stop] {
        if (!owner || !host->isActive() || host->privacyPurgeInProgress() ||
            host->sessionGeneration() != captured.generation || host->turn().epoch() != captured.epoch)
            return true;
        const std::optional<LocalProviderEffectArbiter::Claim>& claim =
            host->directPaths().terminalPrompt.arbiter().claim;
        if (!claim || claim->callID != callID) return true;
        return stop.stop_requested() && claim->phase != Phase::committed && claim->phase != Phase::finishedHandled;
    };
    std::function<void()> effectDidCommit = [owner, host, callID] {
        if (!owner) return;
        std::optional<LocalProviderEffectArbiter::Claim>& claim = host->directPaths().terminalPrompt.arbiter().claim;
        if (claim && claim->callID == callID && claim->phase == Phase::running) claim->phase = Phase::committed;
    };
    auto executing = execute(*host, tool, args, context, std::move(shouldCancel), std::move(effectDidCommit));
    QJsonObject result = co_await std::move(executing);

    const bool handled = result.value(QStringLiteral("status")).isString() ||
                         result.contains(QStringLiteral("error")) || result.contains(QStringLiteral("verified"));
    // What the model's call must name to be answered from this receipt.
    const LocalEffectIdentity effect{tool, TerminalTargetBinder::idText(bound->targetID), bound->payload};
    if (!owner) {
        if (!handled) co_return DirectPathOutcome{};
        co_return DirectPathOutcome{true, result, effect, callID};
    }
    if (inputs.existingDraftTarget || inputs.continued) result.insert(GateKeys::kBlocksTerminalCreation, true);
    LocalProviderEffectArbiter& arbiter = host->directPaths().terminalPrompt.arbiter();
    if (arbiter.claim && arbiter.claim->ownerEpoch == host->turn().epoch() && services.state)
        services.state->setActivityHint(QString());
    const bool verified = !result.contains(QStringLiteral("error")) &&
                          result.value(QStringLiteral("status")).toString().toLower() == u"succeeded" &&
                          result.value(QStringLiteral("verified")).toBool(false);
    arbiter.finish(callID, handled);
    publishReceipt(*host, tool, bound->targetTitle, result, handled, verified);
    if (!handled) co_return DirectPathOutcome{};
    co_return DirectPathOutcome{true, result, effect, callID};
}

}  // namespace

std::optional<QString> verifiedDraftIdentity(TerminalSession& session) {
    if (std::optional<QString> identity = session.verifiedDraftIdentity()) return identity;
    return session.verifiedAuthoredDraftIdentityForImmediateSubmission();
}

bool environmentIsValid(DirectActionHost& host, const DirectCapture& captured, bool cancelled) {
    if (!DirectActionFrame::stillValid(host, captured, cancelled,
                                       {.untrusted = false, .echoSuspect = false, .media = false}))
        return false;
    const VoiceTurn& turn = host.turn();
    return turn.providerEffectEpoch(VoiceTurn::ProviderEffect::terminalPrompt) != captured.epoch &&
           turn.providerEffectEpoch(VoiceTurn::ProviderEffect::nonTerminal) != captured.epoch;
}

QCoro::Task<DirectPathOutcome> run(QPointer<QObject> owner, DirectActionHost* host, DirectTerminalPromptInputs inputs,
                                   std::stop_token stop) {
    if (!owner) co_return DirectPathOutcome{};
    if (inputs.mode == Mode::status) {
        auto answering = answerStatus(owner, host, inputs, inputs.statusTarget, true, stop);
        co_return co_await std::move(answering);
    }
    auto planning = plan(owner, host, inputs, stop);
    Planned planned = co_await std::move(planning);
    if (!owner) co_return DirectPathOutcome{};
    if (planned.finished) co_return *planned.finished;
    auto awaiting = companionTookOver(inputs.companion, stop);
    const bool taken = co_await std::move(awaiting);
    if (!owner || taken) co_return DirectPathOutcome{};
    auto carrying = carryOut(owner, host, inputs, std::move(planned), stop);
    co_return co_await std::move(carrying);
}

}  // namespace qm::DirectTerminalPromptTask
