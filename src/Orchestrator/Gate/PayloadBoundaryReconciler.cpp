// The payload boundary: before a text- or media-carrying call is written to the ledger,
// the exact words it delivers are settled against the user's utterance. The model may
// fold the routing words into the payload ("tell codex to run the tests" whole) or drop
// part of a nested instruction; a trusted plan, the text model's review or a local
// derivation between the spoken wrappers decides instead. The stages run in order and
// the first that applies decides.
//
// Log lines carry lengths and Booleans only: a payload is the user's dictation.

#include <QPointer>

#include "Cognition/CognitionService.h"
#include "Cognition/Questions/CompleteTerminalInstructionQuestion.h"
#include "Cognition/Questions/PayloadExtractionQuestion.h"
#include "Cognition/Questions/TerminalInstructionBoundaryQuestion.h"
#include "Core/Media/RequestedMediaIdentityPolicy.h"
#include "Core/Tools/ToolPayloadBoundary.h"
#include "DispatchAuthority/Authority/SpokenPayloadBoundaryPolicy.h"
#include "DispatchAuthority/ComputerControl/ScreenGroundedDeliveryPolicy.h"
#include "Foundation/Runtime/Logging.h"
#include "Foundation/Text/UnicodeText.h"
#include "Orchestrator/Authority/PayloadBoundaryTools.h"
#include "Orchestrator/Authority/TerminalPayloadGrounding.h"
#include "Orchestrator/Authority/TerminalTargets.h"
#include "Orchestrator/Authority/TypingBinding.h"
#include "Orchestrator/Authority/UntrustedDelivery.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateBindingsJson.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Gate/PayloadBoundaryReconciler.h"
#include "Terminal/Sessions/Delivery/TerminalInstructionCompletionPolicy.h"
#include "Terminal/Sessions/Delivery/TerminalPromptInputPolicy.h"

namespace qm {

namespace {

QM_LOGGING_CATEGORY(lcPayloadBoundary, "payload")

using IntentAuthority::isTrueArgument;
using IntentAuthority::stringArgument;
using namespace GateKeys;

// What one stage decided: go on to the next stage, let the call proceed, or refuse it.
struct Decided {
    std::optional<QJsonObject> refusal;
};
using Stage = std::optional<Decided>;

Stage proceed() { return Decided{}; }
Stage refuse(QJsonObject refusal) { return Decided{std::move(refusal)}; }

QJsonObject failure(const QString& code, const QString& message, bool verified) {
    return QJsonObject{{QStringLiteral("status"), QStringLiteral("failed")},
                       {QStringLiteral("error"), message},
                       {QStringLiteral("failure_code"), code},
                       {QStringLiteral("verified"), verified}};
}

QJsonObject notCommitted(QJsonObject result) {
    result.insert(QStringLiteral("effect_committed"), false);
    return result;
}

QJsonObject structureInvalid(const QString& message) {
    return failure(QStringLiteral("payload_structure_invalid"), message, true);
}

QJsonObject instructionNotVerified() {
    QJsonObject result = notCommitted(failure(
        QStringLiteral("terminal_instruction_not_verified"),
        QStringLiteral("The complete agent instruction could not be independently verified. Nothing was written. "
                       "Retry the request; do not report it as sent."),
        false));
    result.insert(QStringLiteral("retryable"), true);
    return result;
}

QJsonObject boundaryUnresolved() {
    return failure(QStringLiteral("payload_boundary_unresolved"),
                   QStringLiteral("The content couldn't be cleanly separated from the command itself, so nothing was "
                                  "delivered. Ask the user to say just the content (the exact text to type, or the "
                                  "exact media name), then retry with only that as the payload."),
                   true);
}

bool isTerminalPromptTool(ToolName tool) { return toolRow(tool).has(ToolTrait::terminalPrompt); }

// A missing agent counts as not the shell.
bool agentIsShell(const GateBindings& bound) { return bound.terminal.agent == AgentKind::shell; }

bool replanInPlay(const ToolExecutionContext& context) {
    return context.authorizedTerminalReplanRetry || context.authorizedTerminalReplanSupersession;
}

qsizetype characters(const QString& text) { return UnicodeText::characterCount(text); }

// Scalars of the general categories control and format: nothing a media title needs.
bool holdsControlScalar(const QString& text) {
    for (const char32_t scalar : text.toUcs4()) {
        const auto category = QChar::category(scalar);
        if (category == QChar::Other_Control || category == QChar::Other_Format) return true;
    }
    return false;
}

void markTerminalInstruction(QJsonObject& args, GateBindings& bound, ToolName tool, const QString& instruction,
                             const QString& utterance, const QString& target) {
    args.insert(kText, instruction);
    bound.terminalPayload.instruction = TerminalPayloadAuthority::Instruction{instruction, utterance, target};
    bound.terminalPayload.authoritative = true;
    bound.terminalPayload.deliveryTool = tool;
}

// A plan that already bound the prompt to this exact terminal: only its structure is tested.
Stage structuredTerminalPlan(ToolName tool, QJsonObject& args, GateBindings& bound,
                             const ToolExecutionContext& context) {
    if (!isTerminalPromptTool(tool) || agentIsShell(bound) || !bound.terminal.locallyBound() || replanInPlay(context))
        return std::nullopt;
    const bool geminiPlan = context.hasFinalGeminiSemanticEnvelope();
    const bool cognitionPlan = context.hasFinalCognitionTerminalEnvelope() && !context.containsUntrustedContent &&
                               context.cognitionTerminalPayload == stringArgument(args, kText);
    if (!geminiPlan && !cognitionPlan) return std::nullopt;
    const std::optional<QString> text = stringArgument(args, kText);
    const std::optional<QString> normalized =
        text ? TerminalPromptInputPolicy::normalizedForDelivery(*text) : std::nullopt;
    if (!normalized)
        return refuse(notCommitted(failure(QStringLiteral("payload_structure_invalid"),
                                           QStringLiteral("The agent prompt was empty or contained unsupported "
                                                          "control characters. Nothing was written."),
                                           false)));
    markTerminalInstruction(args, bound, tool, *normalized, context.userIntent,
                            bound.terminal.idText.value_or(QString()));
    bound.payloadBoundary.kind =
        geminiPlan ? PayloadBoundaryKind::trustedStructuredPlan : PayloadBoundaryKind::groundedCognitionTerminalSlice;
    qCInfo(lcPayloadBoundary, "terminal instruction bound from existing plan chars=%lld review_calls=0",
           static_cast<long long>(characters(*normalized)));
    return proceed();
}

// A shell command the user confirmed from what the screen shows.
Stage screenGroundedCommand(ToolName tool, QJsonObject& args, GateBindings& bound) {
    if (tool != ToolName::sendPrompt || !bound.screen.commandAuthority || !agentIsShell(bound)) return std::nullopt;
    const std::optional<QString> text = stringArgument(args, kText);
    const std::optional<QString> normalized =
        text && ScreenGroundedDeliveryPolicy::commandFitsExactConfirmation(*text) &&
                ScreenGroundedDeliveryPolicy::commandIsFullyVisible(*text)
            ? TerminalPromptInputPolicy::normalizedForDelivery(*text)
            : std::nullopt;
    if (!normalized)
        return refuse(structureInvalid(QStringLiteral(
            "The screen-grounded shell command was empty or contained hidden or unsupported characters, so "
            "nothing was run.")));
    args.insert(kText, *normalized);
    bound.payloadBoundary.kind = PayloadBoundaryKind::screenGrounded;
    return proceed();
}

// The voice model's final plan carries the payload as the user dictated it; only its form
// is checked. Always decides: a refusal, or none to let the call go on.
std::optional<QJsonObject> finalPlanPayload(ToolName tool, const ToolPayloadBoundary& entry, QJsonObject& args,
                                            GateBindings& bound) {
    bool wrote = false;
    for (const QString& key : entry.argKeys) {
        if (!args.contains(key)) continue;
        const QJsonValue value = args.value(key);
        if (!value.isString())
            return structureInvalid(QStringLiteral("The structured payload was malformed, so nothing was delivered."));
        const QString text = value.toString();
        const QString trimmed = text.trimmed();
        if (trimmed.isEmpty()) continue;
        if (entry.mediaIdentity) {
            if (characters(trimmed) > 512 || holdsControlScalar(trimmed))
                return structureInvalid(
                    QStringLiteral("The structured media request was malformed, so nothing was played."));
            args.insert(key, trimmed);
        } else {
            const std::optional<QString> normalized = TerminalPromptInputPolicy::normalizedForDelivery(text);
            if (!normalized)
                return structureInvalid(QStringLiteral(
                    "The structured payload contained unsupported control characters, so nothing was delivered."));
            args.insert(key, *normalized);
        }
        wrote = true;
    }
    if (!wrote) return structureInvalid(QStringLiteral("The structured payload was empty, so nothing was delivered."));
    bound.payloadBoundary.kind = PayloadBoundaryKind::trustedStructuredPlan;
    if (isTerminalPromptTool(tool)) {
        bound.terminalPayload.authoritative = true;
        bound.terminalPayload.deliveryTool = tool;
    } else if (tool == ToolName::deliverAppPrompt) {
        bound.app.authoritativePayload = true;
    }
    return std::nullopt;
}

// A computer-use step types a slice of the goal the user spoke, or text from the conversation.
Stage computerUseTyping(ToolName tool, QJsonObject& args, GateBindings& bound, const ToolExecutionContext& context) {
    if (tool != ToolName::typeText || !context.hasFinalComputerUseEnvelope() ||
        !IntentAuthority::computerControlTaskContinuationIsBound(tool, args, bound, context))
        return std::nullopt;
    const std::optional<QString> text = stringArgument(args, kText);
    if (!text || text->isEmpty()) return std::nullopt;
    const bool userBound =
        IntentAuthority::isContiguousWordSlice(*text, context.userIntent) ||
        IntentAuthority::conversationReferencedPayload(text, context.userIntent, context.recentUserIntents) == text;
    const std::optional<QString> normalized =
        userBound ? TerminalPromptInputPolicy::normalizedForDelivery(*text) : std::nullopt;
    if (!normalized)
        return refuse(notCommitted(
            failure(QStringLiteral("computer_control_payload_not_user_bound"),
                    QStringLiteral("The Computer Use typing payload was not an exact user-authored slice, so nothing "
                                   "was typed."),
                    true)));
    args.insert(kText, *normalized);
    bound.app.typingConversationPayload = true;
    bound.payloadBoundary.kind = PayloadBoundaryKind::storedComputerUseGoalSlice;
    return proceed();
}

Stage cognitionAppDelivery(ToolName tool, QJsonObject& args, GateBindings& bound, const ToolExecutionContext& context) {
    if (tool != ToolName::deliverAppPrompt || !context.hasFinalCognitionAppDeliveryEnvelope() ||
        context.containsUntrustedContent || !context.cognitionAppDeliveryPayload ||
        stringArgument(args, kText) != context.cognitionAppDeliveryPayload)
        return std::nullopt;
    args.insert(kText, *context.cognitionAppDeliveryPayload);
    bound.app.authoritativePayload = true;
    bound.payloadBoundary.kind = PayloadBoundaryKind::groundedCognitionAppDeliverySlice;
    return proceed();
}

// Text the user took from the conversation, already bound by an earlier stage.
bool conversationReferenced(const QJsonObject& args, const GateBindings& bound, const ToolExecutionContext& context) {
    const std::optional<QString> text = stringArgument(args, kText);
    if (!text) return false;
    if (!bound.terminalPayload.conversation && !bound.app.conversationPayload && !bound.app.typingConversationPayload)
        return false;
    return IntentAuthority::conversationReferencedPayload(text, context.userIntent, context.recentUserIntents) == text;
}

// The media identity the text model cut out of the words, each part grounded in them and
// free of the service's name.
std::optional<QJsonObject> mediaIdentity(QJsonObject& args, GateBindings& bound, const PayloadExtraction& extraction,
                                         const QString& utterance, const QStringList& targetTerms) {
    const auto usable = [&](const QString& text) {
        return !text.isEmpty() && IntentAuthority::payloadExtractionIsGrounded(text, utterance) &&
               !IntentAuthority::payloadLooksContaminated(text, utterance, targetTerms);
    };
    const QString payload = extraction.payload.trimmed();
    if (!IntentAuthority::payloadExtractionIsGrounded(payload, utterance)) return boundaryUnresolved();
    const QString extractedTitle = extraction.title.value_or(QString()).trimmed();
    QString title;
    if (usable(extractedTitle))
        title = extractedTitle;
    else if (usable(payload))
        title = payload;
    else
        return failure(QStringLiteral("payload_boundary_contaminated_after_repair"),
                       QStringLiteral("The media name could not be separated from the Spotify command, so Quillmere "
                                      "did not search the raw command. Ask for only the song, album, or playlist "
                                      "name and try again."),
                       true);
    const QString extractedArtist = extraction.artist.value_or(QString()).trimmed();
    std::optional<QString> artist;
    if (usable(extractedArtist)) artist = extractedArtist;
    args.insert(QStringLiteral("title"), title);
    if (artist)
        args.insert(QStringLiteral("artist"), *artist);
    else
        args.remove(QStringLiteral("artist"));
    args.insert(QStringLiteral("query"), artist ? title + QStringLiteral(" by ") + *artist : title);
    const QList<RequestedMediaIdentityPolicy::CatalogIdentity> identities{
        RequestedMediaIdentityPolicy::CatalogIdentity{title, artist}};
    bound.payloadBoundary.catalog = identities;
    bound.payloadBoundary.authoritativeCatalog = identities;
    bound.payloadBoundary.kind = PayloadBoundaryKind::extractedFromSpeech;
    return std::nullopt;
}

// The text between the spoken routing wrappers, laid out as the words direct.
std::optional<QJsonObject> textBetweenWrappers(ToolName tool, QJsonObject& args, GateBindings& bound,
                                               const PayloadExtraction& extraction, const QString& utterance,
                                               const QStringList& targetTerms, const QStringList& reviewKeys,
                                               bool appConversationTarget) {
    namespace Boundary = SpokenPayloadBoundaryPolicy;
    const bool typing = tool == ToolName::typeText;
    if (toolRow(tool).has(ToolTrait::appTyping)) {
        if (extraction.submitMode == QLatin1String("insert_only"))
            args.insert(QStringLiteral("submit"), false);
        else if (extraction.submitMode == QLatin1String("submit"))
            args.insert(QStringLiteral("submit"), true);
        bound.payloadBoundary.submitMode = extraction.submitMode;
    }
    const QString proposed = args.value(reviewKeys.first()).toString();
    std::optional<QString> exact;
    if (typing || (tool == ToolName::deliverAppPrompt && appConversationTarget)) {
        if (const std::optional<QString> core = Boundary::deriveExactCurrentAppProviderCore(utterance, proposed)) {
            exact = Boundary::applyingSemanticLayout(*core, extraction.leadingLayout, extraction.trailingLayout);
            if (!exact || *exact != proposed)
                return failure(QStringLiteral("payload_layout_disagreement"),
                               QStringLiteral("The semantic layout did not independently match the exact text "
                                              "prepared for the current app, so nothing was delivered."),
                               true);
        }
    }
    const std::optional<QString> conservative =
        Boundary::deriveConservativePayload(utterance, extraction.routingPrefix, extraction.routingSuffix, targetTerms);
    const std::optional<QString> agreement =
        typing ? Boundary::deriveCurrentAppPayloadWithIndependentAgreement(utterance, extraction.routingPrefix,
                                                                           extraction.routingSuffix, proposed)
               : std::nullopt;
    if (typing) {
        const std::optional<QString> raw =
            Boundary::derivePayload(utterance, extraction.routingPrefix, extraction.routingSuffix);
        qCInfo(lcPayloadBoundary,
               "%s boundary_evidence prefix_chars=%lld suffix_chars=%lld provider_chars=%lld "
               "raw_derived_chars=%lld exact_provider_core=%s conservative=%s independent_agreement=%s",
               qUtf8Printable(wireName(tool)), static_cast<long long>(characters(extraction.routingPrefix)),
               static_cast<long long>(characters(extraction.routingSuffix)),
               static_cast<long long>(characters(proposed)), static_cast<long long>(raw ? characters(*raw) : -1),
               exact ? "true" : "false", conservative ? "true" : "false", agreement ? "true" : "false");
    }
    const std::optional<QString> choice = conservative ? conservative : exact ? exact : agreement;
    if (!choice)
        return failure(QStringLiteral("payload_boundary_invalid_wrappers"),
                       QStringLiteral("The complete content could not be separated from the spoken routing wrapper, so "
                                      "nothing was delivered."),
                       true);
    const std::optional<QString> laidOut =
        Boundary::applyingSemanticLayout(*choice, extraction.leadingLayout, extraction.trailingLayout);
    if (!laidOut)
        return failure(QStringLiteral("payload_layout_invalid"),
                       QStringLiteral("The requested text layout could not be validated, so nothing was delivered."),
                       true);
    for (const QString& key : reviewKeys) args.insert(key, *laidOut);
    bound.payloadBoundary.layout = extraction.leadingLayout + u':' + extraction.trailingLayout;
    bound.payloadBoundary.kind = PayloadBoundaryKind::derivedBetweenRoutingWrappers;
    return std::nullopt;
}

}  // namespace

PayloadBoundaryReconciler::PayloadBoundaryReconciler(Queries queries) : m_queries(std::move(queries)) {}

QCoro::Task<std::optional<QJsonObject>> PayloadBoundaryReconciler::reconcile(ToolName tool, QJsonObject& args,
                                                                             GateBindings& bound,
                                                                             ToolExecutionContext context,
                                                                             std::function<bool()> shouldCancel) {
    const ToolPayloadBoundary* found = payloadBoundary(tool);
    if (found == nullptr) co_return std::nullopt;
    const ToolPayloadBoundary entry = *found;
    // Captured before any question: after a resume only these are read.
    const QString utterance = context.userIntent;
    const std::stop_token stop = context.batchStop;
    const QPointer<CognitionService> cognition(m_queries.cognition);
    std::optional<QString> key = m_queries.cachedAPIKey ? m_queries.cachedAPIKey() : std::nullopt;
    if (key && key->isEmpty()) key.reset();

    if (Stage decided = structuredTerminalPlan(tool, args, bound, context)) co_return decided->refusal;

    // A coding-agent instruction under the user's final words: the text model finds where
    // the routing words end, and confirms a changed instruction is still complete.
    if (isTerminalPromptTool(tool) && context.authorityIsFinal && !agentIsShell(bound) && !replanInPlay(context)) {
        const std::optional<QString> proposed = stringArgument(args, kText);
        if (proposed && IntentAuthority::conversationReferencedPayload(proposed, utterance,
                                                                       context.recentUserIntents) == proposed) {
            bound.terminalPayload.conversation = true;
            co_return std::nullopt;
        }
        const bool allowsUnwrapped = IntentAuthority::terminalInstructionAllowsImplicitFocusedTarget(bound, context);
        const std::optional<QString> terminalID = bound.terminal.idText;
        const std::optional<QString> title = bound.terminal.title;
        const std::optional<QString> agent =
            bound.terminal.agent ? std::optional(rawValue(*bound.terminal.agent)) : std::nullopt;
        if (!bound.terminal.locallyBound() || !terminalID || !title || !agent || !proposed || !key || !cognition)
            co_return instructionNotVerified();
        const auto isCurrent = [shouldCancel, stop] {
            return !stop.stop_requested() && !(shouldCancel && shouldCancel());
        };
        const auto extract = [cognition, apiKey = *key, utterance, title = *title, agent = *agent, allowsUnwrapped,
                              stop]() -> QCoro::Task<std::optional<TerminalInstructionCompletionPolicy::Boundary>> {
            if (!cognition) co_return std::nullopt;
            co_return co_await TerminalInstructionBoundaryQuestion::ask(*cognition, apiKey, utterance, title, agent,
                                                                        allowsUnwrapped, stop);
        };
        const auto verify = [cognition, apiKey = *key, utterance, title = *title, agent = *agent,
                             stop](const QString& candidate) -> QCoro::Task<std::optional<bool>> {
            if (!cognition) co_return std::nullopt;
            co_return co_await CompleteTerminalInstructionQuestion::ask(*cognition, apiKey, utterance, candidate, title,
                                                                        agent, stop);
        };
        auto reconciling = TerminalInstructionCompletionPolicy::reconcile(utterance, *proposed, allowsUnwrapped,
                                                                          isCurrent, extract, verify, stop);
        const std::optional<TerminalInstructionCompletionPolicy::Verified> verified = co_await std::move(reconciling);
        const std::optional<QString> normalized =
            verified ? TerminalPromptInputPolicy::normalizedForDelivery(verified->instruction) : std::nullopt;
        if (!normalized) co_return instructionNotVerified();
        markTerminalInstruction(args, bound, tool, *normalized, utterance, *terminalID);
        bound.payloadBoundary.kind = PayloadBoundaryKind::independentlyReviewedTerminalInstruction;
        qCInfo(lcPayloadBoundary, "terminal instruction completeness verified repaired=%s chars=%lld",
               verified->differsFromProposal ? "true" : "false", static_cast<long long>(characters(*normalized)));
        co_return std::nullopt;
    }

    if (Stage decided = screenGroundedCommand(tool, args, bound)) co_return decided->refusal;
    if (context.hasFinalGeminiSemanticEnvelope()) co_return finalPlanPayload(tool, entry, args, bound);
    if (Stage decided = computerUseTyping(tool, args, bound, context)) co_return decided->refusal;
    if (Stage decided = cognitionAppDelivery(tool, args, bound, context)) co_return decided->refusal;
    if (conversationReferenced(args, bound, context)) co_return std::nullopt;

    // Review: only a payload that still looks like it carries its routing words is asked
    // about, but a final delivery into another application always is.
    if (utterance.trimmed().isEmpty()) co_return std::nullopt;
    QStringList targetTerms = entry.staticTargetTerms;
    // A bound target (the typing stage's application and window) is named as its handler reads it.
    QJsonObject named = args;
    GateBindingsJson::writeHandlerFacing(named, bound);
    for (const QString& targetKey : entry.targetArgKeys)
        if (const std::optional<QString> term = stringArgument(named, targetKey); term && !term->isEmpty())
            targetTerms.append(*term);
    if (const std::optional<QString>& id = bound.terminal.idText; id && m_queries.terminalTitle) {
        const QUuid uuid(*id);
        if (!uuid.isNull())
            if (const std::optional<QString> title = m_queries.terminalTitle(uuid)) targetTerms.append(*title);
    }
    const bool alwaysReviewed = context.authorityIsFinal && toolRow(tool).has(ToolTrait::appTyping);
    QStringList reviewKeys;
    for (const QString& payloadKey : entry.argKeys) {
        const std::optional<QString> value = stringArgument(args, payloadKey);
        if (!value || value->isEmpty()) continue;
        if (alwaysReviewed || IntentAuthority::payloadLooksContaminated(*value, utterance, targetTerms))
            reviewKeys.append(payloadKey);
    }
    if (reviewKeys.isEmpty()) co_return std::nullopt;

    const bool extractionEnabled = !m_queries.payloadExtractionEnabled || m_queries.payloadExtractionEnabled();
    if (!extractionEnabled || !key || !cognition) co_return boundaryUnresolved();
    const bool appConversationTarget = bound.app.conversationTarget;
    auto extracting = PayloadExtractionQuestion::ask(*cognition, *key, utterance, entry.purpose, targetTerms,
                                                     entry.mediaIdentity, stop);
    const std::optional<PayloadExtraction> extraction = co_await std::move(extracting);
    if (!extraction) co_return boundaryUnresolved();
    if (entry.mediaIdentity) co_return mediaIdentity(args, bound, *extraction, utterance, targetTerms);
    co_return textBetweenWrappers(tool, args, bound, *extraction, utterance, targetTerms, reviewKeys,
                                  appConversationTarget);
}

}  // namespace qm
