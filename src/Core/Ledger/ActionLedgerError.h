#pragma once

#include <QString>

#include "Core/Ledger/ActionLedgerState.h"

namespace qm {

// Every failure of the action ledger. A caller treats any of them as a reason
// not to act, and shows or passes on describe() unchanged.
class ActionLedgerError {
public:
    enum class Kind {
        invalidTransition,  // carries the current and the requested state
        invalidConfiguration,
        invalidIdentifier,
        callIdentityConflict,
        unsupportedJSONValue,
        nonFiniteNumber,
        duplicateNormalizedKey,
        nestingTooDeep,
        entryNotFound,
        resultRequiresTerminalState,
        resultTooLarge,
        capacityExceeded,
        corruptStorage,
        unsupportedSchema,
        persistenceFailed,
    };

    // Implicit, so that a failing call can `return std::unexpected(Kind::entryNotFound)`.
    ActionLedgerError(Kind kind) : m_kind(kind) {}
    static ActionLedgerError invalidTransition(ActionLedgerState from, ActionLedgerState to);

    Kind kind() const { return m_kind; }
    // Meaningful for invalidTransition only.
    ActionLedgerState from() const { return m_from; }
    ActionLedgerState to() const { return m_to; }

    // The carried states count only for invalidTransition.
    bool operator==(const ActionLedgerError& other) const;

private:
    Kind m_kind;
    ActionLedgerState m_from = ActionLedgerState::planned;
    ActionLedgerState m_to = ActionLedgerState::planned;
};

QString describe(const ActionLedgerError& error);

}  // namespace qm
