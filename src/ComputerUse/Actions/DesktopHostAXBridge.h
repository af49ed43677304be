#pragma once

#include <memory>

#include "ComputerUse/Actions/HostAXBridge.h"
#include "Platform/DesktopServices.h"

namespace qm {
class Clock;
}

namespace qm::ComputerControl {

class HostAXBlockingClock;

// The in-process executor over this desktop's Accessibility and synthetic input. Its
// waits follow `clock`: real sleeps, or virtual time under a test's manual clock.
std::shared_ptr<HostAXBridge> makeDesktopHostAXBridge(const DesktopServices& desktop, Clock& clock);
// The same, waiting on the given blocking clock.
std::shared_ptr<HostAXBridge> makeDesktopHostAXBridge(const DesktopServices& desktop,
                                                      std::shared_ptr<HostAXBlockingClock> clock);

}  // namespace qm::ComputerControl
