#pragma once

#include <optional>
#include <variant>

#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include "Core/Tools/ToolCallKeys.h"
#include "Core/Tools/ToolName.h"
#include "Foundation/Runtime/Clock.h"
#include "Terminal/Sessions/Reading/TerminalComposerState.h"

namespace qm {

// What identifies a terminal delivery in the action ledger: the delivery tool that will
// run and the arguments that name the request. A retry and the delivery it repeats share
// the tool.
struct TerminalDeliveryLedgerRequestIdentity {
    ToolName executionTool;
    QJsonObject requestArguments;

    bool operator==(const TerminalDeliveryLedgerRequestIdentity&) const = default;
};

// A claim on a replan capability, made by one tool call for a retry ("retry") or a
// superseding request ("supersede"). `id` is new for every reservation.
struct TerminalReplanReservation {
    QUuid id;
    QString token;
    QString callID;
    QString purpose;
    QString reference;
    QString requestFingerprint;

    bool operator==(const TerminalReplanReservation&) const = default;
};

// A one-use, short-lived permission to resend a refused terminal delivery unchanged or
// to replace it with a new request: it freezes the exact terminal, the user's words as
// they will be typed, the submit mode and the corrected operation. Times are the clock's
// monotonic uptime. The consumed fields stay absent until a reservation commits.
struct TerminalReplanCapability {
    QString token;
    QString conversationID;
    int sessionGeneration = 0;
    quint64 originEpoch = 0;
    Nanoseconds createdAt{};
    Nanoseconds expiresAt{};
    QUuid terminalID;
    QString terminalAgent;
    QString terminalDirectory;
    QString terminalTitle;
    QString originalPayload;
    bool submit = false;
    // The wire name of the send or the append.
    QString compatibleToolName;
    // For an append: the draft verified in the input box when issued.
    std::optional<QString> expectedDraftIdentity;
    std::optional<QString> consumedCallID;
    std::optional<QString> consumedPurpose;
    std::optional<QString> consumedReference;
    std::optional<QString> consumedRequestFingerprint;

    bool isConsumed() const { return consumedCallID.has_value(); }
    bool operator==(const TerminalReplanCapability&) const = default;
};

// The reservations that currently hold replan capabilities, at most one per token. A
// plain value owned by the orchestrator; main thread only, so a reservation is tested
// and removed in one step.
class TerminalReplanReservationLedger {
public:
    // Marks the capability consumed by this reservation and drops the entry. False, and
    // nothing changed, when the ledger no longer holds this very reservation (same id),
    // the capability is another one, or it was consumed by a different request.
    bool commit(const TerminalReplanReservation& reservation, TerminalReplanCapability& capability);
    // Drops the entry only while it is still this reservation (same id).
    void rollback(const TerminalReplanReservation& reservation);
    // Keeps only the entries of these tokens.
    void retain(const QSet<QString>& tokens);
    // Stores the reservation under its token, replacing whatever held it.
    void reserve(const TerminalReplanReservation& reservation);
    const QHash<QString, TerminalReplanReservation>& reservations() const { return m_reservations; }
    void clear() { m_reservations.clear(); }

private:
    QHash<QString, TerminalReplanReservation> m_reservations;
};

// Why a delivery proposal was refused; every message says nothing was written.
struct TerminalDeliveryReconciliationFailure {
    QString code;
    QString message;
    bool retryable = false;
    bool replanAllowed = false;
    QString requestedOperation;
    QString observedComposerState;

    bool operator==(const TerminalDeliveryReconciliationFailure&) const = default;
};

// Run this tool with these arguments.
struct TerminalDeliveryProceed {
    QString name;
    QJsonObject args;

    bool operator==(const TerminalDeliveryProceed&) const = default;
};

using TerminalDeliveryReconciliationDecision =
    std::variant<TerminalDeliveryProceed, TerminalDeliveryReconciliationFailure>;

// How a proposed delivery into a terminal's composer (a send, an append or a submit of
// the draft) is held against the composer's
// verified state before anything is written, the refusal the model re-plans from, and
// the identity a delivery has in the action ledger. Pure; any thread.
namespace TerminalDeliveryReconciliation {

// A send, an append or a submit: a prompt into a terminal card's composer.
bool isDeliveryTool(ToolName name);
// A send or an append: a delivery that carries prompt text.
bool isPromptTool(ToolName name);
// A name that is no tool is neither.
bool isDeliveryTool(const QString& name);
bool isPromptTool(const QString& name);

// The local receipt a state-mismatch rejection carries until the dispatcher strips it.
inline const QString& structuralReplanReceiptKey = GateKeys::kStructuralReplanReceipt;
inline const QString structuralReplanReceiptValue = QStringLiteral("quillmere-terminal-state-replan-v1");

// The delivery tool that suits the observed state ("empty", "draft", ...) instead of the
// requested one; none when the pair needs no correction.
std::optional<ToolName> stateCorrectingTerminalOperation(ToolName requestedTool, const QString& observedComposerState);
// The same by wire name; none for a name that is no tool.
std::optional<QString> stateCorrectingTerminalOperation(const QString& requestedToolName,
                                                        const QString& observedComposerState);

// Proceed (the call itself, or with its operation corrected) or a refusal. A tool other
// than the three delivery tools always proceeds unchanged. `liveCodingAgent` is true for
// a card whose agent is not the plain shell; `normalizeTrustedStructure` lets a trusted
// plan's operation be corrected to the observed state. A name as text that is no tool
// proceeds unchanged.
TerminalDeliveryReconciliationDecision reconcileTerminalDeliveryProposal(ToolName tool, const QJsonObject& args,
                                                                         TerminalComposerState composerState,
                                                                         bool normalizeTrustedStructure,
                                                                         bool liveCodingAgent);
TerminalDeliveryReconciliationDecision reconcileTerminalDeliveryProposal(const QString& name, const QJsonObject& args,
                                                                         TerminalComposerState composerState,
                                                                         bool normalizeTrustedStructure,
                                                                         bool liveCodingAgent);

// Whether the words ask for the draft that stands in the composer ("add this to what I was
// typing", "finish my draft"), not set aside ("leave my draft alone"): only then may a prompt go
// out together with a draft the user typed.
bool wordsAskForTheComposerDraft(const QString& words);

// A send or append with Return onto a draft the user typed and has not sent, when they did not
// ask for that draft: the refusal; none for every other call. A send is refused as the mismatch
// it is, whose offer appends to the same draft once the user agrees; an append matches the
// state and gets its own refusal. Without Return the draft is only added to, never sent.
std::optional<TerminalDeliveryReconciliationFailure> unsentUserDraftFailure(ToolName tool, const QJsonObject& args,
                                                                            TerminalComposerState composerState,
                                                                            bool draftIsTheUsers,
                                                                            bool userAskedForTheDraft);
std::optional<TerminalDeliveryReconciliationFailure> unsentUserDraftFailure(const QString& name,
                                                                            const QJsonObject& args,
                                                                            TerminalComposerState composerState,
                                                                            bool draftIsTheUsers,
                                                                            bool userAskedForTheDraft);

// The nine-entry tool result of a refusal, with the local receipt for a mismatch the
// model may re-plan from.
QJsonObject terminalDeliveryRejectionResult(const TerminalDeliveryReconciliationFailure& failure);

// Removes the local receipt from `result` in every case; true only when it was a
// delivery's well-formed general-mismatch rejection (possibly with the binder's four
// replan entries).
bool consumeLocalTerminalStructuralReplanReceipt(const QString& name, QJsonObject& result);

// The arguments with a send or append text in the one-line form it is delivered in; none
// for another tool or a text the delivery refuses.
std::optional<QJsonObject> canonicalTerminalDeliveryRequestArguments(ToolName tool, const QJsonObject& args);
std::optional<QJsonObject> canonicalTerminalDeliveryRequestArguments(const QString& name, const QJsonObject& args);

// None when the call is no terminal delivery, a retry names no delivery operation, or the
// text cannot be delivered.
std::optional<TerminalDeliveryLedgerRequestIdentity> terminalDeliveryLedgerRequestIdentity(ToolName tool,
                                                                                           const QJsonObject& args);
std::optional<TerminalDeliveryLedgerRequestIdentity> terminalDeliveryLedgerRequestIdentity(const QString& name,
                                                                                           const QJsonObject& args);

// The ledger's argument hash of the identity; none when it cannot be computed.
std::optional<QString> terminalDeliveryLedgerRequestFingerprint(const TerminalDeliveryLedgerRequestIdentity& identity);

}  // namespace TerminalDeliveryReconciliation

}  // namespace qm
