#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include "Platform/AccessibilityClient.h"
#include "Platform/ApplicationCatalog.h"
#include "Platform/DesktopEvents.h"
#include "Platform/DesktopServices.h"
#include "Platform/RunningApplications.h"
#include "Platform/ScreenCapture.h"
#include "Platform/ScreenInfo.h"
#include "Platform/WindowServer.h"
#include "PlatformFakes/SimulatedElementTree.h"

namespace qm {

struct SimulatedWindow {
    QString title;
    QRect frame;
    bool onScreen = true;
    SimulatedElement content;  // the window element itself ("AXWindow") and its controls
};

struct SimulatedApplication {
    QString id;
    QString name;
    QString executable;
    QStringList categories;
    bool running = false;
    std::vector<SimulatedWindow> windows;
    std::optional<SimulatedElement> menuBar;  // "AXMenuBar" with its menus
};

// A scripted desktop behind every desktop interface at once: installed and running
// applications, their windows front to back, element trees, keyboard focus, and
// typed text that appears in the focused field. One application therefore looks
// the same through the window list, the catalogue, the running list and
// Accessibility. Thread-safe; for tests and harness runs.
class SimulatedDesktop final : public AccessibilityClient,
                               public DesktopEvents,
                               public WindowServer,
                               public ApplicationCatalog,
                               public RunningApplications,
                               public ScreenCapture,
                               public ScreenInfo {
public:
    explicit SimulatedDesktop(QString capturesDirectory);

    // Every member served by `desktop`; images go through Qt's real codec.
    static DesktopServices services(const std::shared_ptr<SimulatedDesktop>& desktop);

    // Script. A running application gets a process id and its windows go in front.
    void install(SimulatedApplication application);
    qint64 pidOf(const QString& applicationId) const;
    // One window's element tree by its id, whether or not it has the focus; none when no
    // running application has a window with that id.
    std::expected<std::optional<AccessibilityWindowTree>, DesktopError> windowTree(
        quint64 window, AccessibilityTreeLimits limits) const;
    // The first element with that identifier, in any window.
    std::optional<AccessibilityElementId> elementWithIdentifier(const QString& identifier) const {
        return m_elements.withIdentifier(identifier);
    }
    void focus(AccessibilityElementId element) { m_elements.focus(element); }
    // What a scripted press changes on screen.
    void retitle(AccessibilityElementId element, const QString& title) { m_elements.retitle(element, title); }
    QString titleOf(AccessibilityElementId element) const { return m_elements.titleOf(element); }
    void setTrusted(bool trusted);
    // Every call fails with `error` (no display, a Wayland session) while it is set.
    void setUnavailable(std::optional<DesktopError> error);
    void setDisplays(QList<DisplayInfo> displays);
    void setPointerPosition(QPoint position);
    void setModifiersHeld(bool held);
    // The user presses a key of their own: the interaction counters move on.
    void simulateUserKeyPress();
    // How this application's own window is drawn for a capture; a blank image of
    // its size without one.
    void setOwnWindowRenderer(std::function<QImage(QWindow*)> renderer);

    // What happened, for assertions.
    int pressCount(AccessibilityElementId element) const { return m_elements.pressCount(element); }
    // The text the element holds as its application sees it, a secure field's too, which no
    // read through the desktop's interfaces shows; none for an unknown element.
    std::optional<QString> heldValue(AccessibilityElementId element) const { return m_elements.heldValue(element); }
    QStringList postedEvents() const;
    int shutterSounds() const;
    // The processes asked to expose their whole interface, in order.
    QList<qint64> manualAccessibilityRequests() const;

    // AccessibilityClient
    bool isTrusted() override;
    std::expected<std::optional<AccessibilityWindowTree>, DesktopError> focusedWindowTree(
        qint64 pid, AccessibilityTreeLimits limits) override;
    std::expected<std::optional<AccessibilityElement>, DesktopError> menuBar(qint64 pid,
                                                                             AccessibilityTreeLimits limits) override;
    std::expected<std::optional<AccessibilityElement>, DesktopError> focusedElement() override;
    std::expected<AccessibilityElement, DesktopError> element(AccessibilityElementId element) override;
    std::expected<std::optional<AccessibilityElement>, DesktopError> elementAt(QPoint point, qint64 pid) override;
    std::expected<void, DesktopError> press(AccessibilityElementId element) override;
    std::expected<void, DesktopError> setValue(AccessibilityElementId element, const QString& value) override;
    std::expected<void, DesktopError> raiseWindow(qint64 pid) override;
    std::expected<void, DesktopError> enableManualAccessibility(qint64 pid) override;
    // Into an enabled editor that is not secure, at its caret.
    std::expected<void, DesktopError> insertText(AccessibilityElementId element, const QString& text) override;

    // DesktopEvents
    std::expected<void, DesktopError> postKey(quint32 keyCode, quint32 modifiers) override;
    std::expected<qsizetype, DesktopError> postText(const QString& text, qint64 expectedPid = 0) override;
    std::expected<void, DesktopError> postClick(QPoint point, PointerButton button) override;
    std::expected<bool, DesktopError> modifiersHeld() override;
    std::expected<UserInteractionSnapshot, DesktopError> userInteraction() override;

    // WindowServer
    std::expected<QList<DesktopWindow>, DesktopError> windows() override;
    std::expected<std::optional<DesktopWindow>, DesktopError> activeWindow() override;

    // ApplicationCatalog
    std::expected<QList<InstalledApplication>, DesktopError> installedApplications() override;
    std::expected<qint64, DesktopError> launch(const QString& id, const QStringList& arguments = {},
                                               const QStringList& options = {}) override;

    // RunningApplications
    std::expected<QList<RunningApplication>, DesktopError> runningApplications() override;
    std::expected<std::optional<RunningApplication>, DesktopError> frontmostApplication() override;
    std::expected<void, DesktopError> activate(qint64 pid) override;
    std::expected<void, DesktopError> quit(qint64 pid) override;

    // ScreenCapture
    QCoro::Task<std::expected<QString, ScreenCaptureError>> captureMainDisplay() override;
    QCoro::Task<std::expected<QString, ScreenCaptureError>> captureOwnWindow(QWindow* window) override;
    QCoro::Task<std::expected<GroundingFrame, ScreenCaptureError>> captureGroundingFrame(
        std::optional<QRect> preferredFrame, std::optional<qint64> targetPid, int maxWidth) override;
    void playShutterSound() override;

    // ScreenInfo
    QList<DisplayInfo> displays() override;
    std::optional<QPoint> pointerPosition() override;

    // --- Applications and windows: app actions and window management ---
    // The area windows may fill; 1440 by 900 at the origin unless set.
    void setWorkArea(QRect area);
    // Every frame a window is given lands this many pixels to the right of the request.
    void setFrameDrift(int pixels);
    // The application takes a quit request but keeps running, as one asking to save would.
    void setQuitIgnored(const QString& applicationId, bool ignored);
    std::expected<QRect, DesktopError> workArea() override;
    std::expected<WindowPlacement, DesktopError> placement(quint64 window) override;
    std::expected<void, DesktopError> setFrame(quint64 window, QRect frame) override;
    std::expected<void, DesktopError> setMinimized(quint64 window, bool minimized) override;
    std::expected<void, DesktopError> setFullscreen(quint64 window, bool fullscreen) override;
    std::expected<void, DesktopError> forceQuit(qint64 pid) override;
    // --- Keys, clipboard, screen text ---
    // The text selected in an element; none selects nothing.
    void setSelectedText(AccessibilityElementId element, std::optional<QString> text) {
        m_elements.setSelectedText(element, std::move(text));
    }
    std::expected<std::optional<QString>, DesktopError> selectedText(AccessibilityElementId element) override;
    // --- Host accessibility: every window of an application, selections, press replies ---
    // The element's selection; none leaves only its caret (at the end of its value).
    void setSelectedRange(AccessibilityElementId element, std::optional<AccessibilityTextRange> range) {
        m_elements.setSelectedRange(element, range);
    }
    // The element's presses answer `error` without running its script; none answers normally.
    void setPressReply(AccessibilityElementId element, std::optional<DesktopError> error) {
        m_elements.setPressReply(element, error);
    }
    // The element's whole text, the caret after it (none clears both): what a scripted press
    // changes in a value, or a control daemon writes directly.
    void setElementValue(AccessibilityElementId element, std::optional<QString> value) {
        m_elements.setElementValue(element, std::move(value));
    }
    std::expected<std::vector<AccessibilityWindowTree>, DesktopError> windowTrees(
        qint64 pid, AccessibilityTreeLimits limits) override;
    std::expected<std::optional<AccessibilityTextRange>, DesktopError> selectedRange(
        AccessibilityElementId element) override;
    // --- Pointer input: recorded as "move:X,Y", "down:X,Y:left", "up:X,Y:left",
    // "wheel:X,Y:V,H" (lines) and "warp:X,Y"; each moves the pointer ---
    std::expected<PointerDelivery, DesktopError> postPointerMove(QPoint point, qint64 pid) override;
    std::expected<PointerDelivery, DesktopError> postButtonDown(QPoint point, PointerButton button,
                                                                qint64 pid) override;
    std::expected<void, DesktopError> postButtonUp(QPoint point, PointerButton button) override;
    std::expected<PointerDelivery, DesktopError> postScrollWheel(QPoint point, int verticalLines, int horizontalLines,
                                                                 qint64 pid) override;
    std::expected<void, DesktopError> warpPointer(QPoint point) override;

private:
    struct WindowState {
        quint64 id = 0;
        qsizetype application = 0;
        QString title;
        QRect frame;
        bool onScreen = true;
        AccessibilityElementId root = 0;
    };
    struct ApplicationState {
        InstalledApplication info;
        qint64 pid = 0;  // 0 while not running
        std::vector<quint64> windows;
        AccessibilityElementId menuBar = 0;
    };

    std::optional<DesktopError> unreadable() const;
    const WindowState* frontWindowOf(qint64 pid) const;
    const WindowState* frontWindow() const;
    ApplicationState* applicationWithPid(qint64 pid);
    void bringToFront(qsizetype application);
    void start(qsizetype application);
    DesktopWindow windowDescription(const WindowState& window) const;
    RunningApplication describeRunning(const ApplicationState& application) const;
    QImage renderDisplay(const QRect& area) const;

    mutable std::recursive_mutex m_mutex;
    QString m_capturesDirectory;
    std::vector<ApplicationState> m_applications;
    std::map<quint64, WindowState> m_windows;
    QList<quint64> m_stack;  // front to back
    SimulatedElementTree m_elements;
    quint64 m_nextWindow = 0x400001;
    qint64 m_nextPid = 4001;
    bool m_trusted = true;
    std::optional<DesktopError> m_unavailable;
    QList<DisplayInfo> m_displays;
    QPoint m_pointer;
    bool m_modifiersHeld = false;
    UserInteractionSnapshot m_interaction;
    QStringList m_events;
    int m_shutterSounds = 0;
    QList<qint64> m_manualAccessibility;
    std::function<QImage(QWindow*)> m_renderOwnWindow;

    // --- Applications and windows: app actions and window management ---
    std::expected<void, DesktopError> end(qint64 pid);
    QRect m_workArea{0, 0, 1440, 900};
    int m_frameDrift = 0;
    QStringList m_quitIgnored;
    std::set<quint64> m_minimized;
    std::set<quint64> m_fullscreen;
    // --- Pointer input ---
    // Whether the front window at the point is one of `pid`'s; records the event when it is.
    std::expected<PointerDelivery, DesktopError> postPointerEvent(QPoint point, qint64 pid, const QString& event);
};

}  // namespace qm
