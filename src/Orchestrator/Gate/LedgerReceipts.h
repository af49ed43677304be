#pragma once

#include <optional>

#include <QJsonObject>
#include <QString>

#include "Core/Ledger/ActionLedgerEntry.h"
#include "Core/Ledger/ActionLedgerError.h"
#include "Core/Ledger/ActionLedgerState.h"
#include "Orchestrator/Gate/DeliveryRecipient.h"

namespace qm {

class ActionLedger;
class VoiceConfirmationQueue;
struct ActionLedgerDuplicate;

// What the gate writes to the action ledger after a call and answers for a call the
// ledger already holds. A receipt never carries the result's own text: only fixed
// sentences and values from closed lists reach the ledger file. Main thread.
namespace LedgerReceipts {

// The state a finished call's entry moves to. "cancelled" and "denied" reported by a
// handler become uncertain: those states belong to cancels and refusals before the effect.
ActionLedgerState ledgerTerminalState(const QJsonObject& result);

// The result kept in the ledger in place of the handler's own; with the recipient of a
// prompt written to a terminal, when there was one.
QJsonObject privacySafeLedgerReceipt(const QString& toolName, ActionLedgerState terminalState,
                                     const QJsonObject& result,
                                     const std::optional<DeliveryRecipient>& recipient = std::nullopt);

// Moves a finished call's entry to the state its result calls for (a success through
// verifying) with its receipt; the error of the move that failed, if one did.
std::optional<ActionLedgerError> recordOutcome(ActionLedger& ledger, const ActionLedgerKey& key,
                                               const QString& toolName, const QJsonObject& result,
                                               const std::optional<DeliveryRecipient>& recipient = std::nullopt);
// The answer when the ledger could not record the call before its effect: nothing ran.
QJsonObject ledgerFailureBeforeExecution(const ActionLedgerError& error);

// Records a call withdrawn before its handler ran. The ledger may be null (it could not
// be opened): then just the cancelled result. A cancel that fails, or that finds the
// entry already committed or finished, gives "uncertain": the model must not be told
// that nothing happened when that is not what the ledger holds.
QJsonObject cancelBeforeCommit(ActionLedger* ledger, const std::optional<ActionLedgerKey>& key);

// The answer for a call the ledger already holds; the effect is never run again. A
// delivery that succeeded into a child no longer running on its card (`runningLaunch`
// says which runs now) is answered as uncertain: that child may have died before it
// acted. Without `runningLaunch` the receipt is answered as it stands. A call whose
// receipt was evicted is answered with the outcome its tombstone keeps.
QJsonObject duplicateReplayResult(const ActionLedgerDuplicate& duplicate, const QString& expectedToolName,
                                  const VoiceConfirmationQueue& confirmations,
                                  const RunningChildLaunch& runningLaunch = {});

}  // namespace LedgerReceipts

}  // namespace qm
