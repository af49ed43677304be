#include "Orchestrator/Authority/TerminalDeliveryReconciliation.h"

#include <algorithm>
#include <cmath>

#include <QJsonValue>
#include <QVariant>

#include "Core/Ledger/ActionLedger.h"
#include "Foundation/Json/StoredJson.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Terminal/Sessions/Delivery/TerminalPromptInputPolicy.h"

namespace qm {

bool TerminalReplanReservationLedger::commit(const TerminalReplanReservation& reservation,
                                             TerminalReplanCapability& capability) {
    const auto held = m_reservations.constFind(reservation.token);
    if (held == m_reservations.cend() || held->id != reservation.id) return false;
    if (capability.token != reservation.token) return false;
    // A consumed capability takes a further commit only as a repetition of the same request.
    if (capability.consumedCallID &&
        (capability.consumedCallID != reservation.callID || capability.consumedPurpose != reservation.purpose ||
         capability.consumedReference != reservation.reference ||
         capability.consumedRequestFingerprint != reservation.requestFingerprint)) {
        return false;
    }
    capability.consumedCallID = reservation.callID;
    capability.consumedPurpose = reservation.purpose;
    capability.consumedReference = reservation.reference;
    capability.consumedRequestFingerprint = reservation.requestFingerprint;
    m_reservations.erase(held);
    return true;
}

void TerminalReplanReservationLedger::rollback(const TerminalReplanReservation& reservation) {
    const auto held = m_reservations.constFind(reservation.token);
    if (held != m_reservations.cend() && held->id == reservation.id) m_reservations.erase(held);
}

void TerminalReplanReservationLedger::retain(const QSet<QString>& tokens) {
    m_reservations.removeIf([&](const auto& entry) { return !tokens.contains(entry.key()); });
}

void TerminalReplanReservationLedger::reserve(const TerminalReplanReservation& reservation) {
    m_reservations.insert(reservation.token, reservation);
}

namespace TerminalDeliveryReconciliation {
namespace {

const QString kMismatchCode = QStringLiteral("terminal_delivery_state_mismatch");
const QString kNeedsReplan = QStringLiteral("needs_replan");

const QString kGeneralMismatchMessage = QStringLiteral(
    "The proposed terminal operation does not match the currently verified composer state. Nothing was written. "
    "Reconsider the user's original request using the observed state; do not silently convert the operation.");
const QString kEmptyMismatchMessage = QStringLiteral(
    "That terminal's composer is EMPTY \u2014 there is no existing draft to append to (the terminal resolved fine; "
    "this is not a targeting problem). If the user wants this text placed there, send it as a NEW prompt "
    "(send_prompt), not append. Nothing was written.");

// The nine entries of every rejection result, then the four the replan binder may add.
const QStringList kRejectionKeys{"error",
                                 "status",
                                 "verified",
                                 "effect_committed",
                                 "failure_code",
                                 "retryable",
                                 "replan_allowed",
                                 "requested_operation",
                                 "observed_composer_state"};
const QStringList kReplanKeys{"replan_token", "compatible_operation", "expires_in_seconds", "next_step"};

QString requestedOperationLabel(ToolName name) {
    if (name == ToolName::sendPrompt) return QStringLiteral("new_prompt");
    if (name == ToolName::appendTerminalPrompt) return QStringLiteral("append_to_draft");
    return QStringLiteral("submit_existing_draft");
}

bool hasVisibleText(const QJsonValue& value) {
    if (!value.isString()) return false;
    const QString text = value.toString();
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return !c.isSpace(); });
}

bool isBool(const QJsonObject& object, const QString& key, bool expected) {
    const QJsonValue value = object.value(key);
    return value.isBool() && value.toBool() == expected;
}

bool isString(const QJsonObject& object, const QString& key, const QString& expected) {
    const QJsonValue value = object.value(key);
    return value.isString() && value.toString() == expected;
}

// A whole number that JSON carries; a fraction or a Boolean is no Int.
std::optional<qint64> integerValue(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong) return variant.toLongLong();
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number || number < -0x1p63 || number >= 0x1p63)
        return std::nullopt;
    return static_cast<qint64>(number);
}

bool replanEntriesAreCoherent(const QJsonObject& result) {
    const QJsonValue token = result.value(QStringLiteral("replan_token"));
    const bool anyDetail = result.contains(QStringLiteral("compatible_operation")) ||
                           result.contains(QStringLiteral("expires_in_seconds")) ||
                           result.contains(QStringLiteral("next_step"));
    if (!anyDetail && !token.isString()) return true;
    const QJsonValue operation = result.value(QStringLiteral("compatible_operation"));
    const std::optional<qint64> expiresIn = integerValue(result.value(QStringLiteral("expires_in_seconds")));
    return StoredJson::uuid(token).has_value() &&
           (operation == QJsonValue(QStringLiteral("send")) || operation == QJsonValue(QStringLiteral("append"))) &&
           expiresIn && *expiresIn >= 1 && result.value(QStringLiteral("next_step")).isString();
}

bool hasExactlyRejectionShape(const QJsonObject& result) {
    for (const QString& key : kRejectionKeys) {
        if (!result.contains(key)) return false;
    }
    for (auto entry = result.constBegin(); entry != result.constEnd(); ++entry) {
        if (!kRejectionKeys.contains(entry.key()) && !kReplanKeys.contains(entry.key())) return false;
    }
    return true;
}

const QString kUserDraftMessage = QStringLiteral(
    "That terminal's composer holds text the user typed and has not sent, and their words did not ask to send it, so "
    "nothing was written or sent. Ask the user whether to add this to their draft and send it, or to wait until they "
    "have sent or cleared it.");

// Words that name the composer's draft, as `normalizedWords` splits them. Tight on purpose: a
// draft pull request or a composer component is work to hand on, not the text in the box.
const QList<QStringList> kDraftPhrases{
    {"my", "draft"},
    {"existing", "draft"},
    {"current", "draft"},
    {"to", "the", "draft"},
    {"to", "this", "draft"},
    {"to", "that", "draft"},
    {"what", "i", "was", "typing"},
    {"what", "i", "m", "typing"},
    {"what", "i", "am", "typing"},
    {"what", "i", "typed"},
    {"what", "i", "ve", "typed"},
    {"what", "i", "have", "typed"},
    {"what", "i", "had", "typed"},
    {"what", "i", "was", "writing"},
    {"what", "i", "m", "writing"},
    {"what", "i", "am", "writing"},
    {"what", "i", "wrote"},
    {"what", "i", "ve", "written"},
    {"what", "i", "have", "written"},
    {"what", "s", "already", "there"},
    {"what", "is", "already", "there"},
};

// A draft named after one of these is being set aside, not sent: "leave my draft", "don't
// touch what I typed", "clear the draft".
bool setsTheDraftAside(const QString& word) {
    return IntentAuthority::isOneOf(
        word, {"not", "never", "without", "leave", "keep", "ignore", "except", "besides", "clear", "delete", "remove",
               "erase", "discard", "drop", "replace", "overwrite", "skip"});
}

bool isLeftAlone(const QString& word) { return IntentAuthority::isOneOf(word, {"alone", "intact", "untouched"}); }

enum class DeliveryRetry : bool { refused, allowed };
enum class DeliveryReplan : bool { refused, allowed };

TerminalDeliveryReconciliationFailure failure(const QString& code, const QString& message, DeliveryRetry retry,
                                              DeliveryReplan replan, ToolName name, TerminalComposerState state) {
    return {code,
            message,
            retry == DeliveryRetry::allowed,
            replan == DeliveryReplan::allowed,
            requestedOperationLabel(name),
            rawValue(state)};
}

}  // namespace

bool isDeliveryTool(ToolName name) { return toolRow(name).has(ToolTrait::terminalComposerWrite); }

bool isDeliveryTool(const QString& name) {
    const std::optional<ToolName> tool = toolName(name);
    return tool && isDeliveryTool(*tool);
}

bool isPromptTool(ToolName name) { return toolRow(name).has(ToolTrait::terminalPrompt); }

bool isPromptTool(const QString& name) {
    const std::optional<ToolName> tool = toolName(name);
    return tool && isPromptTool(*tool);
}

std::optional<ToolName> stateCorrectingTerminalOperation(ToolName requestedTool, const QString& observedComposerState) {
    if (requestedTool == ToolName::sendPrompt && observedComposerState == rawValue(TerminalComposerState::draft))
        return ToolName::appendTerminalPrompt;
    if (requestedTool == ToolName::appendTerminalPrompt &&
        observedComposerState == rawValue(TerminalComposerState::empty))
        return ToolName::sendPrompt;
    return std::nullopt;
}

std::optional<QString> stateCorrectingTerminalOperation(const QString& requestedToolName,
                                                        const QString& observedComposerState) {
    const std::optional<ToolName> tool = toolName(requestedToolName);
    if (!tool) return std::nullopt;
    return stateCorrectingTerminalOperation(*tool, observedComposerState).transform([](ToolName corrected) {
        return wireName(corrected);
    });
}

TerminalDeliveryReconciliationDecision reconcileTerminalDeliveryProposal(const QString& name, const QJsonObject& args,
                                                                         TerminalComposerState composerState,
                                                                         bool normalizeTrustedStructure,
                                                                         bool liveCodingAgent) {
    const std::optional<ToolName> tool = toolName(name);
    if (!tool) return TerminalDeliveryProceed{name, args};
    return reconcileTerminalDeliveryProposal(*tool, args, composerState, normalizeTrustedStructure, liveCodingAgent);
}

TerminalDeliveryReconciliationDecision reconcileTerminalDeliveryProposal(ToolName tool, const QJsonObject& args,
                                                                         TerminalComposerState composerState,
                                                                         bool normalizeTrustedStructure,
                                                                         bool liveCodingAgent) {
    const QString& name = wireName(tool);
    if (!isDeliveryTool(tool)) return TerminalDeliveryProceed{name, args};

    if (tool == ToolName::submitTerminalPrompt) {
        if (args.contains(QStringLiteral("text")) || args.contains(QStringLiteral("submit"))) {
            return failure(QStringLiteral("terminal_delivery_plan_invalid"),
                           QStringLiteral("Submitting an existing draft cannot include added text or another submit "
                                          "mode. Nothing was written."),
                           DeliveryRetry::refused, DeliveryReplan::refused, tool, composerState);
        }
    } else if (!hasVisibleText(args.value(QStringLiteral("text"))) || !args.value(QStringLiteral("submit")).isBool()) {
        return failure(QStringLiteral("terminal_delivery_plan_incomplete"),
                       QStringLiteral("The proposed terminal operation must include both its text payload and an "
                                      "explicit submit Boolean. Nothing was written."),
                       DeliveryRetry::refused, DeliveryReplan::refused, tool, composerState);
    }

    const QString observed = rawValue(composerState);
    const std::optional<ToolName> corrected = stateCorrectingTerminalOperation(tool, observed);
    if (liveCodingAgent) return TerminalDeliveryProceed{corrected ? wireName(*corrected) : name, args};

    switch (composerState) {
    case TerminalComposerState::busyOrUnverified:
        if (normalizeTrustedStructure && tool == ToolName::sendPrompt) return TerminalDeliveryProceed{name, args};
        return failure(QStringLiteral("terminal_composer_transient"),
                       QStringLiteral("The selected terminal's composer is busy or cannot be verified right now. "
                                      "Nothing was written. Reconsider the original request after the composer state "
                                      "changes."),
                       DeliveryRetry::allowed, DeliveryReplan::refused, tool, composerState);
    case TerminalComposerState::empty:
    case TerminalComposerState::draft: break;
    }

    if (normalizeTrustedStructure && corrected) return TerminalDeliveryProceed{wireName(*corrected), args};
    const bool send = tool == ToolName::sendPrompt;
    const bool compatible = composerState == TerminalComposerState::empty ? send : !send;
    if (compatible) return TerminalDeliveryProceed{name, args};
    const bool appendOntoEmpty =
        tool == ToolName::appendTerminalPrompt && composerState == TerminalComposerState::empty;
    return failure(kMismatchCode, appendOntoEmpty ? kEmptyMismatchMessage : kGeneralMismatchMessage,
                   DeliveryRetry::refused, DeliveryReplan::allowed, tool, composerState);
}

bool wordsAskForTheComposerDraft(const QString& words) {
    const QStringList said = IntentAuthority::normalizedWords(words);
    constexpr qsizetype kLookBehind = 4;
    constexpr qsizetype kLookAhead = 2;
    for (const QStringList& phrase : kDraftPhrases) {
        for (qsizetype at = 0; at + phrase.size() <= said.size(); ++at) {
            if (said.mid(at, phrase.size()) != phrase) continue;
            const QStringList before = said.mid(std::max<qsizetype>(0, at - kLookBehind), std::min(at, kLookBehind));
            const QStringList after = said.mid(at + phrase.size(), kLookAhead);
            const bool setAside = std::any_of(before.cbegin(), before.cend(), setsTheDraftAside) ||
                                  std::any_of(after.cbegin(), after.cend(), isLeftAlone);
            if (!setAside) return true;
        }
    }
    return false;
}

std::optional<TerminalDeliveryReconciliationFailure> unsentUserDraftFailure(const QString& name,
                                                                            const QJsonObject& args,
                                                                            TerminalComposerState composerState,
                                                                            bool draftIsTheUsers,
                                                                            bool userAskedForTheDraft) {
    const std::optional<ToolName> tool = toolName(name);
    if (!tool) return std::nullopt;
    return unsentUserDraftFailure(*tool, args, composerState, draftIsTheUsers, userAskedForTheDraft);
}

std::optional<TerminalDeliveryReconciliationFailure> unsentUserDraftFailure(ToolName tool, const QJsonObject& args,
                                                                            TerminalComposerState composerState,
                                                                            bool draftIsTheUsers,
                                                                            bool userAskedForTheDraft) {
    if (!isPromptTool(tool) || composerState != TerminalComposerState::draft || !draftIsTheUsers ||
        userAskedForTheDraft || !isBool(args, QStringLiteral("submit"), true)) {
        return std::nullopt;
    }
    if (tool == ToolName::sendPrompt)
        return failure(kMismatchCode, kGeneralMismatchMessage, DeliveryRetry::refused, DeliveryReplan::allowed, tool,
                       composerState);
    return failure(QStringLiteral("terminal_composer_holds_user_draft"), kUserDraftMessage, DeliveryRetry::refused,
                   DeliveryReplan::refused, tool, composerState);
}

QJsonObject terminalDeliveryRejectionResult(const TerminalDeliveryReconciliationFailure& failure) {
    QJsonObject result{
        {"error", failure.message},
        {"status", kNeedsReplan},
        {"verified", true},
        {"effect_committed", false},
        {"failure_code", failure.code},
        {"retryable", failure.retryable},
        {"replan_allowed", failure.replanAllowed},
        {"requested_operation", failure.requestedOperation},
        {"observed_composer_state", failure.observedComposerState},
    };
    if (failure.code == kMismatchCode && failure.replanAllowed && !failure.retryable)
        result.insert(structuralReplanReceiptKey, structuralReplanReceiptValue);
    return result;
}

bool consumeLocalTerminalStructuralReplanReceipt(const QString& name, QJsonObject& result) {
    const QJsonValue receipt = result.take(structuralReplanReceiptKey);
    if (!isDeliveryTool(name)) return false;
    if (!receipt.isString() || receipt.toString() != structuralReplanReceiptValue) return false;
    if (!replanEntriesAreCoherent(result)) return false;
    if (!hasExactlyRejectionShape(result)) return false;
    if (!isString(result, QStringLiteral("error"), kGeneralMismatchMessage) ||
        !isString(result, QStringLiteral("status"), kNeedsReplan) ||
        !isBool(result, QStringLiteral("verified"), true) ||
        !isBool(result, QStringLiteral("effect_committed"), false) ||
        !isString(result, QStringLiteral("failure_code"), kMismatchCode) ||
        !isBool(result, QStringLiteral("retryable"), false) ||
        !isBool(result, QStringLiteral("replan_allowed"), true)) {
        return false;
    }
    const QJsonValue operation = result.value(QStringLiteral("requested_operation"));
    const QJsonValue state = result.value(QStringLiteral("observed_composer_state"));
    return (operation == QJsonValue(QStringLiteral("new_prompt")) ||
            operation == QJsonValue(QStringLiteral("append_to_draft")) ||
            operation == QJsonValue(QStringLiteral("submit_existing_draft"))) &&
           (state == QJsonValue(rawValue(TerminalComposerState::empty)) ||
            state == QJsonValue(rawValue(TerminalComposerState::draft)));
}

std::optional<QJsonObject> canonicalTerminalDeliveryRequestArguments(ToolName tool, const QJsonObject& args) {
    if (!isDeliveryTool(tool)) return std::nullopt;
    const QJsonValue text = args.value(QStringLiteral("text"));
    if (tool == ToolName::submitTerminalPrompt || !text.isString()) return args;
    const std::optional<QString> normalized = TerminalPromptInputPolicy::normalizedForDelivery(text.toString());
    if (!normalized) return std::nullopt;
    QJsonObject canonical = args;
    canonical.insert(QStringLiteral("text"), *normalized);
    return canonical;
}

std::optional<QJsonObject> canonicalTerminalDeliveryRequestArguments(const QString& name, const QJsonObject& args) {
    const std::optional<ToolName> tool = toolName(name);
    if (!tool) return std::nullopt;
    return canonicalTerminalDeliveryRequestArguments(*tool, args);
}

std::optional<TerminalDeliveryLedgerRequestIdentity> terminalDeliveryLedgerRequestIdentity(ToolName tool,
                                                                                           const QJsonObject& args) {
    if (tool == ToolName::retryTerminalDelivery) {
        const QJsonValue operation = args.value(QStringLiteral("compatible_operation"));
        if (operation == QJsonValue(QStringLiteral("send")))
            return TerminalDeliveryLedgerRequestIdentity{ToolName::sendPrompt, args};
        if (operation == QJsonValue(QStringLiteral("append")))
            return TerminalDeliveryLedgerRequestIdentity{ToolName::appendTerminalPrompt, args};
        return std::nullopt;
    }
    return canonicalTerminalDeliveryRequestArguments(tool, args).transform([&](QJsonObject canonical) {
        return TerminalDeliveryLedgerRequestIdentity{tool, std::move(canonical)};
    });
}

std::optional<TerminalDeliveryLedgerRequestIdentity> terminalDeliveryLedgerRequestIdentity(const QString& name,
                                                                                           const QJsonObject& args) {
    const std::optional<ToolName> tool = toolName(name);
    if (!tool) return std::nullopt;
    return terminalDeliveryLedgerRequestIdentity(*tool, args);
}

std::optional<QString> terminalDeliveryLedgerRequestFingerprint(const TerminalDeliveryLedgerRequestIdentity& identity) {
    const std::expected<QString, ActionLedgerError> hash = ActionLedger::canonicalArgumentsHash(QJsonObject{
        {"execution_tool", wireName(identity.executionTool)},
        {"request_arguments", identity.requestArguments},
    });
    if (!hash) return std::nullopt;
    return *hash;
}

}  // namespace TerminalDeliveryReconciliation

}  // namespace qm
