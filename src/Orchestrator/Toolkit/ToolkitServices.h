#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>

namespace qm {

class AccessibilityClient;
class AudioBackend;
class ApplicationCatalog;
class Clipboard;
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

    // --- Keys, clipboard, screen text, shell ---
    std::shared_ptr<DesktopEvents> events;
    std::shared_ptr<AccessibilityClient> accessibility;
    std::shared_ptr<Clipboard> clipboard;

    // --- Files ---

    // --- System controls, browsers and services ---
    std::shared_ptr<MediaPlayers> mediaPlayers;

    // --- Timers ---
    std::shared_ptr<AudioBackend> audio;
    // The end-of-timer sound and the spoken line; either may be empty, and both return
    // at once.
    std::function<void()> playTimerSound;
    std::function<void(const QString& sentence)> speak;
};

}  // namespace qm
