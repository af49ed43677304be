#include "DispatchAuthority/ComputerControl/ComputerControlBatchSupervisor.h"

namespace qm::ComputerControlBatchSupervisor {

bool shouldReplayObservation(bool hasCachedObservation, const std::optional<QString>& requestedTaskToken) {
    return hasCachedObservation && (!requestedTaskToken || requestedTaskToken->trimmed().isEmpty());
}

}  // namespace qm::ComputerControlBatchSupervisor
