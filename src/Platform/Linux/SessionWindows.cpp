#include "Platform/Linux/SessionWindows.h"

#include "Platform/Linux/AtSpiAccessibilityClient.h"
#include "Platform/Linux/AtSpiWindowServer.h"
#include "Platform/Linux/X11WindowServer.h"

namespace qm {

SessionWindows SessionWindows::forProcess(QDBusConnection bus) {
    if (X11WindowServer::Environment::fromProcess().isWaylandSession()) {
        auto accessibility = std::make_shared<AtSpiAccessibilityClient>(std::move(bus));
        return {accessibility, std::make_shared<AtSpiWindowServer>(accessibility)};
    }
    auto x11Windows = std::make_shared<X11WindowServer>();
    return {std::make_shared<AtSpiAccessibilityClient>(std::move(bus), x11Windows), x11Windows};
}

}  // namespace qm
