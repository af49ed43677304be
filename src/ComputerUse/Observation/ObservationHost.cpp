#include "ComputerUse/Observation/ObservationHost.h"

namespace qm::ComputerControl {

ObservationHost::~ObservationHost() = default;

std::optional<QString> ObservationHost::sessionSocket(const Target& target) const { return sessionDirectory(target); }

}  // namespace qm::ComputerControl
