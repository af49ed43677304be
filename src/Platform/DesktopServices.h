#pragma once

#include <memory>

namespace qm {

class AccessibilityClient;
class ApplicationCatalog;
class DesktopEvents;
class DesktopOverlay;
class ImageCodec;
class RunningApplications;
class ScreenCapture;
class ScreenInfo;
class WindowServer;

// The desktop layer handed to the container: the real one on Linux, or one
// simulated desktop serving every member.
struct DesktopServices {
    std::shared_ptr<AccessibilityClient> accessibility;
    std::shared_ptr<DesktopEvents> events;
    std::shared_ptr<WindowServer> windows;
    std::shared_ptr<ApplicationCatalog> applications;
    std::shared_ptr<RunningApplications> running;
    std::shared_ptr<ScreenCapture> capture;
    std::shared_ptr<ScreenInfo> screens;
    std::shared_ptr<ImageCodec> images;
    // Null where there is no display to draw on.
    std::shared_ptr<DesktopOverlay> overlay;
};

}  // namespace qm
