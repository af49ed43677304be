#include "ControlDaemon/DaemonDesktop.h"

#include <QDBusConnection>
#include <QTemporaryDir>

#include "Platform/Linux/AtSpiAccessibilityClient.h"
#include "Platform/Linux/PortalScreenCapture.h"
#include "Platform/Linux/ProcRunningApplications.h"
#include "Platform/Linux/QtClipboard.h"
#include "Platform/Linux/QtImageCodec.h"
#include "Platform/Linux/QtScreenCapture.h"
#include "Platform/Linux/QtScreenInfo.h"
#include "Platform/Linux/SessionWindows.h"
#include "Platform/Linux/X11WindowServer.h"
#include "Platform/Linux/XTestDesktopEvents.h"
#include "Platform/Linux/XdgApplicationCatalog.h"

namespace qm::ControlDaemon {
namespace {

// Captures pass through a private folder of the daemon's own (0700) and are moved to
// where the call asked; it goes when the daemon ends.
QString capturesFolder() {
    static QTemporaryDir folder;
    return folder.isValid() ? folder.path() : QString();
}

}  // namespace

DesktopServices realDesktop() {
    DesktopServices desktop;
    const SessionWindows session = SessionWindows::forProcess();
    desktop.accessibility = session.accessibility;
    // XTEST on an X display; otherwise events that say why none can be sent.
    desktop.events = XTestDesktopEvents::forEnvironment();
    desktop.windows = session.windows;
    desktop.applications = std::make_shared<XdgApplicationCatalog>();
    desktop.running = std::make_shared<ProcRunningApplications>(desktop.applications, session.windows);
    desktop.images = std::make_shared<QtImageCodec>();
    // A Wayland session shows its screen only through the desktop portal.
    if (X11WindowServer::Environment::fromProcess().isWaylandSession())
        desktop.capture =
            std::make_shared<PortalScreenCapture>(QDBusConnection::sessionBus(), &capturesFolder, desktop.images);
    else
        desktop.capture = std::make_shared<QtScreenCapture>(&capturesFolder, desktop.windows, desktop.images);
    desktop.screens = std::make_shared<QtScreenInfo>();
    desktop.clipboard = std::make_shared<QtClipboard>();
    return desktop;
}

}  // namespace qm::ControlDaemon
