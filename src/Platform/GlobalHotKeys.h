#pragma once

#include <cstdint>
#include <expected>
#include <functional>

#include <QtGlobal>

namespace qm {

// What a registration is known by: the application's four-character signature
// and a number of its choosing. Events carry it back.
struct HotKeyIdentifier {
    quint32 signature = 0;
    quint32 id = 0;
    friend bool operator==(const HotKeyIdentifier&, const HotKeyIdentifier&) = default;
};

enum class HotKeyEventKind { pressed, released };

using HotKeyHandle = quint64;

// System-wide key combinations that reach the application whichever window is
// in front. Key codes number the key positions of a US keyboard (A is 0, Return 36)
// and modifiers are a mask (Super 0x100, shift 0x200, Alt 0x800, control 0x1000), as
// settings store them; an implementation maps them onto its own keyboard.
// Main thread only.
class GlobalHotKeys {
public:
    using EventHandler = std::function<void(HotKeyEventKind kind, HotKeyIdentifier identifier)>;

    // Status of a combination that has no key on this keyboard.
    static constexpr std::int32_t unknownKeyStatus = -1;
    // Status when there is no event source to register with.
    static constexpr std::int32_t noEventSourceStatus = -2;

    virtual ~GlobalHotKeys();

    // Starts delivering pressed and released events of registered combinations
    // to `handler`, on the main thread. False when no event source can be
    // reached (no X display: Wayland-only or headless). A second call replaces
    // the handler.
    virtual bool installEventHandler(EventHandler handler) = 0;
    // Stops delivery; registrations stay.
    virtual void removeEventHandler() = 0;

    // Takes the combination for this application. On failure the system's
    // status: for X the protocol error (BadAccess, 10, when another client
    // holds the combination), or one of the statuses above.
    virtual std::expected<HotKeyHandle, std::int32_t> registerHotKey(quint32 keyCode, quint32 modifiers,
                                                                     HotKeyIdentifier identifier) = 0;
    // Unknown handles are ignored.
    virtual void unregisterHotKey(HotKeyHandle handle) = 0;
};

}  // namespace qm
