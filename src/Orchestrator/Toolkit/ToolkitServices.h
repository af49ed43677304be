#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

namespace qm {

class AccessibilityClient;
class AudioBackend;
class ApplicationCatalog;
class Clipboard;
class ComputerUseDriver;
class DesktopEvents;
class FileLauncher;
class MediaPlayers;
class PersonalDataStore;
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
    std::shared_ptr<Clipboard> clipboard;
    // The computer-control driver that presses the keys bound to its snapshot's window.
    ComputerUseDriver* computerUseDriver = nullptr;

    // --- Files ---
    std::shared_ptr<FileLauncher> launcher;
    // The user's Downloads folder and recently-used list; empty: under the router's
    // home folder ("Downloads", ".local/share/recently-used.xbel").
    QString downloadsFolder;
    QString recentlyUsedBookmarks;

    // --- System controls, browsers and services ---
    std::shared_ptr<MediaPlayers> mediaPlayers;
    // Hands a web page or a mail draft to the desktop's default handler; false when
    // nothing took it. Empty: xdg-open, or xdg-email for a mailto address.
    std::function<QCoro::Task<bool>(QUrl address)> openWithDefaultHandler;
    // Turns the displays off now; false when the display server refused. Empty: no display here.
    std::function<bool()> sleepDisplay;
    // Ends the voice session: a display-sleep call made of the user's stop command.
    std::function<void()> endVoiceSession;
    // The kernel's power supplies; empty is /sys/class/power_supply.
    QString powerSupplyFolder;

    // --- Calendar, reminders, notes and contacts ---
    // The desktop's personal stores; empty: those tools answer that they are not available.
    std::shared_ptr<PersonalDataStore> personalData;

    // --- Timers ---
    std::shared_ptr<AudioBackend> audio;
    // The end-of-timer sound and the spoken line; either may be empty, and both return
    // at once.
    std::function<void()> playTimerSound;
    std::function<void(const QString& sentence)> speak;
};

}  // namespace qm
