// The stages of the safety gate, in the order every call passes them. The terminal
// stages live in TerminalGateStages, the payload boundary in PayloadBoundaryReconciler, the binding
// of other applications' targets in ScreenGateStages, of browser cards in
// BrowserGateStages, of files and shell commands in LocalTargetStages, and the media
// stages in MediaGateStages.

#include "Agents/Kinds/AgentKind.h"
#include "Core/Ledger/ActionLedger.h"
#include "Core/Stores/VoiceActionTraceStore.h"
#include "Core/Tools/ToolPayloadBoundary.h"
#include "DispatchAuthority/ComputerControl/ComputerControlLeasePolicy.h"
#include "DispatchAuthority/Driver/DesktopComputerDriverLoopGuard.h"
#include "DispatchAuthority/Driver/DriverToolVocabulary.h"
#include "Foundation/Runtime/Logging.h"
#include "Orchestrator/Authority/AuthorizationDenial.h"
#include "Orchestrator/Authority/ConfirmationGatePolicy.h"
#include "Orchestrator/Authority/Negation.h"
#include "Orchestrator/Authority/SpokenDates.h"
#include "Orchestrator/Authority/TerminalDeliveryReconciliation.h"
#include "Orchestrator/Authority/TerminalPayloadGrounding.h"
#include "Orchestrator/Authority/TypingBinding.h"
#include "Orchestrator/Binding/TerminalReplanCapabilities.h"
#include "Orchestrator/Binding/TerminalTargetBinder.h"
#include "Orchestrator/Binding/VoiceConfirmationQueue.h"
#include "Orchestrator/Gate/AgentProgramBinding.h"
#include "Orchestrator/Gate/BrowserGateStages.h"
#include "Orchestrator/Gate/EffectAdapter.h"
#include "Orchestrator/Gate/GateBindingsJson.h"
#include "Orchestrator/Gate/GateCall.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Gate/GatePayloadLog.h"
#include "Orchestrator/Gate/GateResults.h"
#include "Orchestrator/Gate/LedgerReceipts.h"
#include "Orchestrator/Gate/LocalTargetStages.h"
#include "Orchestrator/Gate/MediaGateStages.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/Gate/RequestDeliveries.h"
#include "Orchestrator/Gate/ScreenGateStages.h"
#include "Orchestrator/Gate/TerminalGateStages.h"
#include "Orchestrator/Tools/ToolResults.h"

namespace qm {

QM_LOGGING_CATEGORY(lcGatePayload, "payload")

namespace {

using namespace GateKeys;
using GateResults::authorizationDenied;
using GateResults::deniedResult;
using GateResults::failedResult;

bool isTypingTool(ToolName name) { return toolRow(name).has(ToolTrait::appTyping); }

// The argument that carries the payload the boundary settles, for the tools that have one.
std::optional<QString> payloadArgument(ToolName name) {
    if (const ToolPayloadBoundary* boundary = payloadBoundary(name)) return boundary->argKeys.first();
    return std::nullopt;
}

// The browser tools whose outcome the payload log records.
bool isLoggedBrowserTool(ToolName name) { return toolRow(name).has(ToolTrait::browserOutcomeLogged); }

const char* printable(ToolName name) { return toolRow(name).wire; }

QString statusOr(const QJsonObject& result, const QString& fallback) {
    const QJsonValue status = result.value(kStatus);
    return status.isString() ? status.toString() : fallback;
}

QString statusOrDerived(const QJsonObject& result) {
    return statusOr(result, result.contains(kError) ? QStringLiteral("failed") : QStringLiteral("ok"));
}

bool verifiedOrFalse(const QJsonObject& result) { return result.value(kVerified).toBool(false); }

QString codeOrNone(const QJsonObject& result) {
    const QJsonValue code = result.value(kFailureCode);
    return code.isString() ? code.toString() : QStringLiteral("none");
}

}  // namespace

// The stages that run after the early checks, each on the running state of one call.
// Only a twin of a delivery under way waits here; otherwise only the handler suspends,
// in `executeCore`.
struct GateStages {
    // Return in a document editor adds a line instead of sending, so it goes only when the
    // user asked for one; into a chat or other composer it goes when the user's own words
    // asked to send. The typing target is a binding, not an argument.
    static void typingReturn(const Orchestrator& gate, GateCall& call) {
        const QJsonObject bound = GateBindingsJson::withScreenBindings(call.args, call.bindings);
        const auto& identifier = gate.m_gate.runningApplicationIdentifier;
        if (IntentAuthority::returnIsUnaskedInDocumentEditor(bound, call.context.userIntent, identifier)) {
            call.args.insert(QStringLiteral("submit"), false);
            qCInfo(lcGatePayload, "type_text Return dropped in a document editor the user did not ask to submit");
        }
        if (IntentAuthority::userAsksToSendIntoComposer(bound, call.context.userIntent, identifier)) {
            if (call.args.value(QStringLiteral("submit")) != QJsonValue(true)) {
                call.args.insert(QStringLiteral("submit"), true);
                qCInfo(lcGatePayload, "type_text Return added: the user asked to send");
            }
            call.bindings.composerSend = true;
        }
    }

    // The payload boundary passed, the data plane and durable identity hold; plans an
    // effectful call in the ledger. An exit result, or none to go on.
    static std::optional<QJsonObject> durablePlanning(Orchestrator& gate, GateCall& call) {
        if (isTypingTool(call.name)) {
            const std::optional<QString>& layout = call.bindings.payloadBoundary.layout;
            qCInfo(lcGatePayload, "%s dispatch_stage=payload_boundary_complete layout=%s", printable(call.name),
                   qUtf8Printable(layout.value_or(QStringLiteral("validated"))));
        }
        if (!IntentAuthority::finalTerminalDeliveryDataPlaneIsBound(call.name, call.args, call.bindings,
                                                                    call.context)) {
            qCInfo(lcGatePayload,
                   "%s EARLY-FAIL data_plane_unbound envelope=%d authoritative_flag=%d payload_boundary=%d",
                   printable(call.name), call.context.hasFinalGeminiSemanticEnvelope(),
                   call.bindings.terminalPayload.authoritative, call.bindings.payloadBoundary.kind.has_value());
            const QJsonObject refusal = deniedResult(
                QStringLiteral("I couldn't bind the complete final request to that exact terminal, so nothing was "
                               "written."),
                {.verified = true, .failureCode = QStringLiteral("terminal_data_plane_unbound")});
            gate.countTowardRetryBrake(call, refusal);
            return gate.endCall(call, refusal, true);
        }
        if (call.terminalDeliveryIdentity && call.terminalDeliveryIdentity->executionTool != call.name &&
            !call.toolNameRewritten) {
            return gate.endCall(
                call,
                failedResult(QStringLiteral("The resolved terminal operation no longer matched the provider call's "
                                            "durable identity. Nothing was written."),
                             {.verified = true, .nothingCommitted = true}),
                false);
        }
        if (call.name == ToolName::typeText) typingReturn(gate, call);
        if (!Orchestrator::riskProfile(call.name, call.args).effectful) return std::nullopt;

        if (isTypingTool(call.name)) qCInfo(lcGatePayload, "%s dispatch_stage=ledger_begin", printable(call.name));
        const auto& conversation = call.callerContext.conversationID;
        const auto& callID = call.callerContext.callID;
        if (!conversation || conversation->isEmpty() || !callID || callID->isEmpty())
            return gate.endCall(call,
                                failedResult(QStringLiteral("The Live API did not provide a stable call identity, so "
                                                            "Quillmere refused to risk executing this side effect "
                                                            "twice.")),
                                false);
        ActionLedger* ledger = gate.actionLedger();
        if (!ledger) {
            QJsonObject refusal = failedResult(
                QStringLiteral("The action safety ledger is unavailable. Side effects are disabled until local action "
                               "data is repaired or deleted in Settings."));
            const std::optional<QString> reason = gate.m_gate.actionLedgerInitializationError
                                                      ? gate.m_gate.actionLedgerInitializationError()
                                                      : std::nullopt;
            refusal.insert(QStringLiteral("detail"), reason.value_or(QStringLiteral("Unknown ledger error")));
            return gate.endCall(call, refusal, false);
        }
        const QString tool =
            wireName(call.terminalDeliveryIdentity ? call.terminalDeliveryIdentity->executionTool : call.name);
        const QJsonObject request = call.terminalDeliveryIdentity ? call.terminalDeliveryIdentity->requestArguments
                                    : call.context.durableRequestArguments ? *call.context.durableRequestArguments
                                                                           : call.preBindingArguments;
        // The entry records the bindings under their keys, so its hash is the call's as bound.
        const auto begun = ledger->begin(*conversation, *callID, tool, call.boundArguments(), request);
        if (!begun)
            return gate.endCall(call,
                                failedResult(QStringLiteral("Quillmere could not durably plan this action: ") +
                                             describe(begun.error())),
                                false);
        if (begun->kind == ActionLedgerBeginOutcome::Kind::duplicate)
            return gate.endCall(
                call,
                LedgerReceipts::duplicateReplayResult(ActionLedgerDuplicate{begun->entry, begun->receiptEvicted}, tool,
                                                      *gate.m_confirmations,
                                                      [&gate](const QUuid& id) { return gate.runningChildLaunch(id); }),
                false);
        call.ledgerKey = begun->entry.key;
        if (isTypingTool(call.name)) qCInfo(lcGatePayload, "%s dispatch_stage=ledger_planned", printable(call.name));
        return std::nullopt;
    }

    // Whether the user's words, or another transcript of them checked against the audio,
    // authorise the call; asks, and consumes, nothing.
    static bool usersWordsAllow(Orchestrator& gate, const GateCall& call) {
        if (!gate.m_hooks.authorizationDenial ||
            !gate.m_hooks.authorizationDenial(call.name, call.args, call.bindings, call.context))
            return true;
        return gate.m_hooks.alternateTranscriptAuthority &&
               gate.m_hooks.alternateTranscriptAuthority(call.name, call.args, call.bindings, call.context);
    }

    // One request delivers the same card, text and submit once: a later twin is answered
    // from the first, after waiting for it while it is under way. The first holds its
    // delivery from here, where no suspension is left before its handler. An exit result,
    // or none to go on.
    static QCoro::Task<std::optional<QJsonObject>> requestTwin(QPointer<Orchestrator> gate, GateCall& call) {
        const std::optional<RequestDeliveries::Key> key =
            RequestDeliveries::key(call.name, call.args, call.bindings, call.context);
        if (!key) co_return std::nullopt;
        while (true) {
            RequestDeliveries::Claim claim =
                gate->m_requestDeliveries->claim(*key, call.context.callID.value_or(QString()));
            if (std::holds_alternative<RequestDeliveries::Claimed>(claim)) {
                call.requestDelivery = *key;
                co_return std::nullopt;
            }
            if (const auto* twin = std::get_if<RequestDeliveries::Twin>(&claim)) {
                // The first's result answers only a call the same words ask for: one they do
                // not back (the user spoke again and was not caught) is judged, and refused, on its own.
                if (!usersWordsAllow(*gate, call)) {
                    qCInfo(lcGatePayload, "%s request twin not answered: the user's words do not ask for it",
                           printable(call.name));
                    co_return std::nullopt;
                }
                qCInfo(lcGatePayload, "%s request twin answered from the first delivery", printable(call.name));
                QJsonObject result = twin->answer;
                ActionLedger* ledger = gate->actionLedger();
                // Never run: a replay of the twin's own call id is answered the same way.
                if (call.ledgerKey && ledger) {
                    const auto recorded =
                        ledger->transition(*call.ledgerKey, ActionLedgerState::cancelled, twin->receipt);
                    if (!recorded)
                        result.insert(
                            QStringLiteral("ledger_warning"),
                            QStringLiteral("This answer could not be persisted: ") + describe(recorded.error()));
                }
                co_return gate->endCall(call, result, true);
            }
            SharedTask<> settled = std::get<RequestDeliveries::InFlight>(claim).settled;
            auto waiting = settled.wait(call.context.batchStop);
            const bool finished = co_await std::move(waiting);
            if (!gate) co_return std::nullopt;
            if (!finished)
                co_return gate->endCall(call, LedgerReceipts::cancelBeforeCommit(gate->actionLedger(), call.ledgerKey),
                                        false);
        }
    }

    // How many live cards a close-all call would close: every card for terminals, the coding
    // agents' for agents, and only one agent's where the call names it.
    static qsizetype closedCardCount(const Orchestrator& gate, const QJsonObject& args) {
        const QString scope = args.value(QStringLiteral("scope")).toString(QStringLiteral("agents")).toLower();
        const std::optional<AgentKind> agent = args.value(QStringLiteral("agent")).isString()
                                                   ? AgentKinds::parse(args.value(QStringLiteral("agent")).toString())
                                                   : std::nullopt;
        qsizetype count = 0;
        for (const TerminalSessionReferenceCandidate& card : gate.m_binder->liveReferenceCandidates()) {
            if (agent ? card.agent == *agent : scope == u"terminals" || card.agent != AgentKind::shell) ++count;
        }
        return count;
    }

    // The call would be authorised but for its folder.
    static bool folderAloneUnsaid(const Orchestrator& gate, const GateCall& call) {
        if (!call.args.contains(QStringLiteral("directory"))) return false;
        QJsonObject elsewhere = call.args;
        elsewhere.remove(QStringLiteral("directory"));
        return !gate.m_hooks.authorizationDenial(call.name, elsewhere, call.bindings, call.context);
    }

    // Cancellation, the user's authority, a spoken confirmation where one is needed, and
    // the durable execution boundary. An exit result, or none when the handler may run.
    static std::optional<QJsonObject> authorization(Orchestrator& gate, GateCall& call) {
        ActionLedger* ledger = gate.actionLedger();
        if (call.cancelRequested())
            return gate.endCall(call, LedgerReceipts::cancelBeforeCommit(ledger, call.ledgerKey), false);

        std::optional<QString> denial =
            gate.m_hooks.authorizationDenial
                ? gate.m_hooks.authorizationDenial(call.name, call.args, call.bindings, call.context)
                : std::nullopt;
        std::optional<ConfirmationGatePolicy::Question> folderQuestion;
        if (denial) {
            const std::optional<QString> alternate =
                gate.m_hooks.alternateTranscriptAuthority
                    ? gate.m_hooks.alternateTranscriptAuthority(call.name, call.args, call.bindings, call.context)
                    : std::nullopt;
            if (!alternate && folderAloneUnsaid(gate, call)) {
                // A folder the words do not name never turns into another folder: one that
                // sounds like a word heard is asked about, any other is refused as such.
                folderQuestion =
                    ConfirmationGatePolicy::misheardFolderQuestion(call.name, call.args, call.context.userIntent);
                if (!folderQuestion) denial = ConfirmationGatePolicy::unsaidFolderMessage(call.args);
            }
            if (alternate) {
                qCInfo(lcGatePayload, "%s authorized by the second transcript of the same utterance",
                       printable(call.name));
                call.context.userIntent = *alternate;
                call.context.alternateAuthorityIntents.clear();
            } else if (!folderQuestion) {
                qCInfo(lcGatePayload, "%s EARLY-FAIL authorization_denied envelope=%d reason=%s", printable(call.name),
                       call.context.hasFinalGeminiSemanticEnvelope() ? 1 : 0, qUtf8Printable(*denial));
                const bool negated =
                    *denial == IntentAuthority::denialMessage(IntentAuthority::Denial::explicitlyNegated);
                // A "not" heard in doubt still stops the call, but the user is not told they said it.
                const bool negationInDoubt = negated && IntentAuthority::negationHeardInDoubt(
                                                            call.context.userIntent, call.context.unsureHeardWords);
                QJsonObject result = authorizationDenied(
                    negationInDoubt ? IntentAuthority::denialMessage(IntentAuthority::Denial::notHeardClearly)
                                    : *denial);
                if (negated && !negationInDoubt) {
                    result.insert(kRefusedAsAsked, true);
                } else if (toolRow(call.name).facade == ToolFacade::organizer &&
                           IntentAuthority::asksToChangeAnEvent(call.context.userIntent, gate.m_clock->now())) {
                    // No tool changes an event: the user hears so, not that their words were unclear.
                    result.insert(kError, IntentAuthority::eventChangeUnsupportedMessage());
                }
                // Refused either way: a ledger that cannot record the denial has no effect to account for.
                if (call.ledgerKey && ledger)
                    (void)ledger->transition(*call.ledgerKey, ActionLedgerState::denied, result);
                gate.countTowardRetryBrake(call, result);
                return gate.endCall(call, result, true);
            }
        }

        std::optional<ConfirmationGatePolicy::Question> question =
            folderQuestion ? folderQuestion
                           : ConfirmationGatePolicy::confirmationGate(call.name, call.args, call.bindings);
        if (!question)
            question = ConfirmationGatePolicy::uncertainWideningQuestion(call.name, call.args, call.context,
                                                                         closedCardCount(gate, call.args));
        if (!question) question = ConfirmationGatePolicy::doubtfulHearingQuestion(call.name, call.args, call.context);
        if (question) {
            if (call.ledgerKey && ledger) {
                const auto moved = ledger->transition(*call.ledgerKey, ActionLedgerState::awaitingConsent);
                if (!moved)
                    return gate.endCall(call, LedgerReceipts::ledgerFailureBeforeExecution(moved.error()), false);
            }
            return gate.endCall(
                call,
                gate.m_confirmations->queueVoiceConfirmation(call.name, call.args, call.bindings, call.context,
                                                             call.ledgerKey, question->title, question->detail),
                false);
        }

        if (call.name == ToolName::browserFill && call.args.value(QStringLiteral("submit")).toBool(false) &&
            call.args.value(QStringLiteral("submit")).isBool() && gate.m_hooks.harmlessBoundBrowserSearch &&
            gate.m_hooks.harmlessBoundBrowserSearch(call.boundArguments(), call.context))
            call.args.insert(GateKeys::kDomSafeSearchNavigation, true);

        if (call.ledgerKey && ledger) {
            for (const ActionLedgerState state : {ActionLedgerState::executing, ActionLedgerState::committed}) {
                const auto moved = ledger->transition(*call.ledgerKey, state);
                if (!moved)
                    return gate.endCall(call, LedgerReceipts::ledgerFailureBeforeExecution(moved.error()), false);
            }
        }

        if (call.replanReservation) {
            if (!gate.m_replan->commitTerminalReplanReservation(*call.replanReservation, gate.m_clock->uptime())) {
                const QJsonObject result =
                    failedResult(QStringLiteral("The terminal replan capability changed before the durable execution "
                                                "boundary. Nothing was written."),
                                 {.verified = true, .nothingCommitted = true});
                // Nothing was written either way, so a failure to record it loses no effect.
                if (call.ledgerKey && ledger)
                    (void)ledger->transition(*call.ledgerKey, ActionLedgerState::failed, result);
                return gate.endCall(call, result, false);
            }
            // Committed: nothing is left to roll back.
            call.replanReservation.reset();
        }

        call.deliveryRecipient = TerminalGateStages::deliveryRecipient(gate, call);
        if (call.effectDidCommit) call.effectDidCommit();
        if (gate.m_gate.voiceActionTraces)
            gate.m_gate.voiceActionTraces->mark(call.context.voiceActionTraceID, VoiceActionTraceStage::adapterEntered,
                                                wireName(call.name));
        if (isTypingTool(call.name)) qCInfo(lcGatePayload, "%s dispatch_stage=adapter_enter", printable(call.name));
        MediaGateStages::recordAuthorizedIntent(gate, call);
        return std::nullopt;
    }

    // The handler returned: what was delivered, the retry brake, the ledger's final state
    // with its privacy-safe receipt, and the call's telemetry.
    static QJsonObject completion(Orchestrator& gate, GateCall& call, QJsonObject result) {
        const bool failed = result.contains(kError);
        // The corrected operation of this turn went through: its same-turn offer is withdrawn.
        if (TerminalDeliveryReconciliation::isDeliveryTool(call.name) && !failed)
            gate.m_replan->retireSameEpochTerminalReplanCapabilities(call.context);
        if (const auto argument = payloadArgument(call.name); argument && !failed) {
            const QString payload = call.args.value(*argument).toString();
            if (!payload.isEmpty()) {
                result.insert(QStringLiteral("delivered_payload"), payload);
                const bool extracted = call.bindings.payloadBoundary.kind.has_value();
                if (extracted)
                    result.insert(QStringLiteral("payload_boundary"), QStringLiteral("extracted_from_speech"));
                qCInfo(lcGatePayload,
                       "%s delivered_chars=%lld utterance_chars=%lld extracted=%d composer_now_verified=%d status=%s",
                       printable(call.name), static_cast<long long>(payload.size()),
                       static_cast<long long>(call.context.userIntent.size()), extracted ? 1 : 0,
                       result.contains(QStringLiteral("composer_now")) ? 1 : 0,
                       qUtf8Printable(statusOr(result, QStringLiteral("ok"))));
            }
        }
        if (const QJsonValue settled = result.value(QStringLiteral("settled_state_verified")); settled.isBool())
            qCInfo(lcGatePayload, "%s settled_state_verified=%d verified=%d", printable(call.name),
                   settled.toBool() ? 1 : 0, verifiedOrFalse(result) ? 1 : 0);
        if (isLoggedBrowserTool(call.name))
            qCInfo(lcGatePayload, "%s result_status=%s verified=%d", printable(call.name),
                   qUtf8Printable(statusOrDerived(result)), verifiedOrFalse(result) ? 1 : 0);
        if (isTypingTool(call.name))
            qCInfo(lcGatePayload, "%s result_status=%s verified=%d failure_code=%s", printable(call.name),
                   qUtf8Printable(statusOrDerived(result)), verifiedOrFalse(result) ? 1 : 0,
                   qUtf8Printable(codeOrNone(result)));
        if (call.name == ToolName::computerDriver)
            gate.m_driverLoopGuard->record(DriverToolVocabulary::canonicalDriverCall(call.args), result,
                                           call.context.userIntentEpoch);

        if (gate.countTowardRetryBrake(call, result) &&
            gate.m_epochRetryFailureCounts.size() > Orchestrator::retryBrakeKeyLimit) {
            const QString prefix = QString::number(call.context.userIntentEpoch.value_or(0)) + QLatin1Char('|');
            QStringList stale;
            for (auto it = gate.m_epochRetryFailureCounts.cbegin(); it != gate.m_epochRetryFailureCounts.cend(); ++it)
                if (!it.key().startsWith(prefix)) stale.append(it.key());
            for (const QString& key : std::as_const(stale)) gate.m_epochRetryFailureCounts.remove(key);
        }

        if (call.requestDelivery) {
            gate.m_requestDeliveries->settle(*call.requestDelivery, wireName(call.name), result);
            call.requestDelivery.reset();
        }
        if (call.ledgerKey) {
            if (ActionLedger* ledger = gate.actionLedger()) {
                if (const auto error = LedgerReceipts::recordOutcome(*ledger, *call.ledgerKey, wireName(call.name),
                                                                     result, call.deliveryRecipient))
                    result.insert(QStringLiteral("ledger_warning"),
                                  QStringLiteral("The action ran, but its final result could not be persisted: ") +
                                      describe(*error));
            }
        }

        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(gate.m_clock->uptime() - call.startedAt);
        gate.recordTelemetry(call.name, result, std::max<qint64>(0, elapsed.count()));
        gate.cleanUp(call);
        return result;
    }

    // Binds the exact target of the effect, each tool by at most one binder: a browser link,
    // another application's controls, windows, typing and shortcuts, an agent's program, a
    // terminal, a file, a browser page, media, a shell command's screen. An exit result, or
    // none to go on; each binder that awaits is followed by a check that the gate still stands.
    static QCoro::Task<std::optional<QJsonObject>> targetBinding(QPointer<Orchestrator> self, GateCall& call) {
        call.activeComputerControlTask = ScreenGateStages::activeComputerControlTask(*self, call);
        {
            auto binding = BrowserGateStages::bindLink(self, call);
            std::optional<QJsonObject> exit = co_await std::move(binding);
            if (!self) co_return exit.value_or(ToolResults::cancelledBeforeLocalCommit());
            if (exit) co_return *exit;
        }
        {
            auto binding = ScreenGateStages::bind(self, call);
            std::optional<QJsonObject> exit = co_await std::move(binding);
            if (!self) co_return exit.value_or(ToolResults::cancelledBeforeLocalCommit());
            if (exit) co_return *exit;
        }
        if (std::optional<QJsonObject> exit = AgentProgramBinding::installOffer(*self, call)) co_return *exit;
        {
            auto binding = AgentProgramBinding::updateAndInspection(self, call);
            std::optional<QJsonObject> exit = co_await std::move(binding);
            if (!self) co_return exit.value_or(ToolResults::cancelledBeforeLocalCommit());
            if (exit) co_return *exit;
        }
        if (std::optional<QJsonObject> exit = TerminalGateStages::targetBinding(*self, call)) co_return *exit;
        if (std::optional<QJsonObject> exit = LocalTargetStages::bindFilesystemTarget(*self, call)) co_return *exit;
        {
            auto binding = BrowserGateStages::bindPageTargets(self, call);
            std::optional<QJsonObject> exit = co_await std::move(binding);
            if (!self) co_return exit.value_or(ToolResults::cancelledBeforeLocalCommit());
            if (exit) co_return *exit;
        }
        MediaGateStages::bindCatalogIdentities(*self, call);
        LocalTargetStages::bindShellCommandAuthority(*self, call);
        co_return std::nullopt;
    }

    // The payload crosses no boundary it was not bound to: a refusal ends the call there.
    static QCoro::Task<std::optional<QJsonObject>> payloadBoundary(QPointer<Orchestrator> self, GateCall& call) {
        auto reconciling =
            self->reconcilePayloadBoundary(call.name, call.args, call.bindings, call.context, call.shouldCancel);
        std::optional<QJsonObject> refusal = co_await std::move(reconciling);
        if (!self) co_return refusal.value_or(ToolResults::cancelledBeforeLocalCommit());
        if (refusal) {
            if (isTypingTool(call.name)) {
                const QJsonValue code = refusal->value(kFailureCode);
                qCInfo(lcGatePayload, "%s dispatch_stage=payload_boundary_failed failure_code=%s", printable(call.name),
                       qUtf8Printable(code.isString() ? code.toString() : QStringLiteral("unknown")));
            }
            self->countTowardRetryBrake(call, *refusal);
            co_return self->endCall(call, *refusal, true);
        }
        co_return std::nullopt;
    }
};

QJsonObject Orchestrator::endCall(GateCall& call, QJsonObject result, bool recordTelemetryForCall) {
    if (recordTelemetryForCall) recordTelemetry(call.name, result, 0);
    cleanUp(call);
    return result;
}

void Orchestrator::cleanUp(GateCall& call) {
    if (call.replanReservation) m_replan->rollback(*call.replanReservation);
    call.replanReservation.reset();
    if (call.requestDelivery) m_requestDeliveries->release(*call.requestDelivery);
    call.requestDelivery.reset();
}

QCoro::Task<QJsonObject> Orchestrator::executeCore(ToolName name, QJsonObject args, ToolExecutionContext context,
                                                   std::function<bool()> shouldCancel,
                                                   std::function<void()> effectDidCommit) {
    GateCall call;
    call.name = name;
    call.args = std::move(args);
    call.context = context;
    call.callerContext = std::move(context);
    call.shouldCancel = std::move(shouldCancel);
    call.effectDidCommit = std::move(effectDidCommit);
    const QPointer<Orchestrator> self(this);

    // Every later stage reads the user's words, in time that grows with them: past the
    // bound none reads them and nothing runs.
    if (IntentAuthority::wordsTooLongToCheck(call.context))
        co_return endCall(
            call, authorizationDenied(IntentAuthority::denialMessage(IntentAuthority::Denial::wordsTooLongToCheck)),
            true);

    if (std::optional<QJsonObject> exit = TerminalGateStages::deliveryIdentity(*this, call)) co_return *exit;

    // Trust is judged on the call as it arrived, before any retry is bound to it.
    call.trusted =
        call.context.hasFinalGeminiSemanticEnvelope() ||
        (call.context.hasFinalCognitionTerminalEnvelope() &&
         TerminalDeliveryReconciliation::isDeliveryTool(call.name) && !call.context.containsUntrustedContent);

    {
        auto binding = TerminalGateStages::replanBinding(self, call);
        std::optional<QJsonObject> exit = co_await std::move(binding);
        if (!self) co_return exit.value_or(ToolResults::cancelledBeforeLocalCommit());
        if (exit) co_return *exit;
    }
    {
        auto reconciling = TerminalGateStages::submissionAndComposer(self, call);
        std::optional<QJsonObject> exit = co_await std::move(reconciling);
        if (!self) co_return exit.value_or(ToolResults::cancelledBeforeLocalCommit());
        if (exit) co_return *exit;
    }

    MediaGateStages::bindRetry(*this, call);

    // Re-entry, registration and confirmation answers.
    if (call.name == ToolName::listScreenElements) {
        const QJsonValue token = call.args.value(QStringLiteral("task_token"));
        const std::optional<QString> given = token.isString() ? std::optional(token.toString()) : std::nullopt;
        if (!ComputerControlLeasePolicy::observationTaskToken(given)) call.args.remove(QStringLiteral("task_token"));
    }
    if (!toolRow(call.name).has(ToolTrait::registered))
        co_return endCall(call, ToolResults::unregisteredTool(wireName(call.name)), true);
    if (call.name == ToolName::resolveVoiceConfirmation) {
        if (!call.context.hasFinalGeminiSemanticEnvelope())
            co_return endCall(call,
                              deniedResult(QStringLiteral("That spoken confirmation did not come from the user's "
                                                          "own final answer with a stable call identity."),
                                           {.verified = true}),
                              true);
        QJsonObject result =
            co_await m_confirmations->resolveVoiceConfirmation(call.args, call.context, call.shouldCancel);
        if (self) cleanUp(call);
        co_return result;
    }
    if (toolRow(call.name).has(ToolTrait::ephemerallyBound)) {
        if (std::optional<QJsonObject> replay =
                duplicateReplayIfPresent(call.name, call.args, call.bindings, call.context)) {
            co_return endCall(call, *replay, true);
        }
    }
    // As the call stood before its target was bound, the composer's draft marks included.
    call.preBindingArguments = call.boundArguments();

    {
        auto binding = GateStages::targetBinding(self, call);
        std::optional<QJsonObject> exit = co_await std::move(binding);
        if (!self) co_return exit.value_or(ToolResults::cancelledBeforeLocalCommit());
        if (exit) co_return *exit;
    }

    {
        auto tail = TerminalGateStages::retryTail(self, call);
        std::optional<QJsonObject> exit = co_await std::move(tail);
        if (!self) co_return exit.value_or(ToolResults::cancelledBeforeLocalCommit());
        if (exit) co_return *exit;
    }

    {
        auto reconciling = GateStages::payloadBoundary(self, call);
        std::optional<QJsonObject> exit = co_await std::move(reconciling);
        if (!self) co_return exit.value_or(ToolResults::cancelledBeforeLocalCommit());
        if (exit) co_return *exit;
    }

    if (std::optional<QJsonObject> exit = GateStages::durablePlanning(*this, call)) co_return *exit;
    {
        auto twin = GateStages::requestTwin(self, call);
        std::optional<QJsonObject> exit = co_await std::move(twin);
        if (!self) co_return exit.value_or(ToolResults::cancelledBeforeLocalCommit());
        if (exit) co_return *exit;
    }
    if (std::optional<QJsonObject> exit = GateStages::authorization(*this, call)) co_return *exit;

    call.startedAt = m_clock->uptime();
    // Named, not a temporary of the co_await expression: g++ 12 destroys a capturing
    // lambda temporary there twice.
    EffectAdapter::Handler handler = [router = m_router.get(), name = call.name, args = call.args,
                                      bindings = call.bindings,
                                      context = call.context](EffectCancellationTokenPtr token) {
        token->setConnectionGeneration(context.connectionGeneration);
        return router->route(name, args, bindings, context, std::move(token));
    };
    QJsonObject result = co_await EffectAdapter::run(*m_clock, call.shouldCancel, std::move(handler));
    if (!self) co_return result;
    co_return GateStages::completion(*this, call, std::move(result));
}

}  // namespace qm
