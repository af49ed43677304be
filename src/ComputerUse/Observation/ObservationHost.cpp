#include "ComputerUse/Observation/ObservationHost.h"

namespace qm::ComputerControl {

ObservationHost::~ObservationHost() = default;

}  // namespace qm::ComputerControl
