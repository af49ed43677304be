#include "ComputerUse/Observation/ComputerUseDriverObservation.h"

namespace qm {

void ComputerUseDriver::observationSessionStopped() { observation().store.clearObservations(); }

void ComputerUseDriver::observationSessionParked() { observation().store.setWindowLease(std::nullopt); }

void ComputerUseDriver::observationDaemonExited() { observation().store.setControlSnapshot(std::nullopt); }

bool ComputerUseDriver::observationTaskAuthorized() const {
    return observation().store.taskAuthorization().has_value();
}

}  // namespace qm
