#include "Platform/Linux/X11GlobalHotKeys.h"

#include <array>

#include <QHash>
#include <QSocketNotifier>

#include "Foundation/Runtime/Logging.h"
#include "Platform/Linux/X11KeyMapping.h"
#include "Platform/Linux/X11WindowServer.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace qm {

QM_LOGGING_CATEGORY(lcX11HotKeys, "hotkeys")

namespace {

struct Grab {
    KeyCode keyCode = 0;
    unsigned int modifiers = 0;
    HotKeyIdentifier identifier;
    bool isDown = false;
};

// Grab errors arrive through Xlib's one process-wide handler; it is ours only
// for the span of one grab and forwards everything about other connections.
Display* gTrappedDisplay = nullptr;
int gTrappedError = 0;
XErrorHandler gPreviousHandler = nullptr;

int trapError(Display* display, XErrorEvent* event) {
    if (display == gTrappedDisplay) {
        if (gTrappedError == 0) gTrappedError = event->error_code;
        return 0;
    }
    return gPreviousHandler != nullptr ? gPreviousHandler(display, event) : 0;
}

class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) {
        gTrappedDisplay = display;
        gTrappedError = 0;
        gPreviousHandler = XSetErrorHandler(trapError);
    }
    ~ErrorTrap() {
        XSetErrorHandler(gPreviousHandler);
        gTrappedDisplay = nullptr;
        gPreviousHandler = nullptr;
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits for the server to answer everything sent so far.
    int sync(Display* display) {
        XSync(display, False);
        return gTrappedError;
    }
};

// The modifier that Num Lock sets on this keyboard, if any.
unsigned int numLockMask(Display* display) {
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    if (numLock == 0) return 0;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) return 0;
    unsigned int mask = 0;
    for (int modifier = 0; modifier < 8 && mask == 0; ++modifier) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            if (map->modifiermap[modifier * map->max_keypermod + k] == numLock) {
                mask = 1u << modifier;
                break;
            }
        }
    }
    XFreeModifiermap(map);
    return mask;
}

}  // namespace

struct X11GlobalHotKeys::Connection {
    Display* display = nullptr;
    Window root = 0;
    unsigned int lockMasks[4] = {};
    std::unique_ptr<QSocketNotifier> notifier;
    EventHandler handler;
    QHash<HotKeyHandle, Grab> grabs;
    HotKeyHandle nextHandle = 1;

    ~Connection() {
        notifier.reset();
        for (const Grab& grab : std::as_const(grabs)) ungrab(grab);
        if (display != nullptr) XCloseDisplay(display);
    }

    // A grab matches exactly its modifiers, so Caps Lock and Num Lock being on
    // would otherwise hide the shortcut.
    void grabVariants(const Grab& grab) {
        for (unsigned int lock : lockMasks)
            XGrabKey(display, grab.keyCode, grab.modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
    }

    void ungrab(const Grab& grab) {
        for (unsigned int lock : lockMasks) XUngrabKey(display, grab.keyCode, grab.modifiers | lock, root);
        // Wait until the server has let go, so whoever grabs next finds the keys free.
        XSync(display, False);
    }

    void drain() {
        while (display != nullptr && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == KeyPress || event.type == KeyRelease) dispatch(event.xkey);
        }
    }

    void dispatch(const XKeyEvent& key) {
        const unsigned int significant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
        for (Grab& grab : grabs) {
            if (grab.keyCode != key.keycode) continue;
            if (key.type == KeyPress) {
                if ((key.state & significant) != grab.modifiers) continue;
                // A held key repeats its press; the shortcut was pressed once.
                if (grab.isDown) return;
                grab.isDown = true;
                deliver(HotKeyEventKind::pressed, grab.identifier);
                return;
            }
            // The modifiers may already be up when the key is released.
            if (!grab.isDown) continue;
            if (isAutoRepeatRelease(key)) return;
            grab.isDown = false;
            deliver(HotKeyEventKind::released, grab.identifier);
            return;
        }
    }

    // Without detectable auto-repeat a held key sends release and press pairs
    // with one time stamp; that release is not the user letting go.
    bool isAutoRepeatRelease(const XKeyEvent& key) {
        if (XEventsQueued(display, QueuedAfterReading) == 0) return false;
        XEvent next;
        XPeekEvent(display, &next);
        if (next.type != KeyPress || next.xkey.keycode != key.keycode || next.xkey.time != key.time) return false;
        XNextEvent(display, &next);
        return true;
    }

    void deliver(HotKeyEventKind kind, HotKeyIdentifier identifier) {
        if (handler) handler(kind, identifier);
    }
};

X11GlobalHotKeys::X11GlobalHotKeys(QString displayName) : m_displayName(std::move(displayName)) {}

X11GlobalHotKeys::~X11GlobalHotKeys() = default;

bool X11GlobalHotKeys::connect() {
    if (m_connection) return true;
    const QByteArray name = m_displayName.toLocal8Bit();
    if (name.isEmpty() && qEnvironmentVariableIsEmpty("DISPLAY")) {
        qCInfo(lcX11HotKeys, "event=connect result=no-display");
        return false;
    }
    // Under Wayland a grab on Xwayland's root sees keys only while an X window has the
    // focus: it would look taken and work almost nowhere.
    if (name.isEmpty() && X11WindowServer::Environment::fromProcess().isWaylandSession()) {
        qCInfo(lcX11HotKeys, "event=connect result=wayland-session");
        return false;
    }
    Display* display = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
    if (display == nullptr) {
        qCWarning(lcX11HotKeys, "event=connect result=unreachable");
        return false;
    }
    auto connection = std::make_unique<Connection>();
    connection->display = display;
    connection->root = DefaultRootWindow(display);
    const unsigned int numLock = numLockMask(display);
    connection->lockMasks[0] = 0;
    connection->lockMasks[1] = LockMask;
    connection->lockMasks[2] = numLock;
    connection->lockMasks[3] = numLock | LockMask;
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display, True, &supported);
    connection->notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
    Connection* raw = connection.get();
    QObject::connect(connection->notifier.get(), &QSocketNotifier::activated, connection->notifier.get(),
                     [raw] { raw->drain(); });
    m_connection = std::move(connection);
    return true;
}

bool X11GlobalHotKeys::installEventHandler(EventHandler handler) {
    if (!connect()) return false;
    m_connection->handler = std::move(handler);
    return true;
}

void X11GlobalHotKeys::removeEventHandler() {
    if (m_connection) m_connection->handler = nullptr;
}

std::expected<HotKeyHandle, std::int32_t> X11GlobalHotKeys::registerHotKey(quint32 keyCode, quint32 modifiers,
                                                                           HotKeyIdentifier identifier) {
    if (!connect()) return std::unexpected(noEventSourceStatus);
    const std::optional<quint32> keysym = X11KeyMapping::keysym(keyCode);
    const KeyCode code = keysym ? XKeysymToKeycode(m_connection->display, *keysym) : 0;
    if (code == 0) return std::unexpected(unknownKeyStatus);

    Grab grab{code, X11KeyMapping::modifierMask(modifiers), identifier, false};
    int error = 0;
    {
        ErrorTrap trap(m_connection->display);
        m_connection->grabVariants(grab);
        error = trap.sync(m_connection->display);
        if (error != 0) {
            // Some variants may have been taken before one was refused.
            m_connection->ungrab(grab);
            trap.sync(m_connection->display);
        }
    }
    // Syncing may have read events that the socket will not announce again.
    QMetaObject::invokeMethod(
        m_connection->notifier.get(), [raw = m_connection.get()] { raw->drain(); }, Qt::QueuedConnection);
    if (error != 0) return std::unexpected(error);
    const HotKeyHandle handle = m_connection->nextHandle++;
    m_connection->grabs.insert(handle, grab);
    return handle;
}

void X11GlobalHotKeys::unregisterHotKey(HotKeyHandle handle) {
    if (!m_connection) return;
    const auto it = m_connection->grabs.constFind(handle);
    if (it == m_connection->grabs.cend()) return;
    m_connection->ungrab(*it);
    m_connection->grabs.erase(it);
}

}  // namespace qm
