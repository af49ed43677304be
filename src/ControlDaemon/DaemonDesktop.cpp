#include "ControlDaemon/DaemonDesktop.h"

namespace qm::ControlDaemon {

DesktopServices realDesktop() { return {}; }

}  // namespace qm::ControlDaemon
