#include "ComputerUse/Actions/HostAXBridge.h"

namespace qm::ComputerControl {

HostAXBridge::~HostAXBridge() = default;

}  // namespace qm::ComputerControl
