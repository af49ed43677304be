#pragma once

#include "Platform/DesktopServices.h"

namespace qm::ControlDaemon {

// The real desktop the daemon acts on: AT-SPI on the session's accessibility bus, XTest
// and EWMH on the X display, running applications from /proc and the desktop entries.
// Needs the daemon's QGuiApplication.
DesktopServices realDesktop();

}  // namespace qm::ControlDaemon
