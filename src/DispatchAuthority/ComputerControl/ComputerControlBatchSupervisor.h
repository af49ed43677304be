#pragma once

#include <optional>

#include <QString>

namespace qm::ComputerControlBatchSupervisor {

// A repeated observation in one batch is answered from the one already held, unless the
// call names a task of its own.
bool shouldReplayObservation(bool hasCachedObservation, const std::optional<QString>& requestedTaskToken);

}  // namespace qm::ComputerControlBatchSupervisor
