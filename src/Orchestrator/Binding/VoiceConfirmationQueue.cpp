#include "Orchestrator/Binding/VoiceConfirmationQueue.h"

#include <array>

#include <QPointer>
#include <QRandomGenerator>
#include <QUuid>

#include "Core/Execution/VoiceActionConfirmationPolicy.h"
#include "Core/Ledger/ActionLedger.h"
#include "Core/Stores/TelemetryStore.h"
#include "Foundation/Runtime/Logging.h"
#include "Orchestrator/Authority/TerminalDeliveryReconciliation.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/EffectAdapter.h"
#include "Orchestrator/Gate/GateBindingsJson.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Gate/LedgerReceipts.h"
#include "Orchestrator/Tools/ToolSurface.h"

namespace qm {

namespace {

QM_LOGGING_CATEGORY(lcConfirmedPayload, "payload")

const QString kExpiredReason = QStringLiteral("The spoken confirmation expired without approval.");
const QString kReplacedReason = QStringLiteral("A newer spoken confirmation replaced this request.");
const QString kLimitReason = QStringLiteral("The pending voice-confirmation limit was reached.");
const QString kMovedOnReason = QStringLiteral("The user moved on to a different action before answering.");
const QString kNotFinalReason =
    QStringLiteral("The complete final voice request was not available before confirmation.");
const QString kSaidNoError = QStringLiteral(
    "The user did not say yes: their answer was a no, so the action was cancelled. Nothing was performed.");
const QString kNotAYesError = QStringLiteral(
    "The user did not say yes, so nothing was performed. Their words did not answer the question, which stays open: "
    "wait for the user's own yes or no.");

// A spoken answer may come from one of the three user turns after the question.
constexpr quint64 kAnswerTurnWindow = 3;

// A version-4 UUID from the system's secure generator, in upper-case canonical text.
QString newCapabilityToken() {
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    QByteArray bytes(reinterpret_cast<const char*>(words.data()), sizeof(words));
    bytes[6] = char((bytes[6] & 0x0F) | 0x40);
    bytes[8] = char((bytes[8] & 0x3F) | 0x80);
    return QUuid::fromRfc4122(bytes).toString(QUuid::WithoutBraces).toUpper();
}

QJsonObject denied(const QString& error) { return {{"status", "denied"}, {"verified", true}, {"error", error}}; }

QJsonObject cancelledNote(const QString& note) { return {{"status", "cancelled"}, {"verified", true}, {"note", note}}; }

// The token of a "confirmation_required" result, if it is one.
std::optional<QString> confirmationTokenOf(const QJsonObject& result) {
    const QJsonValue status = result.value("status");
    const QJsonValue token = result.value("confirmation_token");
    if (!status.isString() || status.toString() != "confirmation_required" || !token.isString()) return std::nullopt;
    return token.toString();
}

// What the answering turn's own words say. Only they can approve: the model's "approve"
// is its reading of them, and it may be wrong or misled.
VoiceActionConfirmationPolicy::SpokenAnswer spokenAnswer(const ToolExecutionContext& context) {
    return VoiceActionConfirmationPolicy::answerOf(context.userIntent);
}

bool awaitsFinalAuthority(const PendingVoiceAction& action) {
    return action.requiresFinalAuthorityValidation && !action.finalAuthorityValidated;
}

bool withinLifetime(const PendingVoiceAction& action, Nanoseconds now) {
    return now >= action.createdAt && now - action.createdAt <= VoiceConfirmationQueue::lifetime;
}

using IntentAuthority::stringArgument;

bool sameNonEmptyString(const QJsonObject& parked, const QJsonObject& proposed, const QString& key) {
    const auto expected = stringArgument(parked, key);
    return expected && !expected->isEmpty() && stringArgument(proposed, key) == expected;
}

// Both submit flags, or none when the tool's rule for them is not met.
std::optional<std::pair<bool, bool>> submitFlags(std::optional<ToolName> tool, const QJsonObject& parked,
                                                 const QJsonObject& proposed) {
    if (tool == ToolName::submitTerminalPrompt) {
        if (parked.contains("submit") || proposed.contains("submit")) return std::nullopt;
        return std::pair{true, true};
    }
    const QJsonValue a = parked.value("submit");
    const QJsonValue b = proposed.value("submit");
    if (!a.isBool() || !b.isBool()) return std::nullopt;
    return std::pair{a.toBool(), b.toBool()};
}

bool sameNonEmpty(const std::optional<QString>& expected, const std::optional<QString>& proposed) {
    return expected && !expected->isEmpty() && proposed == expected;
}

bool sameTerminalAction(const PendingVoiceAction& action, const QJsonObject& proposed,
                        const ConfirmationIdentity& proposedIdentity, bool submit) {
    const QJsonObject& parked = action.arguments;
    const ConfirmationIdentity parkedIdentity = action.bindings.confirmationIdentity();
    if (action.tool == ToolName::sendPrompt) return sameNonEmptyString(parked, proposed, "text");
    if (action.tool == ToolName::appendTerminalPrompt) {
        return sameNonEmptyString(parked, proposed, "text") &&
               sameNonEmpty(parkedIdentity.draftIdentity, proposedIdentity.draftIdentity);
    }
    return submit && !parked.contains("text") && !proposed.contains("text") &&
           sameNonEmpty(parkedIdentity.draftIdentity, proposedIdentity.draftIdentity);
}

quint64 jsonUnsigned(const QJsonValue& value) {
    return value.isDouble() && value.toDouble() >= 0 ? quint64(value.toDouble()) : 0;
}

void logConfirmedBrowserFill(const QJsonObject& result) {
    const QJsonValue status = result.value("status");
    const auto flag = [&](const char* key) {
        const QJsonValue value = result.value(QLatin1String(key));
        return value.isBool() && value.toBool() ? "true" : "false";
    };
    qCInfo(lcConfirmedPayload,
           "%s confirmed status=%s verified=%s source_gen=%llu current_gen=%llu committed_gen=%llu policy_allowed=%s "
           "current_matches_commit=%s loading=%s",
           qUtf8Printable(wireName(ToolName::browserFill)),
           qUtf8Printable(status.isString() ? status.toString() : QStringLiteral("ok")), flag("verified"),
           static_cast<unsigned long long>(jsonUnsigned(result.value("verification_source_generation"))),
           static_cast<unsigned long long>(jsonUnsigned(result.value("verification_current_generation"))),
           static_cast<unsigned long long>(jsonUnsigned(result.value("verification_committed_generation"))),
           flag("verification_policy_allowed"), flag("verification_current_matches_committed"),
           flag("verification_loading"));
}

}  // namespace

VoiceConfirmationQueue::VoiceConfirmationQueue(Services services, QObject* parent)
    : QObject(parent), m_services(std::move(services)) {}

VoiceConfirmationQueue::~VoiceConfirmationQueue() {
    // The clock outlives the queue: leave no timer behind that would wake for nothing.
    for (const TimerId timer : std::as_const(m_expiryTimers)) m_services.clock->cancel(timer);
}

QString VoiceConfirmationQueue::askOnceNote() {
    return QStringLiteral(
        "Ask this question once, in your own words, and wait. For the user's fresh answer, call confirmation_tool "
        "action respond with this token and approve or deny. Never mention the token, function names, or "
        "implementation details.");
}

ActionLedger* VoiceConfirmationQueue::ledger() const {
    return m_services.actionLedger ? m_services.actionLedger() : nullptr;
}

void VoiceConfirmationQueue::recordTelemetry(const QString& tool, const QJsonObject& result, qint64 durationMs) const {
    if (m_services.telemetry != nullptr) m_services.telemetry->record(tool, result, durationMs);
}

QJsonObject VoiceConfirmationQueue::queueVoiceConfirmation(ToolName tool, const QJsonObject& arguments,
                                                           const GateBindings& bindings,
                                                           const ToolExecutionContext& context,
                                                           const std::optional<ActionLedgerKey>& ledgerKey,
                                                           const QString& title, const QString& detail) {
    return park(tool, arguments, bindings, context, ledgerKey, title, detail);
}

QJsonObject VoiceConfirmationQueue::queueVoiceConfirmation(const QString& toolName, const QJsonObject& arguments,
                                                           const ToolExecutionContext& context,
                                                           const std::optional<ActionLedgerKey>& ledgerKey,
                                                           const QString& title, const QString& detail) {
    const std::optional<ToolName> tool = qm::toolName(toolName);
    if (!tool) return ToolSurface::unresolvedCallRefusal(toolName);
    return park(*tool, GateBindingsJson::withoutBoundKeys(arguments), GateBindingsJson::read(arguments), context,
                ledgerKey, title, detail);
}

QJsonObject VoiceConfirmationQueue::park(ToolName tool, const QJsonObject& arguments, const GateBindings& bindings,
                                         const ToolExecutionContext& context,
                                         const std::optional<ActionLedgerKey>& ledgerKey, const QString& title,
                                         const QString& detail) {
    Q_UNUSED(detail)  // the question names the target itself
    const bool identified = context.conversationID && !context.conversationID->isEmpty() && context.callID &&
                            !context.callID->isEmpty() && context.sessionGeneration && context.userIntentEpoch;
    if (!identified) {
        const QJsonObject refusal =
            denied("I couldn't bind a spoken confirmation to this conversation, so I did not perform the action.");
        ActionLedger* actions = ledgerKey ? ledger() : nullptr;
        // Refused either way: a ledger that cannot record the refusal has no effect to account for.
        if (actions != nullptr) (void)actions->transition(*ledgerKey, ActionLedgerState::denied, refusal);
        return refusal;
    }

    const Nanoseconds now = m_services.clock->uptime();
    pruneVoiceConfirmations();
    QStringList replaced;
    for (const QString& token : std::as_const(m_order)) {
        if (m_pending.value(token).conversationID == *context.conversationID) replaced.append(token);
    }
    for (const QString& token : replaced) cancelPendingVoiceAction(token, kReplacedReason);
    // Tokens are queued in uptime order, so the first is the oldest.
    if (m_pending.size() >= capacity && !m_order.isEmpty()) cancelPendingVoiceAction(m_order.first(), kLimitReason);

    PendingVoiceAction action;
    action.token = newCapabilityToken();
    action.conversationID = *context.conversationID;
    action.originCallID = *context.callID;
    action.sessionGeneration = *context.sessionGeneration;
    action.originUserIntentEpoch = *context.userIntentEpoch;
    action.createdAt = now;
    action.tool = tool;
    action.arguments = arguments;
    action.bindings = bindings;
    action.ledgerKey = ledgerKey;
    QString base = title;
    if (tool == ToolName::appAction) {
        base = QStringLiteral("Force quit the app you just named? Unsaved work could be lost.");
    } else if (tool == ToolName::pressKeys && title.isEmpty()) {
        base = QStringLiteral("Press that destructive shortcut now?");
    }
    action.question = base + QStringLiteral(" Say yes or no.");
    action.finalAuthorityValidated = context.authorityIsFinal;
    action.requiresFinalAuthorityValidation =
        !context.authorityIsFinal && TerminalDeliveryReconciliation::isDeliveryTool(tool);

    const QString token = action.token;
    m_pending.insert(token, action);
    m_order.append(token);
    // Fires once the record is older than its lifetime: at exactly 90 s it may still bind.
    m_expiryTimers.insert(token, m_services.clock->schedule(lifetime + Nanoseconds(1), [self = QPointer(this), token] {
        if (!self) return;
        self->m_expiryTimers.remove(token);
        self->cancelPendingVoiceAction(token, kExpiredReason);
    }));

    const QJsonObject result{{"status", "confirmation_required"},
                             {"verified", false},
                             {"confirmation_token", token},
                             {"question", action.question},
                             {"note", askOnceNote()}};
    recordTelemetry(wireName(tool), result, 0);
    return result;
}

void VoiceConfirmationQueue::pruneVoiceConfirmations() {
    const Nanoseconds now = m_services.clock->uptime();
    QStringList expired;
    for (const QString& token : std::as_const(m_order)) {
        if (now - m_pending.value(token).createdAt > lifetime) expired.append(token);
    }
    for (const QString& token : expired) cancelPendingVoiceAction(token, kExpiredReason);
}

std::optional<PendingVoiceAction> VoiceConfirmationQueue::take(const QString& token) {
    if (const auto timer = m_expiryTimers.find(token); timer != m_expiryTimers.end()) {
        m_services.clock->cancel(*timer);
        m_expiryTimers.erase(timer);
    }
    const auto found = m_pending.find(token);
    if (found == m_pending.end()) return std::nullopt;
    PendingVoiceAction action = *found;
    m_pending.erase(found);
    m_order.removeOne(token);
    return action;
}

void VoiceConfirmationQueue::validateProvisionalTerminalActions(const QString& conversationID, qint64 sessionGeneration,
                                                                quint64 userIntentEpoch, const QString&) {
    // Collected first: cancelling changes the table being walked.
    QStringList retired;
    for (const PendingVoiceAction& action : std::as_const(m_pending))
        if (action.requiresFinalAuthorityValidation && !action.finalAuthorityValidated &&
            action.conversationID == conversationID && action.sessionGeneration == sessionGeneration &&
            action.originUserIntentEpoch == userIntentEpoch)
            retired.append(action.token);
    for (const QString& token : std::as_const(retired))
        cancelPendingVoiceAction(token, QStringLiteral("The provisional terminal plan was retired when final speech "
                                                       "arrived; a fresh semantic plan is required."));
}

void VoiceConfirmationQueue::cancelPendingVoiceAction(const QString& token, const QString& reason) {
    const auto action = take(token);
    if (!action) return;
    if (action->ledgerKey) {
        // Refused after a commit or already finished: either way the record is gone.
        if (ActionLedger* actions = ledger()) (void)actions->cancel(*action->ledgerKey);
    }
    recordTelemetry(wireName(action->tool), {{"status", "cancelled"}, {"verified", true}, {"note", reason}}, 0);
}

int VoiceConfirmationQueue::cancelPendingVoiceActions(const std::optional<QString>& conversationID,
                                                      const std::optional<QSet<QString>>& originCallIDs,
                                                      std::optional<qint64> sessionGeneration, const QString& reason) {
    QStringList matching;
    for (const QString& token : std::as_const(m_order)) {
        const PendingVoiceAction& action = m_pending[token];
        if (conversationID && *conversationID != action.conversationID) continue;
        if (originCallIDs && !originCallIDs->contains(action.originCallID)) continue;
        if (sessionGeneration && *sessionGeneration != action.sessionGeneration) continue;
        matching.append(token);
    }
    for (const QString& token : matching) cancelPendingVoiceAction(token, reason);
    return int(matching.size());
}

void VoiceConfirmationQueue::markVoiceConfirmationDelivered(const QJsonObject& result) {
    const auto token = confirmationTokenOf(result);
    if (!token) return;
    const auto found = m_pending.find(*token);
    if (found == m_pending.end() || found->deliveredAt) return;
    found->deliveredAt = m_services.clock->uptime();
}

void VoiceConfirmationQueue::armPendingVoiceConfirmation(const QString& conversationID, qint64 sessionGeneration,
                                                         quint64 userIntentEpoch, const QString& visibleAssistantText,
                                                         const std::optional<QString>& expectedConfirmationToken) {
    const Nanoseconds now = m_services.clock->uptime();
    const bool textHasWords = !VoiceActionConfirmationPolicy::normalizedWords(visibleAssistantText).isEmpty();
    for (const QString& token : QStringList(m_order)) {
        if (expectedConfirmationToken && *expectedConfirmationToken != token) continue;
        const auto found = m_pending.find(token);
        if (found == m_pending.end() || !found->deliveredAt) continue;
        if (found->conversationID != conversationID || found->sessionGeneration != sessionGeneration ||
            found->originUserIntentEpoch != userIntentEpoch) {
            continue;
        }
        if (!textHasWords || VoiceActionConfirmationPolicy::normalizedWords(found->question).isEmpty()) {
            found->questionHeardAt.reset();
            found->armedAt.reset();
            continue;
        }
        if (!found->questionHeardAt) found->questionHeardAt = now;
        if (!awaitsFinalAuthority(*found) && !found->armedAt) found->armedAt = now;
    }
}

const PendingVoiceAction* VoiceConfirmationQueue::boundVoiceConfirmation(const QJsonObject& args,
                                                                         const ToolExecutionContext& context,
                                                                         Nanoseconds now) const {
    const auto token = stringArgument(args, "confirmation_token");
    const auto decision = stringArgument(args, "decision");
    if (!token || (decision != "approve" && decision != "deny")) return nullptr;
    const auto found = m_pending.constFind(*token);
    if (found == m_pending.cend() || !found->armedAt) return nullptr;
    if (decision == "approve" && context.containsUntrustedContent) return nullptr;
    if (awaitsFinalAuthority(*found)) return nullptr;
    if (!context.sessionGeneration || *context.sessionGeneration != found->sessionGeneration) return nullptr;
    if (found->conversationID.isEmpty() || context.conversationID != found->conversationID) return nullptr;
    const quint64 origin = found->originUserIntentEpoch;
    if (!context.userIntentEpoch || origin >= *context.userIntentEpoch ||
        *context.userIntentEpoch - origin > kAnswerTurnWindow) {
        return nullptr;
    }
    if (!context.authorityIsFinal || !withinLifetime(*found, now)) return nullptr;
    return &*found;
}

bool VoiceConfirmationQueue::hasBoundVoiceConfirmationResponse(const QJsonObject& args,
                                                               const ToolExecutionContext& context) {
    if (!context.hasFinalGeminiSemanticEnvelope() ||
        boundVoiceConfirmation(args, context, m_services.clock->uptime()) == nullptr) {
        return false;
    }
    // An approve over words that answer nothing leaves the question open; over a no it
    // still ends the question, as a refusal.
    return stringArgument(args, "decision") != "approve" ||
           spokenAnswer(context) != VoiceActionConfirmationPolicy::SpokenAnswer::notAnAnswer;
}

void VoiceConfirmationQueue::dropAnswered(const PendingVoiceAction& action, const QJsonObject& result) {
    if (action.ledgerKey) {
        // The question is over either way; an uncancelled row ran no effect.
        if (ActionLedger* actions = ledger()) (void)actions->cancel(*action.ledgerKey);
    }
    recordTelemetry(wireName(action.tool), result, 0);
}

QCoro::Task<QJsonObject> VoiceConfirmationQueue::resolveVoiceConfirmation(QJsonObject args,
                                                                          ToolExecutionContext context,
                                                                          std::function<bool()> shouldCancel) {
    const Nanoseconds now = m_services.clock->uptime();
    pruneVoiceConfirmations();
    const auto token = stringArgument(args, "confirmation_token");
    if (!token || token->isEmpty()) co_return denied("That spoken confirmation is missing its exact capability token.");
    const auto decision = stringArgument(args, "decision");
    if (decision != "approve" && decision != "deny") {
        co_return denied("That spoken confirmation did not include a valid approve or deny decision.");
    }
    if (boundVoiceConfirmation(args, context, now) == nullptr) {
        if (decision == "approve" && context.containsUntrustedContent && m_pending.contains(*token)) {
            co_return denied(
                "This answer came in a turn that also read app or page text, so it cannot approve the "
                "action. Ask the user the question once more and wait for their answer.");
        }
        co_return denied("That spoken confirmation is missing, expired, or not bound to this new user response.");
    }
    // A deny stands on the model's word alone, as dropping the action is always safe; an
    // approve stands on the user's own words.
    using VoiceActionConfirmationPolicy::SpokenAnswer;
    const SpokenAnswer spoken = decision == "approve" ? spokenAnswer(context) : SpokenAnswer::refusal;
    if (spoken == SpokenAnswer::notAnAnswer) co_return denied(kNotAYesError);
    // Gone before anything else, so a second answer with this token binds to nothing.
    PendingVoiceAction action = *take(*token);
    if (decision == "deny") {
        const QJsonObject result = cancelledNote("Cancelled by voice. Nothing was performed.");
        dropAnswered(action, result);
        co_return result;
    }
    if (spoken == SpokenAnswer::refusal) {
        const QJsonObject result = denied(kSaidNoError);
        dropAnswered(action, result);
        co_return result;
    }
    co_return co_await runApproved(std::move(action), std::move(context), std::move(shouldCancel));
}

QCoro::Task<QJsonObject> VoiceConfirmationQueue::runApproved(PendingVoiceAction action, ToolExecutionContext context,
                                                             std::function<bool()> shouldCancel) {
    if (shouldCancel && shouldCancel()) co_return LedgerReceipts::cancelBeforeCommit(ledger(), action.ledgerKey);
    if (action.ledgerKey) {
        ActionLedger* actions = ledger();
        // No ledger to record the commit in: the call must not run unrecorded.
        if (actions == nullptr) {
            co_return LedgerReceipts::ledgerFailureBeforeExecution(ActionLedgerError::Kind::persistenceFailed);
        }
        for (const ActionLedgerState step : {ActionLedgerState::executing, ActionLedgerState::committed}) {
            const auto moved = actions->transition(*action.ledgerKey, step);
            if (!moved) co_return LedgerReceipts::ledgerFailureBeforeExecution(moved.error());
        }
    }

    Clock& clock = *m_services.clock;
    const Nanoseconds started = clock.uptime();
    QPointer self(this);
    Route route = m_services.route;
    QJsonObject result = co_await EffectAdapter::run(
        clock, std::move(shouldCancel),
        [&action, &context, &route](EffectCancellationTokenPtr token) -> QCoro::Task<QJsonObject> {
            token->setConnectionGeneration(context.connectionGeneration);
            return route(action.tool, action.arguments, action.bindings, context, std::move(token));
        });
    if (action.tool == ToolName::browserFill) logConfirmedBrowserFill(result);
    result.insert(GateKeys::kResultProvenanceTool, wireName(action.tool));
    const QString ledgerWarning = QStringLiteral("The action ran, but its final receipt could not be persisted.");
    if (!self) {
        // The queue went away with its services during the run: the receipt cannot be written.
        if (action.ledgerKey) result.insert("ledger_warning", ledgerWarning);
        co_return result;
    }
    if (action.ledgerKey) {
        ActionLedger* actions = ledger();
        if (!actions || LedgerReceipts::recordOutcome(*actions, *action.ledgerKey, wireName(action.tool), result))
            result.insert("ledger_warning", ledgerWarning);
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.uptime() - started);
    recordTelemetry(wireName(action.tool), result, elapsed.count());
    co_return result;
}

QJsonObject VoiceConfirmationQueue::reconciledVoiceConfirmationResult(const QJsonObject& result) {
    const auto token = confirmationTokenOf(result);
    if (!token) return result;
    pruneVoiceConfirmations();
    const auto found = m_pending.constFind(*token);
    if (found == m_pending.cend()) {
        return cancelledNote("That confirmation is no longer available. Nothing was performed.");
    }
    if (awaitsFinalAuthority(*found)) {
        cancelPendingVoiceAction(*token, kNotFinalReason);
        return cancelledNote(
            "The complete voice request could not be verified before confirmation, so nothing was "
            "performed. Ask the user to restate the request once.");
    }
    return result;
}

bool VoiceConfirmationQueue::voiceConfirmationResultAwaitsFinalAuthority(const QJsonObject& result) {
    const auto token = confirmationTokenOf(result);
    if (!token) return false;
    pruneVoiceConfirmations();
    const auto found = m_pending.constFind(*token);
    return found != m_pending.cend() && awaitsFinalAuthority(*found);
}

std::optional<QString> VoiceConfirmationQueue::exactPendingTerminalActionRetryToken(
    const QString& proposedToolName, const QJsonObject& proposedArguments, const ToolExecutionContext& context) const {
    const std::optional<ToolName> proposedTool = toolName(proposedToolName);
    if (!proposedTool) return std::nullopt;
    return exactPendingTerminalActionRetryToken(*proposedTool, GateBindingsJson::withoutBoundKeys(proposedArguments),
                                                GateBindingsJson::read(proposedArguments), context);
}

std::optional<QString> VoiceConfirmationQueue::exactPendingTerminalActionRetryToken(
    ToolName proposedTool, const QJsonObject& proposedArguments, const GateBindings& proposedBindings,
    const ToolExecutionContext& context) const {
    const ConfirmationIdentity proposedIdentity = proposedBindings.confirmationIdentity();
    const Nanoseconds now = m_services.clock->uptime();
    if (!TerminalDeliveryReconciliation::isDeliveryTool(proposedTool)) return std::nullopt;
    std::optional<QString> match;
    int matches = 0;
    for (const QString& token : m_order) {
        const PendingVoiceAction& action = m_pending[token];
        if (action.tool != proposedTool || awaitsFinalAuthority(action)) continue;
        const auto flags = submitFlags(proposedTool, action.arguments, proposedArguments);
        if (!flags) continue;
        if (!action.armedAt || !context.sessionGeneration || *context.sessionGeneration != action.sessionGeneration) {
            continue;
        }
        if (!sameNonEmpty(action.bindings.confirmationIdentity().terminalIdText, proposedIdentity.terminalIdText) ||
            flags->first != flags->second) {
            continue;
        }
        if (!sameTerminalAction(action, proposedArguments, proposedIdentity, flags->first)) continue;
        if (action.conversationID.isEmpty() || context.conversationID != action.conversationID) continue;
        const quint64 origin = action.originUserIntentEpoch;
        if (!context.userIntentEpoch || origin >= *context.userIntentEpoch ||
            *context.userIntentEpoch - origin > kAnswerTurnWindow) {
            continue;
        }
        if (!context.authorityIsFinal || !withinLifetime(action, now)) continue;
        match = token;
        ++matches;
    }
    return matches == 1 ? match : std::nullopt;
}

void VoiceConfirmationQueue::retireConfirmationsOfEarlierTurns(const ToolExecutionContext& context) {
    if (!context.authorityIsFinal || !context.conversationID || !context.sessionGeneration ||
        !context.userIntentEpoch) {
        return;
    }
    QStringList earlier;
    for (const QString& token : std::as_const(m_order)) {
        const PendingVoiceAction& action = m_pending[token];
        if (action.conversationID == *context.conversationID &&
            action.sessionGeneration == *context.sessionGeneration &&
            action.originUserIntentEpoch < *context.userIntentEpoch) {
            earlier.append(token);
        }
    }
    for (const QString& token : earlier) cancelPendingVoiceAction(token, kMovedOnReason);
}

const PendingVoiceAction* VoiceConfirmationQueue::pendingForLedgerKey(const ActionLedgerKey& key) const {
    for (const QString& token : m_order) {
        const auto found = m_pending.constFind(token);
        if (found != m_pending.cend() && found->ledgerKey == key) return &*found;
    }
    return nullptr;
}

}  // namespace qm
