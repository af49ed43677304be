#pragma once

#include <optional>

#include <QtGlobal>

class QJsonObject;

namespace qm {

// The epoch and generation of a computer-use goal that was verified (or
// stopped); a further effect of the same turn is answered from it, and a read still runs.
struct ComputerUseCompletedGoalFence {
    std::optional<quint64> completedEpoch;
    std::optional<qint64> completedGeneration;

    // The fence holds this epoch and generation, both present.
    bool matches(quint64 epoch, qint64 generation) const;
    // The answer to a repeated call after the whole goal was verified.
    static QJsonObject replayResult();

    friend bool operator==(const ComputerUseCompletedGoalFence&, const ComputerUseCompletedGoalFence&) = default;
};

}  // namespace qm
