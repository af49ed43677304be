#include "Core/Ledger/ActionLedgerError.h"

#include "Foundation/Json/CanonicalJSON.h"

namespace qm {

ActionLedgerError ActionLedgerError::invalidTransition(ActionLedgerState from, ActionLedgerState to) {
    ActionLedgerError error(Kind::invalidTransition);
    error.m_from = from;
    error.m_to = to;
    return error;
}

bool ActionLedgerError::operator==(const ActionLedgerError& other) const {
    if (m_kind != other.m_kind) return false;
    return m_kind != Kind::invalidTransition || (m_from == other.m_from && m_to == other.m_to);
}

QString describe(const ActionLedgerError& error) {
    using Kind = ActionLedgerError::Kind;
    switch (error.kind()) {
    case Kind::invalidTransition:
        return QStringLiteral("Invalid action transition from %1 to %2.")
            .arg(toString(error.from()), toString(error.to()));
    case Kind::invalidConfiguration: return QStringLiteral("The action-ledger configuration is invalid.");
    case Kind::invalidIdentifier:
        return QStringLiteral("The action requires non-empty conversation, call, and tool identifiers.");
    case Kind::callIdentityConflict:
        return QStringLiteral("The provider reused a call identifier with a different tool or argument payload.");
    case Kind::unsupportedJSONValue:
        return QStringLiteral("The action contains a value that cannot be represented as JSON.");
    case Kind::nonFiniteNumber: return QStringLiteral("NaN and infinity are not valid action arguments or results.");
    case Kind::duplicateNormalizedKey: return QStringLiteral("Two argument keys normalize to the same canonical key.");
    case Kind::nestingTooDeep:
        return QStringLiteral("The action contains a value nested more than %1 levels deep.")
            .arg(CanonicalJSON::maxNestingDepth);
    case Kind::entryNotFound: return QStringLiteral("The action is not present in the ledger.");
    case Kind::resultRequiresTerminalState:
        return QStringLiteral("A recorded result is only valid for a terminal action state.");
    case Kind::resultTooLarge: return QStringLiteral("The recorded action result exceeds the configured size limit.");
    case Kind::capacityExceeded: return QStringLiteral("The action ledger is full of in-flight actions.");
    case Kind::corruptStorage: return QStringLiteral("The action ledger is corrupt; execution must fail closed.");
    case Kind::unsupportedSchema: return QStringLiteral("The action ledger uses an unsupported schema version.");
    case Kind::persistenceFailed: return QStringLiteral("The action ledger could not be persisted atomically.");
    }
    return {};
}

}  // namespace qm
