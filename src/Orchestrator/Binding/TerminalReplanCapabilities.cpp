#include "Orchestrator/Binding/TerminalReplanCapabilities.h"

#include <algorithm>
#include <limits>

#include <QJsonValue>

#include "Agents/Kinds/AgentKind.h"
#include "DispatchAuthority/Authority/SemanticTerminalDelegationPolicy.h"
#include "Orchestrator/Authority/ImplicitTerminalTargets.h"
#include "Orchestrator/Authority/UntrustedDelivery.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Binding/TerminalTargetBinder.h"
#include "Orchestrator/Gate/GateBindingsJson.h"
#include "Terminal/Sessions/Delivery/TerminalPromptInputPolicy.h"

namespace qm {

namespace {

const QString kRetryPurpose = QStringLiteral("retry");
const QString kSupersedePurpose = QStringLiteral("supersede");

const QString kNextStep = QStringLiteral(
    "First issue one corrected operation immediately in this same turn. If you instead ask the user and their "
    "immediate next final response approves retrying, call terminal_tool action retry with this exact token, "
    "terminal, and compatible_operation. Do not pass text or submit; Quillmere will use the stored original final "
    "request and submit mode. If a later final turn semantically makes a genuinely new request, use send or append "
    "with this exact supersedes_replan_token AND supersession_mode=fresh_request. Provider text is ignored and the "
    "complete local final supplies bytes. Bind an explicitly named new terminal normally; for deictic 'ask it', pass "
    "terminal='this agent' to retain only this capability's immutable terminal.");

const QString kRetryMissing =
    QStringLiteral("That terminal retry capability is missing, expired, or incomplete. Nothing was written.");
const QString kRetryUnresolved = QStringLiteral(
    "That retry no longer identifies the exact terminal reference used by its first execution. Nothing was written.");
const QString kRetryMismatch = QStringLiteral(
    "That retry did not match the original terminal, operation, conversation, session, immediate-next response, or "
    "expiry. Nothing was written.");
const QString kRetryIdentityChanged =
    QStringLiteral("That retry's terminal identity changed after the original mismatch. Nothing was written.");
const QString kRetryReserved =
    QStringLiteral("That retry capability is already reserved by a different request. Nothing was written.");
const QString kSupersessionRefused = QStringLiteral(
    "That terminal-replan supersession token is missing, expired, already used by another call, or belongs to another "
    "conversation/session. Nothing was written.");
const QString kSupersessionReserved =
    QStringLiteral("That terminal-replan capability is already reserved by a different request. Nothing was written.");

bool isBlank(const QString& text) { return text.trimmed().isEmpty(); }

// The operation a capability names to the model, from its stored wire name.
QString compatibleOperation(const QString& compatibleToolName) {
    return toolName(compatibleToolName) == ToolName::sendPrompt ? QStringLiteral("send") : QStringLiteral("append");
}

// The delivery form of the words; none when they hold a control character or nothing visible.
std::optional<QString> deliverableWords(const QString& text) {
    std::optional<QString> normalized = TerminalPromptInputPolicy::normalizedForDelivery(text);
    if (!normalized || isBlank(*normalized)) return std::nullopt;
    return normalized;
}

// Only a coding agent gets a capability: a plain shell would run the resent words as a command.
bool isCodingAgent(const QString& agentRawValue) {
    const std::optional<AgentKind> kind = AgentKinds::fromRawValue(agentRawValue);
    return kind && *kind != AgentKind::shell;
}

// The epoch after `epoch`; none at the top, where adding one would wrap to a fresh epoch.
std::optional<quint64> nextEpoch(quint64 epoch) {
    if (epoch == std::numeric_limits<quint64>::max()) return std::nullopt;
    return epoch + 1;
}

bool belongsTo(const TerminalReplanCapability& capability, const QString& conversationID, int sessionGeneration) {
    return capability.conversationID == conversationID && capability.sessionGeneration == sessionGeneration;
}

// Earlier creation first; equal times by token, so the order never depends on hashing.
bool createdBefore(const TerminalReplanCapability& a, const TerminalReplanCapability& b) {
    return a.createdAt != b.createdAt ? a.createdAt < b.createdAt : a.token < b.token;
}

// The call's own reservation back, a new one when none holds the token, none when another
// request holds it.
std::optional<TerminalReplanReservation> reservationFor(TerminalReplanReservationLedger& ledger, const QString& token,
                                                        const QString& callID, const QString& purpose,
                                                        const QString& reference, const QString& requestFingerprint) {
    const auto held = ledger.reservations().constFind(token);
    if (held != ledger.reservations().cend()) {
        if (held->callID == callID && held->purpose == purpose && held->reference == reference &&
            held->requestFingerprint == requestFingerprint) {
            return *held;
        }
        return std::nullopt;
    }
    TerminalReplanReservation reservation{QUuid::createUuid(), token, callID, purpose, reference, requestFingerprint};
    ledger.reserve(reservation);
    return reservation;
}

}  // namespace

TerminalReplanCapabilities::TerminalReplanCapabilities(Resolve resolve, IdleVerifiedDraft idleVerifiedDraft)
    : m_resolve(std::move(resolve)), m_idleVerifiedDraft(std::move(idleVerifiedDraft)) {}

void TerminalReplanCapabilities::removeCapabilities(
    const std::function<bool(const TerminalReplanCapability&)>& matches) {
    m_capabilities.removeIf([&](const auto& entry) { return matches(entry.value()); });
    const QList<QString> tokens = m_capabilities.keys();
    m_reservations.retain(QSet<QString>(tokens.cbegin(), tokens.cend()));
}

void TerminalReplanCapabilities::prune(Nanoseconds now) {
    // Valid at exactly its expiry; gone at any later moment.
    removeCapabilities([now](const TerminalReplanCapability& capability) { return capability.expiresAt < now; });
    m_tombstones.removeIf([now](const ConsumedTerminalRetryTombstone& tombstone) { return tombstone.expiresAt < now; });
}

std::optional<QJsonObject> TerminalReplanCapabilities::terminalReplanCapabilityFields(
    const QString& requestedToolName, const TerminalDeliveryReconciliationFailure& failure,
    const TerminalIdentity& session, const QJsonObject& args, const ToolExecutionContext& context, Nanoseconds now) {
    const std::optional<ToolName> requested = toolName(requestedToolName);
    if (!requested) return std::nullopt;
    return terminalReplanCapabilityFields(*requested, failure, session, args, context, now);
}

std::optional<QJsonObject> TerminalReplanCapabilities::terminalReplanCapabilityFields(
    ToolName requested, const TerminalDeliveryReconciliationFailure& failure, const TerminalIdentity& session,
    const QJsonObject& args, const ToolExecutionContext& context, Nanoseconds now) {
    if (!context.authorityIsFinal || !isCodingAgent(session.agent)) return std::nullopt;
    const std::optional<ToolName> corrected =
        TerminalDeliveryReconciliation::stateCorrectingTerminalOperation(requested, failure.observedComposerState);
    if (!corrected) return std::nullopt;
    std::optional<QString> expectedDraft;
    if (*corrected == ToolName::appendTerminalPrompt) {
        if (!m_idleVerifiedDraft) return std::nullopt;
        expectedDraft = m_idleVerifiedDraft(session.id);
        if (!expectedDraft || expectedDraft->isEmpty()) return std::nullopt;
    }
    const QJsonValue submit = args.value(QStringLiteral("submit"));
    if (!submit.isBool()) return std::nullopt;
    // The original words untrimmed: that is what a retry types.
    const std::optional<QString> payload = deliverableWords(context.userIntent);
    if (!payload) return std::nullopt;
    if (!context.conversationID || !context.sessionGeneration || !context.userIntentEpoch) return std::nullopt;

    prune(now);
    // A second refusal for this terminal in this turn replaces the first, whose token stops working.
    removeCapabilities([&](const TerminalReplanCapability& capability) {
        return belongsTo(capability, *context.conversationID, *context.sessionGeneration) &&
               capability.originEpoch == *context.userIntentEpoch && capability.terminalID == session.id;
    });
    if (m_capabilities.size() >= capacity) {
        const auto oldest = std::min_element(m_capabilities.cbegin(), m_capabilities.cend(), createdBefore);
        const QString evicted = oldest.key();
        removeCapabilities([&](const TerminalReplanCapability& capability) { return capability.token == evicted; });
    }

    TerminalReplanCapability capability;
    capability.token = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    capability.conversationID = *context.conversationID;
    capability.sessionGeneration = *context.sessionGeneration;
    capability.originEpoch = *context.userIntentEpoch;
    capability.createdAt = now;
    capability.expiresAt = saturatingAdd(now, lifetime);
    capability.terminalID = session.id;
    capability.terminalAgent = session.agent;
    capability.terminalDirectory = session.directory;
    capability.terminalTitle = session.title;
    capability.originalPayload = *payload;
    capability.submit = submit.toBool();
    capability.compatibleToolName = wireName(*corrected);
    capability.expectedDraftIdentity = expectedDraft;
    m_capabilities.insert(capability.token, capability);

    return QJsonObject{
        {QStringLiteral("replan_token"), capability.token},
        {QStringLiteral("compatible_operation"), compatibleOperation(capability.compatibleToolName)},
        {QStringLiteral("expires_in_seconds"), static_cast<int>(lifetime.count())},
        {QStringLiteral("next_step"), kNextStep},
    };
}

bool TerminalReplanCapabilities::hasPendingTerminalReplanCapability(const QString& conversationID,
                                                                    int sessionGeneration, quint64 originEpoch,
                                                                    Nanoseconds now) {
    prune(now);
    return std::any_of(m_capabilities.cbegin(), m_capabilities.cend(), [&](const TerminalReplanCapability& c) {
        return !c.isConsumed() && belongsTo(c, conversationID, sessionGeneration) && c.originEpoch == originEpoch;
    });
}

QList<SemanticTerminalDelegationRetry> TerminalReplanCapabilities::semanticTerminalRetryCapabilities(
    const QString& conversationID, int sessionGeneration, quint64 currentEpoch,
    const QList<SemanticTerminalDelegationTarget>& targets, Nanoseconds now) {
    prune(now);
    QHash<QUuid, QString> keyByTerminal;
    for (const SemanticTerminalDelegationTarget& target : targets) keyByTerminal.insert(target.id, target.key);
    QList<const TerminalReplanCapability*> offered;
    for (const TerminalReplanCapability& capability : std::as_const(m_capabilities)) {
        // Only earlier turns: the current turn's offer is still the model's own to correct.
        if (!capability.isConsumed() && belongsTo(capability, conversationID, sessionGeneration) &&
            capability.originEpoch < currentEpoch && keyByTerminal.contains(capability.terminalID)) {
            offered.append(&capability);
        }
    }
    std::sort(offered.begin(), offered.end(), [](const TerminalReplanCapability* a, const TerminalReplanCapability* b) {
        return createdBefore(*a, *b);
    });
    QList<SemanticTerminalDelegationRetry> retries;
    retries.reserve(offered.size());
    for (const TerminalReplanCapability* capability : std::as_const(offered)) {
        retries.append(SemanticTerminalDelegationRetry{
            QStringLiteral("R%1").arg(retries.size()), capability->token, keyByTerminal.value(capability->terminalID),
            capability->terminalID, capability->terminalTitle, compatibleOperation(capability->compatibleToolName)});
    }
    return retries;
}

bool TerminalReplanCapabilities::pendingReplanCapabilityCouldResendInto(const std::optional<QString>& terminalID,
                                                                        const QString& conversationID,
                                                                        int sessionGeneration, quint64 beforeEpoch,
                                                                        Nanoseconds now) {
    prune(now);
    return std::any_of(m_capabilities.cbegin(), m_capabilities.cend(), [&](const TerminalReplanCapability& c) {
        return !c.isConsumed() && belongsTo(c, conversationID, sessionGeneration) &&
               nextEpoch(c.originEpoch) == beforeEpoch &&
               (!terminalID || *terminalID == TerminalTargetBinder::idText(c.terminalID));
    });
}

void TerminalReplanCapabilities::retireTerminalReplanCapability(const QString& token) {
    removeCapabilities([&](const TerminalReplanCapability& capability) { return capability.token == token; });
}

void TerminalReplanCapabilities::retireSameEpochTerminalReplanCapabilities(const ToolExecutionContext& context) {
    if (!context.conversationID || !context.sessionGeneration || !context.userIntentEpoch) return;
    removeCapabilities([&](const TerminalReplanCapability& capability) {
        return !capability.isConsumed() && belongsTo(capability, *context.conversationID, *context.sessionGeneration) &&
               capability.originEpoch == *context.userIntentEpoch;
    });
}

TerminalReplanRetryBindingDecision TerminalReplanCapabilities::bindTerminalReplanRetry(
    const QJsonObject& args, const ToolExecutionContext& context, const QString& requestFingerprint, Nanoseconds now) {
    prune(now);
    const std::optional<QString> token = IntentAuthority::stringArgument(args, QStringLiteral("replan_token"));
    const std::optional<QString> operation =
        IntentAuthority::stringArgument(args, QStringLiteral("compatible_operation"));
    const std::optional<QString> reference = IntentAuthority::stringArgument(args, QStringLiteral("terminal"));
    if (!token || !operation || !reference ||
        (*operation != QLatin1StringView("send") && *operation != QLatin1StringView("append")))
        return TerminalReplanReject{kRetryMissing};
    const auto stored = m_capabilities.constFind(*token);
    if (stored == m_capabilities.cend()) return TerminalReplanReject{kRetryMissing};
    const TerminalReplanCapability capability = *stored;
    const ToolName operationTool =
        *operation == QLatin1StringView("send") ? ToolName::sendPrompt : ToolName::appendTerminalPrompt;
    // Any value counts: the stored words and submit mode are the only ones a retry may use.
    const bool carriesPayload = args.contains(QStringLiteral("text")) || args.contains(QStringLiteral("submit"));

    const std::optional<TerminalIdentity> session = m_resolve(*reference, true);
    if (!session) return TerminalReplanReject{kRetryUnresolved};

    const auto inRetryWindow = [&] {
        if (!context.userIntentEpoch) return false;
        const quint64 epoch = *context.userIntentEpoch;
        return epoch == nextEpoch(capability.originEpoch) ||
               (epoch > capability.originEpoch &&
                TerminalPromptInputPolicy::isTransportRetryControl(context.userIntent));
    };
    // An append adds to the draft it was refused against; a different draft would get the words
    // in the wrong place.
    const auto draftUnchanged = [&] {
        if (toolName(capability.compatibleToolName) != ToolName::appendTerminalPrompt) return true;
        return m_idleVerifiedDraft && capability.expectedDraftIdentity &&
               m_idleVerifiedDraft(capability.terminalID) == capability.expectedDraftIdentity;
    };
    const bool matches =
        context.authorityIsFinal && !carriesPayload && toolName(capability.compatibleToolName) == operationTool &&
        session->id == capability.terminalID && context.conversationID == capability.conversationID &&
        context.sessionGeneration == capability.sessionGeneration && inRetryWindow() && now <= capability.expiresAt &&
        context.callID && !capability.isConsumed() &&
        (!context.containsUntrustedContent || IntentAuthority::retryIsSpokenUnderTaint(context.userIntent)) &&
        !isBlank(capability.originalPayload) && draftUnchanged();
    if (!matches) return TerminalReplanReject{kRetryMismatch};
    if (session->agent != capability.terminalAgent || session->directory != capability.terminalDirectory ||
        session->title != capability.terminalTitle) {
        return TerminalReplanReject{kRetryIdentityChanged};
    }

    const std::optional<TerminalReplanReservation> reservation = reservationFor(
        m_reservations, capability.token, *context.callID, kRetryPurpose, *reference, requestFingerprint);
    if (!reservation) return TerminalReplanReject{kRetryReserved};

    ToolExecutionContext rebound = context;
    rebound.userIntent = capability.originalPayload;
    rebound.prohibitsImplicitTerminalRetry = false;
    rebound.authorizedTerminalReplanRetry = true;
    rebound.terminalReplanReservationToken = capability.token;
    return TerminalReplanRetryExecute{
        TerminalReplanBoundCall{
            capability.compatibleToolName,
            QJsonObject{{QStringLiteral("terminal"), TerminalTargetBinder::idText(capability.terminalID)},
                        {QStringLiteral("text"), capability.originalPayload},
                        {QStringLiteral("submit"), capability.submit}}},
        std::move(rebound), *reservation};
}

TerminalReplanSupersessionBindingDecision TerminalReplanCapabilities::bindTerminalReplanSupersession(
    const QString& toolName, const QJsonObject& args, const ToolExecutionContext& context,
    const QString& requestFingerprint, Nanoseconds now) {
    if (const std::optional<ToolName> tool = qm::toolName(toolName))
        return bindTerminalReplanSupersession(*tool, args, context, requestFingerprint, now);
    prune(now);
    return TerminalReplanReject{kSupersessionRefused};
}

TerminalReplanSupersessionBindingDecision TerminalReplanCapabilities::bindTerminalReplanSupersession(
    ToolName tool, const QJsonObject& args, const ToolExecutionContext& context, const QString& requestFingerprint,
    Nanoseconds now) {
    prune(now);
    const TerminalReplanReject refused{kSupersessionRefused};
    const std::optional<QString> token =
        IntentAuthority::stringArgument(args, QStringLiteral("supersedes_replan_token"));
    const std::optional<QString> reference = IntentAuthority::stringArgument(args, QStringLiteral("terminal"));
    if (!TerminalDeliveryReconciliation::isPromptTool(tool) || !token || !reference) return refused;
    const auto stored = m_capabilities.constFind(*token);
    if (stored == m_capabilities.cend()) return refused;
    const TerminalReplanCapability capability = *stored;

    const auto decision = IntentAuthority::terminalReplanSupersessionTargetDecision(*reference, context.userIntent);
    if (!decision) return refused;
    const bool storedTarget = *decision == IntentAuthority::TerminalReplanSupersessionTargetBinding::storedTarget;
    const QString storedReference = TerminalTargetBinder::idText(capability.terminalID);
    const std::optional<TerminalIdentity> session = m_resolve(storedTarget ? storedReference : *reference, true);
    if (!session) return refused;
    if (storedTarget) {
        const TerminalIdentity frozen{capability.terminalID, capability.terminalAgent, capability.terminalDirectory,
                                      capability.terminalTitle};
        if (*session != frozen) return refused;
    } else if (!isCodingAgent(session->agent)) {
        // A shell would run the user's whole new sentence as a command.
        return refused;
    }

    if (!context.authorityIsFinal || capability.token != *token ||
        context.conversationID != capability.conversationID ||
        context.sessionGeneration != capability.sessionGeneration || !context.userIntentEpoch ||
        *context.userIntentEpoch <= capability.originEpoch || now > capability.expiresAt || !context.callID ||
        capability.isConsumed()) {
        return refused;
    }
    if (IntentAuthority::stringArgument(args, QStringLiteral("supersession_mode")) != QStringLiteral("fresh_request"))
        return refused;
    const std::optional<QString> newText = deliverableWords(context.userIntent);
    const std::optional<QString> original =
        TerminalPromptInputPolicy::normalizedForDelivery(capability.originalPayload);
    if (!newText || !original || *original == *newText) return refused;

    const std::optional<TerminalReplanReservation> reservation = reservationFor(
        m_reservations, capability.token, *context.callID, kSupersedePurpose, *reference, requestFingerprint);
    if (!reservation) return TerminalReplanReject{kSupersessionReserved};

    QJsonObject rebound = GateBindingsJson::withoutBoundKeys(args);
    rebound.remove(QStringLiteral("supersedes_replan_token"));
    rebound.remove(QStringLiteral("supersession_mode"));
    if (storedTarget) rebound.insert(QStringLiteral("terminal"), storedReference);
    rebound.insert(QStringLiteral("text"), *newText);
    ToolExecutionContext reboundContext = context;
    reboundContext.authorizedTerminalReplanSupersession = true;
    reboundContext.authorizedTerminalReplanSupersessionPayload = *newText;
    reboundContext.terminalReplanSupersessionUsesStoredTarget = storedTarget;
    reboundContext.terminalReplanReservationToken = capability.token;
    return TerminalReplanSupersessionExecute{std::move(rebound), std::move(reboundContext), *reservation};
}

bool TerminalReplanCapabilities::commitTerminalReplanReservation(const TerminalReplanReservation& reservation,
                                                                 Nanoseconds now) {
    // An expired capability takes no commit, even before anything else pruned it.
    prune(now);
    const auto stored = m_capabilities.find(reservation.token);
    if (stored == m_capabilities.end()) return false;
    TerminalReplanCapability capability = *stored;
    if (!m_reservations.commit(reservation, capability)) return false;
    *stored = capability;
    if (reservation.purpose != kRetryPurpose) return true;

    const std::optional<quint64> consumedEpoch = nextEpoch(capability.originEpoch);
    if (!consumedEpoch) return true;
    m_tombstones.removeIf([&](const ConsumedTerminalRetryTombstone& tombstone) {
        return tombstone.conversationID == capability.conversationID &&
               tombstone.sessionGeneration == capability.sessionGeneration &&
               tombstone.consumedEpoch == *consumedEpoch && tombstone.terminalID == capability.terminalID;
    });
    m_tombstones.append(ConsumedTerminalRetryTombstone{capability.conversationID, capability.sessionGeneration,
                                                       *consumedEpoch, capability.terminalID,
                                                       saturatingAdd(now, tombstoneLifetime)});
    if (m_tombstones.size() > tombstoneCapacity) {
        std::stable_sort(m_tombstones.begin(), m_tombstones.end(),
                         [](const ConsumedTerminalRetryTombstone& a, const ConsumedTerminalRetryTombstone& b) {
                             return a.expiresAt < b.expiresAt;
                         });
        m_tombstones.remove(0, m_tombstones.size() - tombstoneCapacity);
    }
    return true;
}

std::optional<TerminalReplanCapability> TerminalReplanCapabilities::adoptLatestCapability(const QString& conversationID,
                                                                                          int sessionGeneration,
                                                                                          const QString& terminalID,
                                                                                          Nanoseconds now) {
    prune(now);
    std::optional<TerminalReplanCapability> latest;
    for (const TerminalReplanCapability& capability : std::as_const(m_capabilities)) {
        if (capability.isConsumed() || !belongsTo(capability, conversationID, sessionGeneration) ||
            TerminalTargetBinder::idText(capability.terminalID) != terminalID) {
            continue;
        }
        if (!latest || createdBefore(*latest, capability)) latest = capability;
    }
    if (latest) {
        const QString adopted = latest->token;
        removeCapabilities([&](const TerminalReplanCapability& capability) { return capability.token == adopted; });
    }
    return latest;
}

void TerminalReplanCapabilities::clear() {
    m_capabilities.clear();
    m_tombstones.clear();
    m_reservations.clear();
}

}  // namespace qm
