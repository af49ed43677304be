#pragma once

#include <array>
#include <optional>

#include <QString>
#include <QStringView>

namespace qm {

// The life of one recorded tool call. The text of each state is its name; it
// is what the ledger file stores.
enum class ActionLedgerState {
    planned,
    awaitingConsent,
    executing,
    committed,
    verifying,
    succeeded,
    failed,
    denied,
    uncertain,
    cancelled,
};

inline constexpr std::array allActionLedgerStates{
    ActionLedgerState::planned,   ActionLedgerState::awaitingConsent, ActionLedgerState::executing,
    ActionLedgerState::committed, ActionLedgerState::verifying,       ActionLedgerState::succeeded,
    ActionLedgerState::failed,    ActionLedgerState::denied,          ActionLedgerState::uncertain,
    ActionLedgerState::cancelled,
};

QString toString(ActionLedgerState state);
std::optional<ActionLedgerState> actionLedgerStateFromString(QStringView text);

// Finished: nothing moves out of these.
bool isTerminal(ActionLedgerState state);

// The allowed moves. Nothing returns to planned, succeeded needs a commit first,
// and no state moves to itself.
bool canTransition(ActionLedgerState from, ActionLedgerState to);

}  // namespace qm
