#include "Platform/DesktopEvents.h"

namespace qm {

DesktopEvents::~DesktopEvents() = default;

}  // namespace qm
