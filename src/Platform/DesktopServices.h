#pragma once

#include <functional>
#include <memory>

namespace qm {

class AccessibilityClient;
class ApplicationCatalog;
class Clipboard;
class DesktopEvents;
class DesktopOverlay;
class FileLauncher;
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
    // The ring shown over another application's window; none without a display.
    std::shared_ptr<DesktopOverlay> overlay;
    // Opens and reveals files for the file tools.
    std::shared_ptr<FileLauncher> launcher;
    // The desktop's clipboard, for the control daemon's clipboard tools; none where unused.
    std::shared_ptr<Clipboard> clipboard;
    // Turns the displays off now; false when the display server refused. None without a display.
    std::function<bool()> sleepDisplay;
};

}  // namespace qm
