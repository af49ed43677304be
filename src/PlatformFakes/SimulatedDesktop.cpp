#include "PlatformFakes/SimulatedDesktop.h"

#include <algorithm>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QWindow>

#include "Platform/Linux/QtImageCodec.h"

namespace qm {
namespace {

constexpr quint32 kReturnKey = 36;
constexpr int kGroundingJpegQuality = 80;

}  // namespace

SimulatedDesktop::SimulatedDesktop(QString capturesDirectory)
    : m_capturesDirectory(std::move(capturesDirectory)),
      m_displays{{QStringLiteral("SIM-1"), QRect(0, 0, 1440, 900), 1.0, true}},
      m_pointer(720, 450) {}

DesktopServices SimulatedDesktop::services(const std::shared_ptr<SimulatedDesktop>& desktop) {
    return {desktop, desktop, desktop, desktop, desktop, desktop, desktop, std::make_shared<QtImageCodec>()};
}

void SimulatedDesktop::install(SimulatedApplication application) {
    std::lock_guard lock(m_mutex);
    ApplicationState state;
    state.info = {application.id, application.name, application.executable, application.categories};
    const qsizetype index = qsizetype(m_applications.size());
    for (const SimulatedWindow& window : application.windows) {
        WindowState windowState;
        windowState.id = m_nextWindow++;
        windowState.application = index;
        windowState.title = window.title;
        windowState.frame = window.frame;
        windowState.onScreen = window.onScreen;
        windowState.root = m_elements.add(window.content, windowState.id);
        state.windows.push_back(windowState.id);
        m_windows.emplace(windowState.id, windowState);
    }
    if (application.menuBar) state.menuBar = m_elements.add(*application.menuBar, 0);
    m_applications.push_back(std::move(state));
    if (application.running) start(index);
}

void SimulatedDesktop::start(qsizetype application) {
    ApplicationState& state = m_applications[size_t(application)];
    state.pid = m_nextPid++;
    m_elements.assignPid(state.windows, state.menuBar, state.pid);
    bringToFront(application);
}

void SimulatedDesktop::bringToFront(qsizetype application) {
    const std::vector<quint64>& windows = m_applications[size_t(application)].windows;
    // Its windows keep their order among themselves, ahead of everyone else's.
    for (auto it = windows.crbegin(); it != windows.crend(); ++it) {
        m_stack.removeAll(*it);
        m_stack.prepend(*it);
    }
}

qint64 SimulatedDesktop::pidOf(const QString& applicationId) const {
    std::lock_guard lock(m_mutex);
    for (const ApplicationState& application : m_applications)
        if (application.info.id == applicationId) return application.pid;
    return 0;
}

std::expected<std::optional<AccessibilityWindowTree>, DesktopError> SimulatedDesktop::windowTree(
    quint64 window, AccessibilityTreeLimits limits) const {
    std::lock_guard lock(m_mutex);
    if (const auto error = unreadable()) return std::unexpected(*error);
    const auto found = m_windows.find(window);
    if (found == m_windows.end()) return std::optional<AccessibilityWindowTree>();
    const ApplicationState& application = m_applications[size_t(found->second.application)];
    if (application.pid == 0) return std::optional<AccessibilityWindowTree>();
    return AccessibilityWindowTree{application.pid, application.info.name, found->second.title, found->second.frame,
                                   m_elements.tree(found->second.root, limits)};
}

void SimulatedDesktop::setTrusted(bool trusted) {
    std::lock_guard lock(m_mutex);
    m_trusted = trusted;
}

void SimulatedDesktop::setUnavailable(std::optional<DesktopError> error) {
    std::lock_guard lock(m_mutex);
    m_unavailable = error;
}

void SimulatedDesktop::setDisplays(QList<DisplayInfo> displays) {
    std::lock_guard lock(m_mutex);
    m_displays = std::move(displays);
}

void SimulatedDesktop::setPointerPosition(QPoint position) {
    std::lock_guard lock(m_mutex);
    m_pointer = position;
}

void SimulatedDesktop::setModifiersHeld(bool held) {
    std::lock_guard lock(m_mutex);
    m_modifiersHeld = held;
}

void SimulatedDesktop::simulateUserKeyPress() {
    std::lock_guard lock(m_mutex);
    m_interaction.keyDown += 1;
}

void SimulatedDesktop::setOwnWindowRenderer(std::function<QImage(QWindow*)> renderer) {
    std::lock_guard lock(m_mutex);
    m_renderOwnWindow = std::move(renderer);
}

QStringList SimulatedDesktop::postedEvents() const {
    std::lock_guard lock(m_mutex);
    return m_events;
}

int SimulatedDesktop::shutterSounds() const {
    std::lock_guard lock(m_mutex);
    return m_shutterSounds;
}

QList<qint64> SimulatedDesktop::manualAccessibilityRequests() const {
    std::lock_guard lock(m_mutex);
    return m_manualAccessibility;
}

std::expected<void, DesktopError> SimulatedDesktop::enableManualAccessibility(qint64 pid) {
    std::lock_guard lock(m_mutex);
    m_manualAccessibility.append(pid);
    return {};
}

const SimulatedDesktop::WindowState* SimulatedDesktop::frontWindow() const {
    for (quint64 id : m_stack) {
        const WindowState& window = m_windows.at(id);
        if (window.onScreen) return &window;
    }
    return nullptr;
}

SimulatedDesktop::ApplicationState* SimulatedDesktop::applicationWithPid(qint64 pid) {
    if (pid <= 0) return nullptr;
    for (ApplicationState& application : m_applications)
        if (application.pid == pid) return &application;
    return nullptr;
}

DesktopWindow SimulatedDesktop::windowDescription(const WindowState& window) const {
    const ApplicationState& application = m_applications[size_t(window.application)];
    return {window.id, application.pid, application.info.name, window.title, window.frame, 0, window.onScreen};
}

RunningApplication SimulatedDesktop::describeRunning(const ApplicationState& application) const {
    const WindowState* front = frontWindow();
    const bool active = front != nullptr && m_applications[size_t(front->application)].pid == application.pid;
    return {application.pid, application.info.id, application.info.name, application.info.executable, active};
}

// AccessibilityClient

std::optional<DesktopError> SimulatedDesktop::unreadable() const {
    if (m_unavailable) return m_unavailable;
    if (!m_trusted) return DesktopError::notTrusted;
    return std::nullopt;
}

const SimulatedDesktop::WindowState* SimulatedDesktop::frontWindowOf(qint64 pid) const {
    for (quint64 id : m_stack) {
        const WindowState& window = m_windows.at(id);
        if (window.onScreen && m_applications[size_t(window.application)].pid == pid) return &window;
    }
    return nullptr;
}

bool SimulatedDesktop::isTrusted() {
    std::lock_guard lock(m_mutex);
    return m_trusted && !m_unavailable;
}

std::expected<std::optional<AccessibilityWindowTree>, DesktopError> SimulatedDesktop::focusedWindowTree(
    qint64 pid, AccessibilityTreeLimits limits) {
    std::lock_guard lock(m_mutex);
    if (const auto error = unreadable()) return std::unexpected(*error);
    if (applicationWithPid(pid) == nullptr) return std::unexpected(DesktopError::noSuchApplication);
    const WindowState* window = frontWindowOf(pid);
    if (window == nullptr) return std::optional<AccessibilityWindowTree>();
    const ApplicationState& application = m_applications[size_t(window->application)];
    return AccessibilityWindowTree{application.pid, application.info.name, window->title, window->frame,
                                   m_elements.tree(window->root, limits)};
}

std::expected<std::optional<AccessibilityElement>, DesktopError> SimulatedDesktop::menuBar(
    qint64 pid, AccessibilityTreeLimits limits) {
    std::lock_guard lock(m_mutex);
    if (const auto error = unreadable()) return std::unexpected(*error);
    const ApplicationState* application = applicationWithPid(pid);
    if (application == nullptr) return std::unexpected(DesktopError::noSuchApplication);
    if (application->menuBar == 0) return std::optional<AccessibilityElement>();
    return std::optional(m_elements.tree(application->menuBar, limits));
}

std::expected<std::optional<AccessibilityElement>, DesktopError> SimulatedDesktop::focusedElement() {
    std::lock_guard lock(m_mutex);
    if (const auto error = unreadable()) return std::unexpected(*error);
    return m_elements.focused();
}

std::expected<AccessibilityElement, DesktopError> SimulatedDesktop::element(AccessibilityElementId element) {
    std::lock_guard lock(m_mutex);
    if (const auto error = unreadable()) return std::unexpected(*error);
    return m_elements.element(element);
}

std::expected<std::optional<AccessibilityElement>, DesktopError> SimulatedDesktop::elementAt(QPoint point, qint64 pid) {
    std::lock_guard lock(m_mutex);
    if (const auto error = unreadable()) return std::unexpected(*error);
    for (quint64 windowId : std::as_const(m_stack)) {
        const WindowState& window = m_windows.at(windowId);
        if (!window.onScreen || !window.frame.contains(point)) continue;
        if (m_applications[size_t(window.application)].pid != pid) return std::optional<AccessibilityElement>();
        return std::optional(m_elements.deepestAt(window.root, point));
    }
    return std::optional<AccessibilityElement>();
}

std::expected<void, DesktopError> SimulatedDesktop::press(AccessibilityElementId element) {
    SimulatedElementTree::Script effect;
    {
        std::lock_guard lock(m_mutex);
        if (const auto error = unreadable()) return std::unexpected(*error);
        auto script = m_elements.press(element);
        if (!script) return std::unexpected(script.error());
        effect = std::move(*script);
    }
    // Outside the lock: the script may call back into the desktop from another thread's view.
    if (effect) effect(*this);
    return {};
}

std::expected<void, DesktopError> SimulatedDesktop::setValue(AccessibilityElementId element, const QString& value) {
    std::lock_guard lock(m_mutex);
    if (const auto error = unreadable()) return std::unexpected(*error);
    return m_elements.setValue(element, value);
}

std::expected<void, DesktopError> SimulatedDesktop::insertText(AccessibilityElementId element, const QString& text) {
    std::lock_guard lock(m_mutex);
    if (const auto error = unreadable()) return std::unexpected(*error);
    return m_elements.insertText(element, text);
}

std::expected<void, DesktopError> SimulatedDesktop::raiseWindow(qint64 pid) {
    std::lock_guard lock(m_mutex);
    if (const auto error = unreadable()) return std::unexpected(*error);
    for (qsizetype index = 0; index < qsizetype(m_applications.size()); ++index) {
        if (m_applications[size_t(index)].pid != pid || pid <= 0) continue;
        if (m_applications[size_t(index)].windows.empty()) return std::unexpected(DesktopError::noSuchWindow);
        bringToFront(index);
        return {};
    }
    return std::unexpected(DesktopError::noSuchApplication);
}

// DesktopEvents

std::expected<void, DesktopError> SimulatedDesktop::postKey(quint32 keyCode, quint32 modifiers) {
    SimulatedElementTree::Script submit;
    {
        std::lock_guard lock(m_mutex);
        if (m_unavailable) return std::unexpected(*m_unavailable);
        m_events.append(QStringLiteral("key:%1:%2").arg(keyCode).arg(modifiers, 0, 16));
        if (keyCode == kReturnKey && modifiers == 0) submit = m_elements.pressReturn();
    }
    // Outside the lock, as a press's script runs.
    if (submit) submit(*this);
    return {};
}

std::expected<qsizetype, DesktopError> SimulatedDesktop::postText(const QString& text, qint64 expectedPid) {
    std::lock_guard lock(m_mutex);
    if (m_unavailable) return std::unexpected(*m_unavailable);
    const WindowState* front = frontWindow();
    if (expectedPid > 0 && (front == nullptr || m_applications[size_t(front->application)].pid != expectedPid))
        return qsizetype(0);
    m_events.append(QStringLiteral("text:") + text);
    if (front != nullptr) m_elements.type(text, front->id);
    return text.size();
}

std::expected<void, DesktopError> SimulatedDesktop::postClick(QPoint point, PointerButton button) {
    std::lock_guard lock(m_mutex);
    if (m_unavailable) return std::unexpected(*m_unavailable);
    m_events.append(QStringLiteral("click:%1,%2:%3")
                        .arg(point.x())
                        .arg(point.y())
                        .arg(button == PointerButton::left ? QStringLiteral("left") : QStringLiteral("right")));
    if (button != PointerButton::left) return {};
    for (quint64 id : std::as_const(m_stack)) {
        const WindowState& window = m_windows.at(id);
        if (!window.onScreen || !window.frame.contains(point)) continue;
        bringToFront(window.application);
        m_elements.focusEditorAt(id, point);
        break;
    }
    return {};
}

std::expected<bool, DesktopError> SimulatedDesktop::modifiersHeld() {
    std::lock_guard lock(m_mutex);
    if (m_unavailable) return std::unexpected(*m_unavailable);
    return m_modifiersHeld;
}

std::expected<UserInteractionSnapshot, DesktopError> SimulatedDesktop::userInteraction() {
    std::lock_guard lock(m_mutex);
    if (m_unavailable) return std::unexpected(*m_unavailable);
    return m_interaction;
}

// WindowServer

std::expected<QList<DesktopWindow>, DesktopError> SimulatedDesktop::windows() {
    std::lock_guard lock(m_mutex);
    if (m_unavailable) return std::unexpected(*m_unavailable);
    QList<DesktopWindow> result;
    for (quint64 id : std::as_const(m_stack)) result.append(windowDescription(m_windows.at(id)));
    return result;
}

std::expected<std::optional<DesktopWindow>, DesktopError> SimulatedDesktop::activeWindow() {
    std::lock_guard lock(m_mutex);
    if (m_unavailable) return std::unexpected(*m_unavailable);
    const WindowState* front = frontWindow();
    if (front == nullptr) return std::optional<DesktopWindow>();
    return windowDescription(*front);
}

// ApplicationCatalog

std::expected<QList<InstalledApplication>, DesktopError> SimulatedDesktop::installedApplications() {
    std::lock_guard lock(m_mutex);
    if (m_unavailable) return std::unexpected(*m_unavailable);
    QList<InstalledApplication> result;
    for (const ApplicationState& application : m_applications) result.append(application.info);
    return result;
}

std::expected<qint64, DesktopError> SimulatedDesktop::launch(const QString& id, const QStringList& arguments,
                                                             const QStringList& options) {
    std::lock_guard lock(m_mutex);
    if (m_unavailable) return std::unexpected(*m_unavailable);
    for (const QString& argument : arguments)
        if (argument.startsWith(u'-')) return std::unexpected(DesktopError::invalidArgument);
    for (const QString& option : options)
        if (!option.startsWith(u"--")) return std::unexpected(DesktopError::invalidArgument);
    for (qsizetype i = 0; i < qsizetype(m_applications.size()); ++i) {
        if (m_applications[size_t(i)].info.id != id) continue;
        if (m_applications[size_t(i)].pid == 0)
            start(i);
        else
            bringToFront(i);
        const QStringList words = options + arguments;
        m_events.append(QStringLiteral("launch:") + id + (words.isEmpty() ? QString() : u' ' + words.join(u' ')));
        return m_applications[size_t(i)].pid;
    }
    return std::unexpected(DesktopError::noSuchApplication);
}

// RunningApplications

std::expected<QList<RunningApplication>, DesktopError> SimulatedDesktop::runningApplications() {
    std::lock_guard lock(m_mutex);
    if (m_unavailable) return std::unexpected(*m_unavailable);
    QList<RunningApplication> result;
    for (const ApplicationState& application : m_applications)
        if (application.pid != 0) result.append(describeRunning(application));
    return result;
}

std::expected<std::optional<RunningApplication>, DesktopError> SimulatedDesktop::frontmostApplication() {
    std::lock_guard lock(m_mutex);
    if (m_unavailable) return std::unexpected(*m_unavailable);
    const WindowState* front = frontWindow();
    if (front == nullptr) return std::optional<RunningApplication>();
    return describeRunning(m_applications[size_t(front->application)]);
}

std::expected<void, DesktopError> SimulatedDesktop::activate(qint64 pid) {
    std::lock_guard lock(m_mutex);
    if (m_unavailable) return std::unexpected(*m_unavailable);
    for (qsizetype i = 0; i < qsizetype(m_applications.size()); ++i) {
        if (pid <= 0 || m_applications[size_t(i)].pid != pid) continue;
        bringToFront(i);
        return {};
    }
    return std::unexpected(DesktopError::noSuchApplication);
}

std::expected<void, DesktopError> SimulatedDesktop::quit(qint64 pid) {
    std::lock_guard lock(m_mutex);
    if (m_unavailable) return std::unexpected(*m_unavailable);
    ApplicationState* application = applicationWithPid(pid);
    if (application == nullptr) return std::unexpected(DesktopError::noSuchApplication);
    if (m_quitIgnored.contains(application->info.id)) return {};
    return end(pid);
}

std::expected<void, DesktopError> SimulatedDesktop::end(qint64 pid) {
    ApplicationState* application = applicationWithPid(pid);
    if (application == nullptr) return std::unexpected(DesktopError::noSuchApplication);
    for (quint64 window : application->windows) {
        m_stack.removeAll(window);
        m_elements.blur(window);
    }
    application->pid = 0;
    return {};
}

// ScreenCapture

QImage SimulatedDesktop::renderDisplay(const QRect& area) const {
    QImage image(area.size(), QImage::Format_RGB32);
    image.fill(QColor(40, 44, 52));
    QPainter painter(&image);
    painter.translate(-area.topLeft());
    // Back to front, so the front window ends on top.
    for (auto it = m_stack.crbegin(); it != m_stack.crend(); ++it) {
        const WindowState& window = m_windows.at(*it);
        if (!window.onScreen) continue;
        painter.fillRect(window.frame, QColor::fromHsv(int(window.id * 47 % 360), 90, 230));
        m_elements.paint(painter, window.id);
    }
    return image;
}

QCoro::Task<std::expected<QString, ScreenCaptureError>> SimulatedDesktop::captureMainDisplay() {
    QImage image;
    {
        std::lock_guard lock(m_mutex);
        const auto primary = std::find_if(m_displays.cbegin(), m_displays.cend(),
                                          [](const DisplayInfo& display) { return display.primary; });
        if (m_unavailable || primary == m_displays.cend()) co_return std::unexpected(ScreenCaptureError::noDisplay);
        image = renderDisplay(primary->frame);
    }
    co_return savePrivatePng(image, m_capturesDirectory, QStringLiteral("screen"));
}

QCoro::Task<std::expected<QString, ScreenCaptureError>> SimulatedDesktop::captureOwnWindow(QWindow* window) {
    if (!window || !window->isVisible()) co_return std::unexpected(ScreenCaptureError::noWindow);
    std::function<QImage(QWindow*)> render;
    {
        std::lock_guard lock(m_mutex);
        render = m_renderOwnWindow;
    }
    QImage image;
    if (render) {
        image = render(window);
    } else {
        image = QImage(window->size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
        image.fill(Qt::white);
    }
    co_return savePrivatePng(image, m_capturesDirectory, QStringLiteral("canvas"));
}

QCoro::Task<std::expected<ScreenCapture::GroundingFrame, ScreenCaptureError>> SimulatedDesktop::captureGroundingFrame(
    std::optional<QRect> preferredFrame, std::optional<qint64> targetPid, int maxWidth) {
    GroundingFrame frame;
    QImage image;
    {
        std::lock_guard lock(m_mutex);
        if (m_unavailable || m_displays.isEmpty()) co_return std::unexpected(ScreenCaptureError::noDisplay);
        const WindowState* target = nullptr;
        qint64 bestOverlap = -1;
        for (quint64 id : std::as_const(m_stack)) {
            const WindowState& window = m_windows.at(id);
            if (!targetPid || !window.onScreen || m_applications[size_t(window.application)].pid != *targetPid)
                continue;
            const QRect overlap = preferredFrame ? window.frame.intersected(*preferredFrame) : QRect();
            const qint64 area = overlap.isEmpty() ? 0 : qint64(overlap.width()) * overlap.height();
            if (area > bestOverlap) {
                bestOverlap = area;
                target = &window;
            }
        }
        if (target != nullptr) {
            frame.displayFrame = target->frame;
            frame.capturedTargetWindow = true;
        } else {
            const QPoint anchor = preferredFrame ? preferredFrame->center() : m_pointer;
            frame.displayFrame = m_displays.first().frame;
            for (const DisplayInfo& display : std::as_const(m_displays))
                if (display.frame.contains(anchor)) frame.displayFrame = display.frame;
        }
        image = renderDisplay(frame.displayFrame);
    }
    auto jpeg = QtImageCodec().encodeJpeg(image, maxWidth, kGroundingJpegQuality);
    if (!jpeg) co_return std::unexpected(ScreenCaptureError::renderFailed);
    frame.jpeg = std::move(*jpeg);
    co_return frame;
}

void SimulatedDesktop::playShutterSound() {
    std::lock_guard lock(m_mutex);
    m_shutterSounds += 1;
}

// ScreenInfo

QList<DisplayInfo> SimulatedDesktop::displays() {
    std::lock_guard lock(m_mutex);
    if (m_unavailable) return {};
    return m_displays;
}

std::optional<QPoint> SimulatedDesktop::pointerPosition() {
    std::lock_guard lock(m_mutex);
    if (m_unavailable) return std::nullopt;
    return m_pointer;
}

// Applications and windows: app actions and window management

void SimulatedDesktop::setWorkArea(QRect area) {
    std::lock_guard lock(m_mutex);
    m_workArea = area;
}

void SimulatedDesktop::setFrameDrift(int pixels) {
    std::lock_guard lock(m_mutex);
    m_frameDrift = pixels;
}

void SimulatedDesktop::setQuitIgnored(const QString& applicationId, bool ignored) {
    std::lock_guard lock(m_mutex);
    m_quitIgnored.removeAll(applicationId);
    if (ignored) m_quitIgnored.append(applicationId);
}

std::expected<QRect, DesktopError> SimulatedDesktop::workArea() {
    std::lock_guard lock(m_mutex);
    if (m_unavailable) return std::unexpected(*m_unavailable);
    return m_workArea;
}

std::expected<WindowPlacement, DesktopError> SimulatedDesktop::placement(quint64 window) {
    std::lock_guard lock(m_mutex);
    if (m_unavailable) return std::unexpected(*m_unavailable);
    const auto found = m_windows.find(window);
    if (found == m_windows.end()) return std::unexpected(DesktopError::noSuchWindow);
    return WindowPlacement{found->second.frame, m_minimized.contains(window), m_fullscreen.contains(window)};
}

std::expected<void, DesktopError> SimulatedDesktop::setFrame(quint64 window, QRect frame) {
    std::lock_guard lock(m_mutex);
    if (m_unavailable) return std::unexpected(*m_unavailable);
    const auto found = m_windows.find(window);
    if (found == m_windows.end()) return std::unexpected(DesktopError::noSuchWindow);
    found->second.frame = frame.translated(m_frameDrift, 0);
    m_fullscreen.erase(window);
    m_events.append(
        QStringLiteral("frame:%1,%2 %3x%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height()));
    return {};
}

std::expected<void, DesktopError> SimulatedDesktop::setMinimized(quint64 window, bool minimized) {
    std::lock_guard lock(m_mutex);
    if (m_unavailable) return std::unexpected(*m_unavailable);
    const auto found = m_windows.find(window);
    if (found == m_windows.end()) return std::unexpected(DesktopError::noSuchWindow);
    found->second.onScreen = !minimized;
    if (minimized)
        m_minimized.insert(window);
    else
        m_minimized.erase(window);
    return {};
}

std::expected<void, DesktopError> SimulatedDesktop::setFullscreen(quint64 window, bool fullscreen) {
    std::lock_guard lock(m_mutex);
    if (m_unavailable) return std::unexpected(*m_unavailable);
    if (!m_windows.contains(window)) return std::unexpected(DesktopError::noSuchWindow);
    if (fullscreen)
        m_fullscreen.insert(window);
    else
        m_fullscreen.erase(window);
    return {};
}

std::expected<void, DesktopError> SimulatedDesktop::forceQuit(qint64 pid) {
    std::lock_guard lock(m_mutex);
    if (m_unavailable) return std::unexpected(*m_unavailable);
    return end(pid);
}

// --- Keys, clipboard, screen text ---

std::expected<std::optional<QString>, DesktopError> SimulatedDesktop::selectedText(AccessibilityElementId element) {
    std::lock_guard lock(m_mutex);
    if (const auto error = unreadable()) return std::unexpected(*error);
    return m_elements.selectedText(element);
}

// --- Host accessibility: every window of an application, selections, press replies ---

std::expected<std::vector<AccessibilityWindowTree>, DesktopError> SimulatedDesktop::windowTrees(
    qint64 pid, AccessibilityTreeLimits limits) {
    std::lock_guard lock(m_mutex);
    if (const auto error = unreadable()) return std::unexpected(*error);
    const ApplicationState* application = applicationWithPid(pid);
    if (application == nullptr) return std::unexpected(DesktopError::noSuchApplication);
    std::vector<AccessibilityWindowTree> trees;
    for (quint64 id : application->windows) {
        const WindowState& window = m_windows.at(id);
        AccessibilityWindowTree tree{pid, application->info.name, window.title, window.frame,
                                     m_elements.tree(window.root, limits)};
        tree.minimized = m_minimized.contains(id);
        // A window off the screen is not showing, as a toolkit says of one it has not mapped.
        if (!window.onScreen) tree.root.hidden = true;
        trees.push_back(std::move(tree));
    }
    return trees;
}

std::expected<std::optional<AccessibilityTextRange>, DesktopError> SimulatedDesktop::selectedRange(
    AccessibilityElementId element) {
    std::lock_guard lock(m_mutex);
    if (const auto error = unreadable()) return std::unexpected(*error);
    return m_elements.selectedRange(element);
}

// --- Pointer input ---

namespace {

QString simulatedButtonName(PointerButton button) {
    return button == PointerButton::left ? QStringLiteral("left") : QStringLiteral("right");
}

}  // namespace

std::expected<PointerDelivery, DesktopError> SimulatedDesktop::postPointerEvent(QPoint point, qint64 pid,
                                                                                const QString& event) {
    std::lock_guard lock(m_mutex);
    if (m_unavailable) return std::unexpected(*m_unavailable);
    if (pid <= 0) return std::unexpected(DesktopError::invalidArgument);
    // As on X11: the event goes to whatever window is in front at the point.
    for (quint64 id : std::as_const(m_stack)) {
        const WindowState& window = m_windows.at(id);
        if (!window.onScreen || !window.frame.contains(point)) continue;
        if (m_applications[size_t(window.application)].pid != pid) return PointerDelivery::notPosted;
        m_pointer = point;
        m_events.append(event);
        return PointerDelivery::posted;
    }
    return PointerDelivery::notPosted;
}

std::expected<PointerDelivery, DesktopError> SimulatedDesktop::postPointerMove(QPoint point, qint64 pid) {
    return postPointerEvent(point, pid, QStringLiteral("move:%1,%2").arg(point.x()).arg(point.y()));
}

std::expected<PointerDelivery, DesktopError> SimulatedDesktop::postButtonDown(QPoint point, PointerButton button,
                                                                              qint64 pid) {
    return postPointerEvent(
        point, pid, QStringLiteral("down:%1,%2:%3").arg(point.x()).arg(point.y()).arg(simulatedButtonName(button)));
}

std::expected<void, DesktopError> SimulatedDesktop::postButtonUp(QPoint point, PointerButton button) {
    std::lock_guard lock(m_mutex);
    if (m_unavailable) return std::unexpected(*m_unavailable);
    m_pointer = point;
    m_events.append(QStringLiteral("up:%1,%2:%3").arg(point.x()).arg(point.y()).arg(simulatedButtonName(button)));
    return {};
}

std::expected<PointerDelivery, DesktopError> SimulatedDesktop::postScrollWheel(QPoint point, int verticalLines,
                                                                               int horizontalLines, qint64 pid) {
    return postPointerEvent(
        point, pid,
        QStringLiteral("wheel:%1,%2:%3,%4").arg(point.x()).arg(point.y()).arg(verticalLines).arg(horizontalLines));
}

std::expected<void, DesktopError> SimulatedDesktop::warpPointer(QPoint point) {
    std::lock_guard lock(m_mutex);
    if (m_unavailable) return std::unexpected(*m_unavailable);
    m_pointer = point;
    m_events.append(QStringLiteral("warp:%1,%2").arg(point.x()).arg(point.y()));
    return {};
}

}  // namespace qm
