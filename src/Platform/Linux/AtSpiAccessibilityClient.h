#pragma once

#include <memory>

#include <QDBusConnection>

#include "Platform/AccessibilityClient.h"

class QObject;
class QThread;

namespace qm {

class AtSpiBus;
class WindowServer;

// Accessibility on Linux goes through the AT-SPI bus. Trust is whether that bus
// answers on the session bus (org.a11y.Bus). One private connection to it lives on a
// worker thread of this client; each public call runs there whole, so calls from
// several threads queue behind one another. Every bus call has a half-second time-out
// and a tree walk a few seconds in all: a hung application makes a call fail, never
// hang. A walk asks ahead, a bounded number of calls at once, for the elements it reads
// next (AtSpiTreeReader), and gives what reading one element after another gives. A press or a value set that gets no
// answer in time gives noReply: it may or may not have happened. Reads about an application that stopped answering give
// noSuchApplication, as does anything about one that is gone (its bus name has no
// owner or its process is dead). The menu bar asked for within a second of a listing
// of the same window, with the same limits, is taken from that listing when it was
// walked whole; a press, value set or raise forgets it.
//
// What the toolkits allow: GTK 4 sets SHOWING only on its windows, so below them only
// VISIBLE decides `hidden`. GTK 4 knows extents only relative to its window: the window
// list places them on the screen (the window of that title, else the process's only
// one); without a window list, or when it cannot tell, its elements have no frame and
// elementAt finds nothing in them. AT-SPI has no secure state, so only a password text
// is `secure`. Raising a window asks the X window manager through the window list
// when that is X11WindowServer and lists the window; else the toolkit is asked to
// focus it (Component GrabFocus), and one that refuses makes it elementRefused. elementAt gives the deepest element,
// which may be a button's label rather than the button.
class AtSpiAccessibilityClient final : public AccessibilityClient {
public:
    // `windows` says which window is active for focusedElement; without it the
    // application whose window says ACTIVE is taken.
    explicit AtSpiAccessibilityClient(QDBusConnection bus = QDBusConnection::sessionBus(),
                                      std::shared_ptr<WindowServer> windows = {});
    ~AtSpiAccessibilityClient() override;

    // Asks the bus launcher to turn accessibility on for every application (Qt
    // applications expose their trees only then). False when the launcher refused or
    // is not there.
    static bool enableAccessibility(QDBusConnection session);

    // Waits up to a second for the bus launcher; call off the main thread.
    bool isTrusted() override;
    std::expected<std::optional<AccessibilityWindowTree>, DesktopError> focusedWindowTree(
        qint64 pid, AccessibilityTreeLimits limits) override;
    std::expected<std::optional<AccessibilityElement>, DesktopError> menuBar(qint64 pid,
                                                                             AccessibilityTreeLimits limits) override;
    std::expected<std::optional<AccessibilityElement>, DesktopError> focusedElement() override;
    std::expected<AccessibilityElement, DesktopError> element(AccessibilityElementId element) override;
    std::expected<std::optional<AccessibilityElement>, DesktopError> elementAt(QPoint point, qint64 pid) override;
    std::expected<void, DesktopError> press(AccessibilityElementId element) override;
    PressRun pressInOrder(const std::vector<AccessibilityElementId>& elements) override;
    std::expected<void, DesktopError> setValue(AccessibilityElementId element, const QString& value) override;
    std::expected<void, DesktopError> raiseWindow(qint64 pid) override;
    std::expected<std::optional<QString>, DesktopError> selectedText(AccessibilityElementId element) override;
    // Every window the application's bus objects list; a window that cannot be read is left out.
    std::expected<std::vector<AccessibilityWindowTree>, DesktopError> windowTrees(
        qint64 pid, AccessibilityTreeLimits limits) override;
    // AT-SPI counts offsets in characters (Qt in UTF-16 units): they are turned into
    // UTF-16 units against the element's text.
    std::expected<std::optional<AccessibilityTextRange>, DesktopError> selectedRange(
        AccessibilityElementId element) override;
    // AT-SPI has no per-application switch: the bus's IsEnabled turns every toolkit's
    // tree on, this application's included.
    std::expected<void, DesktopError> enableManualAccessibility(qint64 pid) override;
    // EditableText InsertText at the Text caret; AT-SPI counts both in characters.
    std::expected<void, DesktopError> insertText(AccessibilityElementId element, const QString& text) override;

    // A top-level window of an application as the bus lists it: where the desktop keeps no
    // window list of its own for others to read (Wayland), this is the one there is.
    struct TopLevelWindow {
        AccessibilityElementId id = 0;  // the window's element, stable while this client lives
        qint64 pid = 0;
        QString applicationName;
        QString title;
        bool active = false;         // ACTIVE: it has the keyboard
        bool showing = false;        // SHOWING: mapped on the screen
        std::optional<QRect> frame;  // as the toolkit reports it; a Wayland toolkit may not know its place
    };
    // Every application's windows, in the registry's order; each application has a short
    // budget of its own, so one that hangs is left out rather than hiding the rest.
    std::expected<std::vector<TopLevelWindow>, DesktopError> topLevelWindows();
    // The process of the desktop's compositor (GNOME Shell), whose stage the bus lists as a
    // window of its own; none when no such shell is on the session bus.
    std::optional<qint64> compositorPid() const;
    // Asks the window's toolkit to take the focus (Component GrabFocus); elementRefused when
    // it declines.
    std::expected<void, DesktopError> focusTopLevel(AccessibilityElementId window);

private:
    class Session;

    // Runs the job on the worker thread with the session and waits for its result.
    template <typename Job>
    auto onWorker(Job job);

    QDBusConnection m_bus;
    std::shared_ptr<WindowServer> m_windows;
    std::unique_ptr<QThread> m_thread;
    QObject* m_context = nullptr;  // lives on m_thread
    std::unique_ptr<Session> m_session;
};

}  // namespace qm
