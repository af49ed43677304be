#pragma once

#include <optional>

#include <QtGlobal>

namespace qm {

// One structural replan of a terminal prompt per user turn: the model may rethink a prompt
// the agent's composer refused once, and is then told to stop retrying.
struct TerminalStructuralReplanTurnGate {
    // The user-intent epoch that has used its replan.
    std::optional<quint64> claimedEpoch;

    // Takes the epoch's replan; false when the epoch already had it.
    bool claim(quint64 epoch) {
        if (claimedEpoch == epoch) return false;
        claimedEpoch = epoch;
        return true;
    }
};

}  // namespace qm
