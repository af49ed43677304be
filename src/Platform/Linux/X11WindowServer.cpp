#include "Platform/Linux/X11WindowServer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "Foundation/Text/DisplayText.h"
#include "Platform/Linux/X11Connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qm {
namespace {

// A property's items, at most 64 KiB of them; a missing or mistyped property gives none.
template <typename Item>
std::optional<QList<Item>> property(const X11Connection& x, Window window, Atom name, Atom type) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x.display(), window, name, 0, 16384, False, type, &actualType, &format, &count, &remaining,
                           &data) != Success)
        return std::nullopt;
    std::optional<QList<Item>> items;
    if (data != nullptr && actualType == type) {
        items.emplace();
        if (format == 32) {
            // Xlib hands 32-bit items back as longs.
            const auto* values = reinterpret_cast<const unsigned long*>(data);
            for (unsigned long i = 0; i < count; ++i) items->append(Item(values[i]));
        } else if (format == 8) {
            for (unsigned long i = 0; i < count; ++i) items->append(Item(data[i]));
        }
    }
    if (data != nullptr) XFree(data);
    return items;
}

QString textProperty(const X11Connection& x, Window window, Atom name, Atom type, bool utf8) {
    const auto bytes = property<char>(x, window, name, type);
    if (!bytes) return {};
    const QByteArray raw(bytes->constData(), bytes->size());
    return utf8 ? QString::fromUtf8(raw) : QString::fromLatin1(raw);
}

QString windowTitle(const X11Connection& x, Window window) {
    QString title = textProperty(x, window, x.atom("_NET_WM_NAME"), x.atom("UTF8_STRING"), true);
    if (title.isEmpty()) title = textProperty(x, window, XA_WM_NAME, XA_STRING, false);
    if (title.isEmpty()) title = textProperty(x, window, XA_WM_NAME, x.atom("UTF8_STRING"), true);
    return DisplayText::withoutControlOrBidiCharacters(title);
}

// /proc/<pid>/comm, read without following links and capped.
QString processName(qint64 pid) {
    if (pid <= 0) return {};
    const QByteArray path = "/proc/" + QByteArray::number(pid) + "/comm";
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {};
    char buffer[64];
    const ssize_t length = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (length <= 0) return {};
    return QString::fromUtf8(buffer, length).trimmed();
}

std::optional<DesktopWindow> describeWindow(const X11Connection& x, Window window) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(x.display(), window, &attributes) == 0) return std::nullopt;
    DesktopWindow result;
    result.id = window;
    const auto pid = property<unsigned long>(x, window, x.atom("_NET_WM_PID"), XA_CARDINAL);
    if (pid && !pid->isEmpty()) result.ownerPid = qint64(pid->first());
    XClassHint hint{};
    if (XGetClassHint(x.display(), window, &hint) != 0) {
        if (hint.res_class != nullptr) result.ownerName = QString::fromLocal8Bit(hint.res_class);
        if (hint.res_name != nullptr) XFree(hint.res_name);
        if (hint.res_class != nullptr) XFree(hint.res_class);
    }
    if (result.ownerName.isEmpty()) result.ownerName = processName(result.ownerPid);
    result.ownerName = DisplayText::withoutControlOrBidiCharacters(result.ownerName);
    result.title = windowTitle(x, window);
    int rootX = 0;
    int rootY = 0;
    Window child = None;
    XTranslateCoordinates(x.display(), window, x.root(), 0, 0, &rootX, &rootY, &child);
    result.frame = QRect(rootX, rootY, attributes.width, attributes.height);
    result.onScreen = attributes.map_state == IsViewable;
    return result;
}

// Bottom to top, as X stacks them.
QList<Window> stackedClients(const X11Connection& x) {
    if (const auto stacking = property<Window>(x, x.root(), x.atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW))
        return *stacking;
    // No window manager: the root's children in stacking order, keeping those an
    // application made (not menus and tooltips) that say who owns them or what they are.
    QList<Window> clients;
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(x.display(), x.root(), &root, &parent, &children, &count) == 0) return clients;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(x.display(), children[i], &attributes) == 0) continue;
        if (attributes.override_redirect || attributes.c_class != InputOutput) continue;
        const auto pid = property<unsigned long>(x, children[i], x.atom("_NET_WM_PID"), XA_CARDINAL);
        if ((pid && !pid->isEmpty()) || !windowTitle(x, children[i]).isEmpty()) clients.append(children[i]);
    }
    if (children != nullptr) XFree(children);
    return clients;
}

// The root's child that holds `window`.
Window topLevel(const X11Connection& x, Window window) {
    for (int depth = 0; depth < 64 && window != None && window != x.root(); ++depth) {
        Window root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(x.display(), window, &root, &parent, &children, &count) == 0) return None;
        if (children != nullptr) XFree(children);
        if (parent == x.root()) return window;
        window = parent;
    }
    return None;
}

}  // namespace

X11WindowServer::Environment X11WindowServer::Environment::fromProcess() {
    return {qEnvironmentVariable("DISPLAY"), qEnvironmentVariable("WAYLAND_DISPLAY"),
            qEnvironmentVariable("XDG_SESSION_TYPE")};
}

bool X11WindowServer::Environment::isWaylandSession() const {
    return sessionType == u"wayland" || (display.isEmpty() && !waylandDisplay.isEmpty());
}

X11WindowServer::X11WindowServer(Environment environment) : m_environment(std::move(environment)) {}

namespace {

std::expected<std::unique_ptr<X11Connection>, DesktopError> connect(const X11WindowServer::Environment& environment) {
    if (environment.isWaylandSession()) return std::unexpected(DesktopError::waylandSession);
    if (environment.display.isEmpty()) return std::unexpected(DesktopError::noDisplay);
    auto connection = std::make_unique<X11Connection>(environment.display);
    if (connection->display() == nullptr) return std::unexpected(DesktopError::noDisplay);
    return connection;
}

}  // namespace

std::expected<QList<DesktopWindow>, DesktopError> X11WindowServer::windows() {
    auto connection = connect(m_environment);
    if (!connection) return std::unexpected(connection.error());
    const X11Connection& x = **connection;
    QList<DesktopWindow> result;
    const QList<Window> stacked = stackedClients(x);
    for (auto it = stacked.crbegin(); it != stacked.crend(); ++it)
        if (auto window = describeWindow(x, *it)) result.append(std::move(*window));
    return result;
}

std::expected<std::optional<DesktopWindow>, DesktopError> X11WindowServer::activeWindow() {
    auto connection = connect(m_environment);
    if (!connection) return std::unexpected(connection.error());
    const X11Connection& x = **connection;
    Window active = None;
    if (const auto named = property<Window>(x, x.root(), x.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW)) {
        if (!named->isEmpty()) active = named->first();
    } else {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(x.display(), &focus, &revert);
        if (focus != None && focus != PointerRoot) active = topLevel(x, focus);
    }
    if (active == None) return std::optional<DesktopWindow>();
    return describeWindow(x, active);
}

bool X11WindowServer::hasWindowManager() {
    auto connection = connect(m_environment);
    if (!connection) return false;
    const X11Connection& x = **connection;
    return property<Window>(x, x.root(), x.atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW).has_value();
}

std::expected<void, DesktopError> X11WindowServer::requestActivation(quint64 window) {
    auto connection = connect(m_environment);
    if (!connection) return std::unexpected(connection.error());
    const X11Connection& x = **connection;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(x.display(), Window(window), &attributes) == 0)
        return std::unexpected(DesktopError::noSuchWindow);
    if (property<Window>(x, x.root(), x.atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW)) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = Window(window);
        event.xclient.message_type = x.atom("_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;  // a pager's request: honoured without focus-stealing checks
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(x.display(), x.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        XRaiseWindow(x.display(), Window(window));
        if (attributes.map_state == IsViewable)
            XSetInputFocus(x.display(), Window(window), RevertToParent, CurrentTime);
    }
    XSync(x.display(), False);
    return {};
}

// --- Moving and resizing ------------------------------------------------------------------

namespace {

constexpr auto settleTimeout = std::chrono::seconds(1);
constexpr auto settleStep = std::chrono::milliseconds(20);

bool windowManagerRuns(const X11Connection& x) {
    return property<Window>(x, x.root(), x.atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW).has_value();
}

std::optional<WindowPlacement> readPlacement(const X11Connection& x, Window window) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(x.display(), window, &attributes) == 0) return std::nullopt;
    int rootX = 0;
    int rootY = 0;
    Window child = None;
    XTranslateCoordinates(x.display(), window, x.root(), 0, 0, &rootX, &rootY, &child);
    QRect frame(rootX, rootY, attributes.width, attributes.height);
    // left, right, top, bottom
    if (const auto extents = property<long>(x, window, x.atom("_NET_FRAME_EXTENTS"), XA_CARDINAL);
        extents && extents->size() == 4)
        frame.adjust(-int(extents->at(0)), -int(extents->at(2)), int(extents->at(1)), int(extents->at(3)));
    WindowPlacement placement;
    placement.frame = frame;
    const auto states = property<Atom>(x, window, x.atom("_NET_WM_STATE"), XA_ATOM).value_or(QList<Atom>());
    placement.fullscreen = states.contains(x.atom("_NET_WM_STATE_FULLSCREEN"));
    const Atom wmState = x.atom("WM_STATE");
    const auto icccm = property<long>(x, window, wmState, wmState);
    placement.minimized = states.contains(x.atom("_NET_WM_STATE_HIDDEN")) ||
                          (icccm && !icccm->isEmpty() && icccm->first() == IconicState);
    return placement;
}

// Waits, bounded, until the window manager has done what was asked.
void settle(const X11Connection& x, Window window, const std::function<bool(const WindowPlacement&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + settleTimeout;
    while (true) {
        XSync(x.display(), False);
        const auto now = readPlacement(x, window);
        if (!now || done(*now) || std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(settleStep);
    }
}

void sendToRoot(const X11Connection& x, Window window, const char* type, std::array<long, 5> data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = x.atom(type);
    event.xclient.format = 32;
    for (std::size_t i = 0; i < data.size(); ++i) event.xclient.data.l[i] = data[i];
    XSendEvent(x.display(), x.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

// _NET_WM_STATE change: 0 remove, 1 add; the source is a pager's (2).
void changeState(const X11Connection& x, Window window, long action, const char* first, const char* second = nullptr) {
    sendToRoot(x, window, "_NET_WM_STATE",
               {action, long(x.atom(first)), second != nullptr ? long(x.atom(second)) : 0L, 2L, 0L});
}

bool near(int a, int b) { return std::abs(a - b) <= 3; }

}  // namespace

std::expected<QRect, DesktopError> X11WindowServer::workArea() {
    auto connection = connect(m_environment);
    if (!connection) return std::unexpected(connection.error());
    const X11Connection& x = **connection;
    if (const auto area = property<long>(x, x.root(), x.atom("_NET_WORKAREA"), XA_CARDINAL)) {
        qsizetype desktop = 0;
        if (const auto current = property<long>(x, x.root(), x.atom("_NET_CURRENT_DESKTOP"), XA_CARDINAL);
            current && !current->isEmpty())
            desktop = qsizetype(current->first());
        if (area->size() < (desktop + 1) * 4) desktop = 0;
        if (area->size() >= 4) {
            const qsizetype at = desktop * 4;
            const QRect rect(int(area->at(at)), int(area->at(at + 1)), int(area->at(at + 2)), int(area->at(at + 3)));
            if (rect.isValid()) return rect;
        }
    }
    const int screen = DefaultScreen(x.display());
    return QRect(0, 0, DisplayWidth(x.display(), screen), DisplayHeight(x.display(), screen));
}

std::expected<WindowPlacement, DesktopError> X11WindowServer::placement(quint64 window) {
    auto connection = connect(m_environment);
    if (!connection) return std::unexpected(connection.error());
    const auto placement = readPlacement(**connection, Window(window));
    if (!placement) return std::unexpected(DesktopError::noSuchWindow);
    return *placement;
}

std::expected<void, DesktopError> X11WindowServer::setFrame(quint64 window, QRect frame) {
    auto connection = connect(m_environment);
    if (!connection) return std::unexpected(connection.error());
    const X11Connection& x = **connection;
    const Window target = Window(window);
    const auto before = readPlacement(x, target);
    if (!before) return std::unexpected(DesktopError::noSuchWindow);
    if (!frame.isValid()) return std::unexpected(DesktopError::invalidArgument);
    if (windowManagerRuns(x)) {
        // A maximised or full-screen window keeps its size until the state is gone.
        const auto states = property<Atom>(x, target, x.atom("_NET_WM_STATE"), XA_ATOM).value_or(QList<Atom>());
        if (states.contains(x.atom("_NET_WM_STATE_FULLSCREEN"))) changeState(x, target, 0, "_NET_WM_STATE_FULLSCREEN");
        if (states.contains(x.atom("_NET_WM_STATE_MAXIMIZED_VERT")) ||
            states.contains(x.atom("_NET_WM_STATE_MAXIMIZED_HORZ")))
            changeState(x, target, 0, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
        XSync(x.display(), False);
        const auto current = readPlacement(x, target).value_or(*before);
        // The decorations stay as they are: the client gets the frame less them.
        XWindowAttributes attributes;
        XGetWindowAttributes(x.display(), target, &attributes);
        const int horizontal = current.frame.width() - attributes.width;
        const int vertical = current.frame.height() - attributes.height;
        const long flags = NorthWestGravity | (1L << 8) | (1L << 9) | (1L << 10) | (1L << 11) | (2L << 12);
        sendToRoot(x, target, "_NET_MOVERESIZE_WINDOW",
                   {flags, long(frame.x()), long(frame.y()), long(std::max(1, frame.width() - horizontal)),
                    long(std::max(1, frame.height() - vertical))});
    } else {
        XMoveResizeWindow(x.display(), target, frame.x(), frame.y(), unsigned(frame.width()), unsigned(frame.height()));
    }
    settle(x, target, [frame](const WindowPlacement& now) {
        return near(now.frame.x(), frame.x()) && near(now.frame.y(), frame.y()) &&
               near(now.frame.width(), frame.width()) && near(now.frame.height(), frame.height());
    });
    return {};
}

std::expected<void, DesktopError> X11WindowServer::setMinimized(quint64 window, bool minimized) {
    auto connection = connect(m_environment);
    if (!connection) return std::unexpected(connection.error());
    const X11Connection& x = **connection;
    const Window target = Window(window);
    if (!readPlacement(x, target)) return std::unexpected(DesktopError::noSuchWindow);
    if (minimized) {
        if (XIconifyWindow(x.display(), target, DefaultScreen(x.display())) == 0)
            return std::unexpected(DesktopError::elementRefused);
    } else {
        XMapWindow(x.display(), target);
    }
    settle(x, target, [minimized](const WindowPlacement& now) { return now.minimized == minimized; });
    return {};
}

std::expected<void, DesktopError> X11WindowServer::setFullscreen(quint64 window, bool fullscreen) {
    auto connection = connect(m_environment);
    if (!connection) return std::unexpected(connection.error());
    const X11Connection& x = **connection;
    const Window target = Window(window);
    if (!readPlacement(x, target)) return std::unexpected(DesktopError::noSuchWindow);
    if (!windowManagerRuns(x)) return std::unexpected(DesktopError::notSupported);
    changeState(x, target, fullscreen ? 1 : 0, "_NET_WM_STATE_FULLSCREEN");
    settle(x, target, [fullscreen](const WindowPlacement& now) { return now.fullscreen == fullscreen; });
    return {};
}

}  // namespace qm
