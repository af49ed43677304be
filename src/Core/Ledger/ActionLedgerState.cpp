#include "Core/Ledger/ActionLedgerState.h"

namespace qm {

QString toString(ActionLedgerState state) {
    switch (state) {
    case ActionLedgerState::planned: return QStringLiteral("planned");
    case ActionLedgerState::awaitingConsent: return QStringLiteral("awaitingConsent");
    case ActionLedgerState::executing: return QStringLiteral("executing");
    case ActionLedgerState::committed: return QStringLiteral("committed");
    case ActionLedgerState::verifying: return QStringLiteral("verifying");
    case ActionLedgerState::succeeded: return QStringLiteral("succeeded");
    case ActionLedgerState::failed: return QStringLiteral("failed");
    case ActionLedgerState::denied: return QStringLiteral("denied");
    case ActionLedgerState::uncertain: return QStringLiteral("uncertain");
    case ActionLedgerState::cancelled: return QStringLiteral("cancelled");
    }
    return {};
}

std::optional<ActionLedgerState> actionLedgerStateFromString(QStringView text) {
    for (const ActionLedgerState state : allActionLedgerStates) {
        if (text == toString(state)) return state;
    }
    return std::nullopt;
}

bool isTerminal(ActionLedgerState state) {
    switch (state) {
    case ActionLedgerState::succeeded:
    case ActionLedgerState::failed:
    case ActionLedgerState::denied:
    case ActionLedgerState::uncertain:
    case ActionLedgerState::cancelled: return true;
    default: return false;
    }
}

bool canTransition(ActionLedgerState from, ActionLedgerState to) {
    using S = ActionLedgerState;
    switch (from) {
    case S::planned:
        return to == S::awaitingConsent || to == S::executing || to == S::failed || to == S::denied ||
               to == S::uncertain || to == S::cancelled;
    case S::awaitingConsent:
        return to == S::executing || to == S::failed || to == S::denied || to == S::uncertain || to == S::cancelled;
    case S::executing: return to == S::committed || to == S::failed || to == S::uncertain || to == S::cancelled;
    case S::committed: return to == S::verifying || to == S::succeeded || to == S::failed || to == S::uncertain;
    case S::verifying: return to == S::succeeded || to == S::failed || to == S::uncertain;
    default: return false;
    }
}

}  // namespace qm
