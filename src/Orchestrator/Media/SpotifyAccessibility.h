#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QStringList>

#include "Core/Execution/EffectCancellationToken.h"
#include "Foundation/Runtime/Clock.h"
#include "Orchestrator/Media/SpotifyTree.h"

namespace qm {

class AccessibilityClient;
class DesktopEvents;
class RunningApplications;
class WindowServer;

// Where the blocking Spotify steps take their time from: the monotonic uptime and a sleep of
// the calling thread. Tests pass a virtual pair that sleeps by moving the uptime on.
struct SpotifyTiming {
    std::function<Nanoseconds()> uptime;
    std::function<void(Nanoseconds)> sleep;
    // The clock's uptime, read from any thread, and a real sleep of the calling thread.
    static SpotifyTiming of(Clock& clock);
};

// How the desktop names Spotify: its desktop entry ids and the search chord (a stored key code
// and modifier mask, as DesktopEvents takes them).
struct SpotifyIdentity {
    QStringList desktopIDs{QStringLiteral("spotify"), QStringLiteral("com.spotify.Client")};
    quint32 searchKeyCode = 37;      // L
    quint32 searchModifiers = 4608;  // Ctrl+Shift
    bool isSpotify(const QString& desktopID) const { return desktopIDs.contains(desktopID); }
};

// The low-level operations on one running Spotify process: reading its window, telling
// whether it shows its login screen, whether it is the live frontmost application, and
// posting keys, text and presses to it. Every input is posted only after the active window's
// process was read again and found to be this Spotify, inside the token's perform-if-active
// section, so no key reaches an application the user switched to; a desktop without a
// window list or synthetic input (Wayland) posts nothing. Blocking, with short sleeps; run
// off the main thread. Any thread.
class SpotifyAccessibility {
public:
    struct Services {
        std::shared_ptr<AccessibilityClient> accessibility;
        std::shared_ptr<DesktopEvents> events;
        std::shared_ptr<RunningApplications> running;
        // The active window and its process; without it the running list says which is in front.
        std::shared_ptr<WindowServer> windows;
        SpotifyTiming timing;
        SpotifyIdentity identity;
    };

    // Every whole-window reading and search stops at this many elements.
    static constexpr qint64 maximumElements = 12000;

    explicit SpotifyAccessibility(Services services);

    const Services& services() const { return m_services; }

    // --- Reading
    // What Spotify's window shows now (no frames or presses); empty when it has none or could
    // not be read.
    SpotifyTree read(qint64 pid) const;
    // An attribute as text ("AXRole", "AXTitle", "AXDescription", "AXValue", "AXHelp",
    // "AXURL"); empty when the element does not expose it.
    static QString string(const AccessibilityElement& element, const QString& attribute);
    // The first non-empty trimmed one of title, description, value and help.
    static QString label(const AccessibilityElement& element);
    static bool loginScreenVisible(const SpotifyTree& tree);

    // --- The front
    bool isLiveFrontmost(qint64 pid) const;
    // Spotify in front now or within 0.4 s.
    bool frontmostSettled(qint64 pid, const EffectCancellationTokenPtr& token) const;
    // Raises the process and waits up to `timeout` for it to be in front.
    bool waitForFrontmost(qint64 pid, Nanoseconds timeout, const EffectCancellationTokenPtr& token) const;
    // No process of Spotify's left within `timeout`.
    bool waitForStopped(Nanoseconds timeout, const EffectCancellationTokenPtr& token) const;
    // The running Spotify processes.
    QList<qint64> livePids() const;

    // --- Input
    bool postKey(qint64 pid, quint32 keyCode, quint32 modifiers, const EffectCancellationTokenPtr& token) const;
    // The text in chunks of at most 12 UTF-16 units, never splitting a surrogate pair.
    bool postUnicode(const QString& text, qint64 pid, const EffectCancellationTokenPtr& token) const;
    static QStringList chunks(const QString& text);
    // The desktop's focused element is the element or inside it.
    bool focusedElementIs(AccessibilityElementId element, qint64 pid) const;
    // Presses the field and, when that does not focus it, clicks into it; then waits up to 1 s.
    bool focusSearchField(const AccessibilityElement& field, qint64 pid, const EffectCancellationTokenPtr& token) const;

    // --- Time
    Nanoseconds uptime() const { return m_services.timing.uptime(); }
    void sleep(Nanoseconds delay) const { m_services.timing.sleep(delay); }

    static bool cancelled(const EffectCancellationTokenPtr& token) { return token && token->isCancelled(); }
    // Runs the effect inside the token's perform-if-active section; false when it did not run.
    static bool performIfActive(const EffectCancellationTokenPtr& token, const std::function<void()>& effect);

private:
    std::optional<qint64> frontmostPid() const;

    Services m_services;
};

}  // namespace qm
