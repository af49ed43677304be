#include "Platform/Linux/X11WindowServer.h"

#include <algorithm>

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

X11WindowServer::X11WindowServer(Environment environment) : m_environment(std::move(environment)) {}

namespace {

std::expected<std::unique_ptr<X11Connection>, DesktopError> connect(const X11WindowServer::Environment& environment) {
    // Under Wayland an X display only shows the few X clients, never the real desktop.
    if (environment.sessionType == u"wayland" ||
        (environment.display.isEmpty() && !environment.waylandDisplay.isEmpty()))
        return std::unexpected(DesktopError::waylandSession);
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

}  // namespace qm
