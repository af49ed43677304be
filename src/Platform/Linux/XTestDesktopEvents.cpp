#include "Platform/Linux/XTestDesktopEvents.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QHash>
#include <QSet>

#include "Platform/Linux/UnavailableDesktopEvents.h"
#include "Platform/Linux/X11Connection.h"
#include "Platform/Linux/X11KeyMapping.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace qm {
namespace {

// For an application that takes no pings: long enough, when it is not busy, to read a
// new keyboard mapping before the key that needs it.
constexpr auto kRemapPause = std::chrono::milliseconds(20);
// How long an application that takes pings may take to answer one.
constexpr auto kPingLimit = std::chrono::milliseconds(500);

UnavailableDesktopEvents::Environment unavailableEnvironment(const X11WindowServer::Environment& environment) {
    return {environment.display, environment.waylandDisplay, environment.sessionType};
}

struct Stroke {
    KeyCode code;
    bool shift;
};

// The server's keyboard mapping as it stands, read at the start of each text: the
// keys that type each keysym and the key codes with no symbol, which we may remap.
class Keyboard {
public:
    // `catchUp` returns once the application in front has read the events sent so far.
    Keyboard(Display* display, std::function<void()> catchUp) : m_display(display), m_catchUp(std::move(catchUp)) {
        int minimum = 0;
        int maximum = 0;
        XDisplayKeycodes(display, &minimum, &maximum);
        int perCode = 0;
        KeySym* map = XGetKeyboardMapping(display, KeyCode(minimum), maximum - minimum + 1, &perCode);
        if (map == nullptr) return;
        for (int code = minimum; code <= maximum; ++code) {
            const KeySym* syms = map + (code - minimum) * perCode;
            bool empty = true;
            for (int level = 0; level < perCode; ++level) empty = empty && syms[level] == NoSymbol;
            if (empty) {
                m_spare.append(KeyCode(code));
                continue;
            }
            // The first group's first two levels: alone and with Shift, a key alone preferred.
            for (int level = 0; level < std::min(perCode, 2); ++level) {
                if (syms[level] == NoSymbol) continue;
                const auto known = m_keys.constFind(syms[level]);
                if (known == m_keys.cend() || (known->shift && level == 0))
                    m_keys.insert(syms[level], Stroke{KeyCode(code), level == 1});
            }
        }
        XFree(map);
        m_shift = XKeysymToKeycode(display, XK_Shift_L);
    }

    ~Keyboard() { restore(); }
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    // The key for the keysym, remapping a spare key code for it when no key has it;
    // nothing when every spare code is taken by another character.
    std::optional<Stroke> stroke(KeySym keysym) {
        if (const auto found = m_keys.constFind(keysym); found != m_keys.cend()) {
            if (found->shift && m_shift == 0) return std::nullopt;
            return *found;
        }
        if (m_spare.isEmpty()) return std::nullopt;
        const KeyCode code = m_spare.takeFirst();
        // Both levels, so a held Shift types the same character.
        KeySym syms[2] = {keysym, keysym};
        XChangeKeyboardMapping(m_display, code, 2, syms, 1);
        m_remapped.append(code);
        m_keys.insert(keysym, Stroke{code, false});
        m_unsettled = true;
        return Stroke{code, false};
    }

    // Waits until the application has read the mappings just changed: it reads the
    // server's mapping when it sees the change, so a code given back before then
    // would reach it with no symbol.
    void settle() {
        if (!m_unsettled) return;
        XSync(m_display, False);
        m_catchUp();
        m_unsettled = false;
    }

    bool hasRemapped() const { return !m_remapped.isEmpty(); }

    // Gives every remapped code back its emptiness, once the keys typed on them have
    // been read with their mapping.
    void restore() {
        if (m_remapped.isEmpty()) return;
        XSync(m_display, False);
        m_catchUp();
        KeySym none[2] = {NoSymbol, NoSymbol};
        for (const KeyCode code : std::as_const(m_remapped)) {
            XChangeKeyboardMapping(m_display, code, 2, none, 1);
            m_spare.append(code);
        }
        for (auto it = m_keys.begin(); it != m_keys.end();)
            it = m_remapped.contains(it->code) ? m_keys.erase(it) : std::next(it);
        m_remapped.clear();
        XSync(m_display, False);
    }

    KeyCode shift() const { return m_shift; }

private:
    Display* m_display;
    std::function<void()> m_catchUp;
    QHash<KeySym, Stroke> m_keys;
    QList<KeyCode> m_spare;
    QList<KeyCode> m_remapped;
    KeyCode m_shift = 0;
    bool m_unsettled = false;
};

// Reads what the server sent: only a changed keyboard mapping matters, to keep
// Xlib's copy of it current.
void drainEvents(Display* display) {
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
    }
}

bool takesPings(const X11Connection& x, Window window) {
    Atom* protocols = nullptr;
    int count = 0;
    if (XGetWMProtocols(x.display(), window, &protocols, &count) == 0) return false;
    const Atom ping = x.atom("_NET_WM_PING");
    const bool found = std::find(protocols, protocols + count, ping) != protocols + count;
    XFree(protocols);
    return found;
}

// Returns once the application of `window` has read every event sent to it before:
// it answers the window manager's ping (to the root, where we listen for it) in the
// order of its events. An application that takes no pings gets a pause instead.
void catchUp(const X11Connection& x, std::optional<quint64> window) {
    if (!window || !takesPings(x, Window(*window))) {
        std::this_thread::sleep_for(kRemapPause);
        return;
    }
    static std::atomic<long> tokens = 1;
    const long token = tokens++;
    Display* display = x.display();
    const Atom protocols = x.atom("WM_PROTOCOLS");
    const Atom ping = x.atom("_NET_WM_PING");
    // Toolkits answer to the root with either mask beside the window manager's redirect.
    XSelectInput(display, x.root(), StructureNotifyMask | SubstructureNotifyMask);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(*window);
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(ping);
    event.xclient.data.l[1] = token;  // the timestamp, echoed back
    event.xclient.data.l[2] = long(*window);
    XSendEvent(display, Window(*window), False, NoEventMask, &event);
    XFlush(display);
    const auto deadline = std::chrono::steady_clock::now() + kPingLimit;
    bool answered = false;
    while (!answered) {
        while (!answered && XPending(display) > 0) {
            XEvent reply;
            XNextEvent(display, &reply);
            if (reply.type == MappingNotify) XRefreshKeyboardMapping(&reply.xmapping);
            answered = reply.type == ClientMessage && reply.xclient.message_type == protocols &&
                       Atom(reply.xclient.data.l[0]) == ping && reply.xclient.data.l[1] == token;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (answered || left.count() <= 0) break;
        pollfd wait{ConnectionNumber(display), POLLIN, 0};
        ::poll(&wait, 1, int(left.count()) + 1);
    }
    XSelectInput(display, x.root(), NoEventMask);
    XSync(display, False);
    drainEvents(display);
}

void press(Display* display, const Stroke& stroke, KeyCode shift) {
    if (stroke.shift) XTestFakeKeyEvent(display, shift, True, CurrentTime);
    XTestFakeKeyEvent(display, stroke.code, True, CurrentTime);
    XTestFakeKeyEvent(display, stroke.code, False, CurrentTime);
    if (stroke.shift) XTestFakeKeyEvent(display, shift, False, CurrentTime);
}

// The key codes of the modifiers whose rows are named (Shift, Control… as ShiftMapIndex…).
QList<KeyCode> modifierKeys(Display* display, std::initializer_list<int> rows) {
    QList<KeyCode> keys;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) return keys;
    for (const int row : rows)
        for (int i = 0; i < map->max_keypermod; ++i)
            if (const KeyCode code = map->modifiermap[row * map->max_keypermod + i]; code != 0) keys.append(code);
    XFreeModifiermap(map);
    return keys;
}

// The process a window names in _NET_WM_PID; none when it names none.
std::optional<qint64> xtestWindowPid(const X11Connection& x, Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(x.display(), window, x.atom("_NET_WM_PID"), 0, 1, False, XA_CARDINAL, &type,
                                          &format, &count, &after, &data);
    std::optional<qint64> pid;
    if (status == Success && type == XA_CARDINAL && format == 32 && count == 1 && data != nullptr)
        pid = qint64(*reinterpret_cast<unsigned long*>(data));
    if (data != nullptr) XFree(data);
    return pid;
}

// The process of the window that a pointer event at `point` reaches: the deepest
// mapped window there that names its process (a window manager's frame names none,
// the client inside it does). None when no window there says.
std::optional<qint64> xtestProcessAt(const X11Connection& x, QPoint point) {
    std::optional<qint64> owner;
    Window current = x.root();
    for (int depth = 0; depth < 32; ++depth) {
        int localX = 0;
        int localY = 0;
        Window child = None;
        if (!XTranslateCoordinates(x.display(), x.root(), current, point.x(), point.y(), &localX, &localY, &child) ||
            child == None)
            break;
        current = child;
        if (const std::optional<qint64> pid = xtestWindowPid(x, child)) owner = pid;
    }
    return owner;
}

unsigned int xtestButtonNumber(PointerButton button) { return button == PointerButton::right ? 3 : 1; }

}  // namespace

// Reads XInput 2 raw events on its own connection and thread and counts those of
// the devices that are not XTEST's.
class XTestDesktopEvents::RawInputCounter {
public:
    static std::unique_ptr<RawInputCounter> start(const QString& display) {
        auto connection = std::make_unique<X11Connection>(display);
        Display* x = connection->display();
        if (x == nullptr) return nullptr;
        int opcode = 0;
        int event = 0;
        int error = 0;
        if (!XQueryExtension(x, "XInputExtension", &opcode, &event, &error)) return nullptr;
        int major = 2;
        int minor = 2;
        if (XIQueryVersion(x, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2)) return nullptr;
        const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) return nullptr;
        return std::unique_ptr<RawInputCounter>(new RawInputCounter(std::move(connection), opcode, wake));
    }

    ~RawInputCounter() {
        const quint64 one = 1;
        // A full counter still wakes the thread; nothing else can fail on an eventfd of our own.
        (void)!::write(m_wake, &one, sizeof one);
        m_thread.join();
        ::close(m_wake);
    }

    UserInteractionSnapshot snapshot() const {
        std::lock_guard lock(m_mutex);
        return m_counts;
    }

private:
    RawInputCounter(std::unique_ptr<X11Connection> connection, int opcode, int wake)
        : m_connection(std::move(connection)), m_opcode(opcode), m_wake(wake) {
        Display* x = m_connection->display();
        // Every device: slaves report each event once, and masters again, which are skipped.
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XISetMask(bits, XI_RawButtonPress);
        XISetMask(bits, XI_HierarchyChanged);
        XIEventMask mask{XIAllDevices, int(sizeof bits), bits};
        XISelectEvents(x, m_connection->root(), &mask, 1);
        readDevices();
        readModifiers();
        // Counting starts here, before the constructor returns.
        XSync(x, False);
        m_thread = std::thread([this] { run(); });
    }

    void run() {
        Display* x = m_connection->display();
        pollfd waits[2] = {{ConnectionNumber(x), POLLIN, 0}, {m_wake, POLLIN, 0}};
        for (;;) {
            while (XPending(x) > 0) {
                XEvent event;
                XNextEvent(x, &event);
                handle(event);
            }
            if (::poll(waits, 2, -1) < 0 && errno != EINTR) return;
            if (waits[1].revents != 0) return;
            if ((waits[0].revents & (POLLERR | POLLHUP)) != 0) return;
        }
    }

    void handle(XEvent& event) {
        Display* x = m_connection->display();
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            if (event.xmapping.request == MappingModifier) readModifiers();
            return;
        }
        if (event.type != GenericEvent || event.xcookie.extension != m_opcode) return;
        if (!XGetEventData(x, &event.xcookie)) return;
        if (event.xcookie.evtype == XI_HierarchyChanged) {
            readDevices();
        } else {
            const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
            if (m_userDevices.contains(raw->deviceid)) {
                RawInput input{RawInput::Kind::buttonPress, raw->detail, false};
                if (event.xcookie.evtype == XI_RawKeyPress) input.kind = RawInput::Kind::keyPress;
                if (event.xcookie.evtype == XI_RawKeyRelease) input.kind = RawInput::Kind::keyRelease;
                input.modifier = input.kind != RawInput::Kind::buttonPress && m_modifiers.contains(raw->detail);
                std::lock_guard lock(m_mutex);
                count(m_counts, input);
            }
        }
        XFreeEventData(x, &event.xcookie);
    }

    // The slave devices, which report the events of the hardware, without XTEST's.
    void readDevices() {
        m_userDevices.clear();
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(m_connection->display(), XIAllDevices, &count);
        if (devices == nullptr) return;
        for (int i = 0; i < count; ++i) {
            const XIDeviceInfo& device = devices[i];
            const bool slave =
                device.use == XISlavePointer || device.use == XISlaveKeyboard || device.use == XIFloatingSlave;
            if (slave && !isSyntheticDevice(QByteArrayView(device.name))) m_userDevices.insert(device.deviceid);
        }
        XIFreeDeviceInfo(devices);
    }

    void readModifiers() {
        m_modifiers.clear();
        const QList<KeyCode> keys =
            modifierKeys(m_connection->display(), {ShiftMapIndex, LockMapIndex, ControlMapIndex, Mod1MapIndex,
                                                   Mod2MapIndex, Mod3MapIndex, Mod4MapIndex, Mod5MapIndex});
        for (const KeyCode code : keys) m_modifiers.insert(code);
    }

    std::unique_ptr<X11Connection> m_connection;
    const int m_opcode;
    const int m_wake;
    // Read and written by the reading thread only.
    QSet<int> m_userDevices;
    QSet<int> m_modifiers;
    mutable std::mutex m_mutex;
    UserInteractionSnapshot m_counts;
    std::thread m_thread;
};

std::shared_ptr<DesktopEvents> XTestDesktopEvents::forEnvironment(Environment environment) {
    auto events = connect(environment);
    if (events) return std::move(*events);
    return std::make_shared<UnavailableDesktopEvents>(unavailableEnvironment(environment));
}

std::expected<std::unique_ptr<XTestDesktopEvents>, DesktopError> XTestDesktopEvents::connect(Environment environment) {
    // Under Wayland an X display reaches only the few X clients, never the desktop.
    if (environment.isWaylandSession()) return std::unexpected(DesktopError::waylandSession);
    if (environment.display.isEmpty()) return std::unexpected(DesktopError::noDisplay);
    auto connection = std::make_unique<X11Connection>(environment.display);
    if (connection->display() == nullptr) return std::unexpected(DesktopError::noDisplay);
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(connection->display(), &event, &error, &major, &minor))
        return std::unexpected(DesktopError::notSupported);
    return std::unique_ptr<XTestDesktopEvents>(new XTestDesktopEvents(std::move(environment), std::move(connection)));
}

XTestDesktopEvents::XTestDesktopEvents(Environment environment, std::unique_ptr<X11Connection> connection)
    : m_environment(std::move(environment)),
      m_windows(m_environment),
      m_connection(std::move(connection)),
      m_counter(RawInputCounter::start(m_environment.display)) {}

XTestDesktopEvents::~XTestDesktopEvents() = default;

std::expected<void, DesktopError> XTestDesktopEvents::postKey(quint32 keyCode, quint32 modifiers) {
    const auto keysym = X11KeyMapping::keysym(keyCode);
    if (!keysym) return std::unexpected(DesktopError::invalidArgument);
    std::lock_guard lock(m_mutex);
    Display* x = m_connection->display();
    drainEvents(x);
    const KeyCode code = XKeysymToKeycode(x, *keysym);
    if (code == 0) return std::unexpected(DesktopError::notSupported);
    const quint32 mask = X11KeyMapping::modifierMask(modifiers);
    QList<KeyCode> held;
    const std::pair<quint32, int> rows[] = {
        {ShiftMask, ShiftMapIndex}, {ControlMask, ControlMapIndex}, {Mod1Mask, Mod1MapIndex}, {Mod4Mask, Mod4MapIndex}};
    for (const auto& [bit, row] : rows) {
        if ((mask & bit) == 0) continue;
        const QList<KeyCode> keys = modifierKeys(x, {row});
        if (keys.isEmpty()) return std::unexpected(DesktopError::notSupported);
        held.append(keys.first());
    }
    for (const KeyCode modifier : std::as_const(held)) XTestFakeKeyEvent(x, modifier, True, CurrentTime);
    XTestFakeKeyEvent(x, code, True, CurrentTime);
    XTestFakeKeyEvent(x, code, False, CurrentTime);
    for (auto it = held.crbegin(); it != held.crend(); ++it) XTestFakeKeyEvent(x, *it, False, CurrentTime);
    XSync(x, False);
    return {};
}

std::expected<qsizetype, DesktopError> XTestDesktopEvents::postText(const QString& text, qint64 expectedPid) {
    if (!X11KeyMapping::typableAsKeys(text)) return std::unexpected(DesktopError::invalidArgument);
    std::lock_guard lock(m_mutex);
    Display* x = m_connection->display();
    drainEvents(x);
    Keyboard keyboard(x, [this] {
        const auto active = m_windows.activeWindow();
        catchUp(*m_connection, active && *active ? std::optional((*active)->id) : std::nullopt);
    });
    qsizetype posted = 0;
    for (const qsizetype end : chunkEnds(text, chunkSize)) {
        if (expectedPid > 0) {
            // A window list that cannot be read proves nothing: stop there too.
            const auto active = m_windows.activeWindow();
            if (!active || !*active || (*active)->ownerPid != expectedPid) break;
        }
        qsizetype at = posted;
        while (at < end) {
            // As many characters as the spare codes serve, then those codes freed for the rest.
            QList<Stroke> strokes;
            qsizetype reached = at;
            while (reached < end) {
                const qsizetype length = text[reached].isHighSurrogate() ? 2 : 1;
                const char32_t codePoint = length == 2 ? QChar::surrogateToUcs4(text[reached], text[reached + 1])
                                                       : char32_t(text[reached].unicode());
                const auto stroke = keyboard.stroke(X11KeyMapping::keysymTyping(codePoint));
                if (!stroke) break;
                strokes.append(*stroke);
                reached += length;
            }
            if (strokes.isEmpty()) {
                if (!keyboard.hasRemapped()) return posted;  // no key, and no spare code to give it one
                keyboard.restore();
                continue;
            }
            keyboard.settle();
            for (const Stroke& stroke : std::as_const(strokes)) press(x, stroke, keyboard.shift());
            XSync(x, False);
            at = reached;
            posted = reached;
        }
    }
    keyboard.restore();
    return posted;
}

std::expected<void, DesktopError> XTestDesktopEvents::postClick(QPoint point, PointerButton button) {
    std::lock_guard lock(m_mutex);
    Display* x = m_connection->display();
    const unsigned int number = button == PointerButton::right ? 3 : 1;
    XTestFakeMotionEvent(x, -1, point.x(), point.y(), CurrentTime);
    XTestFakeButtonEvent(x, number, True, CurrentTime);
    XTestFakeButtonEvent(x, number, False, CurrentTime);
    XSync(x, False);
    return {};
}

std::expected<PointerDelivery, DesktopError> XTestDesktopEvents::postToProcess(QPoint point, qint64 pid,
                                                                               const std::function<void()>& post) {
    if (pid <= 0) return std::unexpected(DesktopError::invalidArgument);
    std::lock_guard lock(m_mutex);
    Display* x = m_connection->display();
    // No other client may map or raise a window between the check and the event.
    XGrabServer(x);
    const bool topmost = xtestProcessAt(*m_connection, point) == pid;
    if (topmost) {
        XTestFakeMotionEvent(x, -1, point.x(), point.y(), CurrentTime);
        post();
    }
    // The round trip lets the server deliver the events before others may act again.
    XSync(x, False);
    XUngrabServer(x);
    XSync(x, False);
    return topmost ? PointerDelivery::posted : PointerDelivery::notPosted;
}

std::expected<PointerDelivery, DesktopError> XTestDesktopEvents::postPointerMove(QPoint point, qint64 pid) {
    return postToProcess(point, pid, [] {});
}

std::expected<PointerDelivery, DesktopError> XTestDesktopEvents::postButtonDown(QPoint point, PointerButton button,
                                                                                qint64 pid) {
    return postToProcess(point, pid, [this, button] {
        XTestFakeButtonEvent(m_connection->display(), xtestButtonNumber(button), True, CurrentTime);
    });
}

std::expected<void, DesktopError> XTestDesktopEvents::postButtonUp(QPoint point, PointerButton button) {
    std::lock_guard lock(m_mutex);
    Display* x = m_connection->display();
    XTestFakeMotionEvent(x, -1, point.x(), point.y(), CurrentTime);
    XTestFakeButtonEvent(x, xtestButtonNumber(button), False, CurrentTime);
    XSync(x, False);
    return {};
}

std::expected<PointerDelivery, DesktopError> XTestDesktopEvents::postScrollWheel(QPoint point, int verticalLines,
                                                                                 int horizontalLines, qint64 pid) {
    const QList<std::pair<unsigned int, int>> notches = wheelNotches(verticalLines, horizontalLines);
    return postToProcess(point, pid, [this, &notches] {
        Display* x = m_connection->display();
        for (const auto& [button, count] : notches) {
            for (int i = 0; i < count; ++i) {
                XTestFakeButtonEvent(x, button, True, CurrentTime);
                XTestFakeButtonEvent(x, button, False, CurrentTime);
            }
        }
    });
}

std::expected<void, DesktopError> XTestDesktopEvents::warpPointer(QPoint point) {
    std::lock_guard lock(m_mutex);
    Display* x = m_connection->display();
    XWarpPointer(x, None, m_connection->root(), 0, 0, 0, 0, point.x(), point.y());
    XSync(x, False);
    return {};
}

QList<std::pair<unsigned int, int>> XTestDesktopEvents::wheelNotches(int verticalLines, int horizontalLines) {
    constexpr int kLinesPerNotch = 3;
    const auto notchesOf = [](int lines) { return (std::abs(lines) + kLinesPerNotch - 1) / kLinesPerNotch; };
    QList<std::pair<unsigned int, int>> notches;
    if (verticalLines != 0) notches.append({verticalLines > 0 ? 4u : 5u, notchesOf(verticalLines)});
    if (horizontalLines != 0) notches.append({horizontalLines > 0 ? 6u : 7u, notchesOf(horizontalLines)});
    return notches;
}

std::expected<bool, DesktopError> XTestDesktopEvents::modifiersHeld() {
    std::lock_guard lock(m_mutex);
    Display* x = m_connection->display();
    char keys[32] = {};
    XQueryKeymap(x, keys);
    for (const KeyCode code : modifierKeys(x, {ShiftMapIndex, ControlMapIndex, Mod1MapIndex, Mod4MapIndex}))
        if ((keys[code / 8] & (1 << (code % 8))) != 0) return true;
    return false;
}

std::expected<UserInteractionSnapshot, DesktopError> XTestDesktopEvents::userInteraction() {
    if (!m_counter) return std::unexpected(DesktopError::notSupported);
    return m_counter->snapshot();
}

QList<qsizetype> XTestDesktopEvents::chunkEnds(QStringView text, qsizetype size) {
    QList<qsizetype> ends;
    qsizetype at = 0;
    while (at < text.size()) {
        qsizetype end = std::min(at + std::max<qsizetype>(size, 2), text.size());
        if (end < text.size() && text[end - 1].isHighSurrogate() && text[end].isLowSurrogate()) --end;
        ends.append(end);
        at = end;
    }
    return ends;
}

bool XTestDesktopEvents::isSyntheticDevice(QByteArrayView name) {
    // The server names them after their master: "Virtual core XTEST keyboard", "<master> XTEST pointer".
    return name.contains(QByteArrayView(" XTEST keyboard")) || name.contains(QByteArrayView(" XTEST pointer"));
}

void XTestDesktopEvents::count(UserInteractionSnapshot& counts, const RawInput& input) {
    switch (input.kind) {
    case RawInput::Kind::keyPress: ++(input.modifier ? counts.flagsChanged : counts.keyDown); return;
    case RawInput::Kind::keyRelease:
        if (input.modifier) ++counts.flagsChanged;
        return;
    case RawInput::Kind::buttonPress:
        if (input.detail == 1) {
            ++counts.leftMouseDown;
        } else if (input.detail == 3) {
            ++counts.rightMouseDown;
        } else if (input.detail >= 4 && input.detail <= 7) {
            ++counts.scrollWheel;
        } else {
            ++counts.otherMouseDown;
        }
        return;
    }
}

}  // namespace qm
