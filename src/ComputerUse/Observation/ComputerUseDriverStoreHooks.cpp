#include "ComputerUse/Runtime/ComputerUseDriver.h"

namespace qm {

void ComputerUseDriver::observationSessionStopped() {}

void ComputerUseDriver::observationSessionParked() {}

void ComputerUseDriver::observationDaemonExited() {}

bool ComputerUseDriver::observationTaskAuthorized() const { return false; }

}  // namespace qm
