#include "Platform/Linux/X11DisplayPower.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

#include "Platform/Linux/X11Connection.h"

namespace qm {

bool sleepX11Display(const QString& display) {
    const X11Connection x(display);
    Display* server = x.display();
    int eventBase = 0;
    int errorBase = 0;
    if (server == nullptr || !DPMSQueryExtension(server, &eventBase, &errorBase) || !DPMSCapable(server)) return false;
    // Forcing a level needs DPMS on; it stays on afterwards, as the screen's own timeouts expect.
    if (!DPMSEnable(server)) return false;
    if (!DPMSForceLevel(server, DPMSModeOff)) return false;
    XSync(server, False);
    CARD16 level = 0;
    BOOL enabled = False;
    return DPMSInfo(server, &level, &enabled) && enabled && level == DPMSModeOff;
}

}  // namespace qm
