#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>

namespace qm {

class AccessibilityClient;
class AudioBackend;
class ApplicationCatalog;
class DesktopEvents;
class MediaPlayers;
class RunningApplications;
class WindowServer;

// What the toolkit reaches of the desktop and the system; the container fills it.
// Pointers outlive the toolkit; a member left empty makes its tools answer that they
// cannot act here.
struct ToolkitServices {
    // --- Applications and windows ---
    std::shared_ptr<ApplicationCatalog> applications;
    std::shared_ptr<RunningApplications> running;
    std::shared_ptr<WindowServer> windows;
    // The last application other than this one that came to the front; none before one did.
    std::function<std::optional<qint64>()> lastExternalApplicationPid;

    // --- Keys, clipboard, screen text, shell ---
    std::shared_ptr<DesktopEvents> events;
    std::shared_ptr<AccessibilityClient> accessibility;

    // --- Files ---

    // --- System controls, browsers and services ---
    std::shared_ptr<MediaPlayers> mediaPlayers;

    // --- Timers ---
    std::shared_ptr<AudioBackend> audio;
};

}  // namespace qm
