#pragma once

#include <memory>

#include "ComputerUse/Actions/HostAXBridge.h"
#include "Platform/DesktopServices.h"

namespace qm {
class Clock;
}

namespace qm::ComputerControl {

// The in-process executor over this desktop's Accessibility and synthetic input.
std::shared_ptr<HostAXBridge> makeDesktopHostAXBridge(const DesktopServices& desktop, Clock& clock);

}  // namespace qm::ComputerControl
