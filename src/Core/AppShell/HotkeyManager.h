#pragma once

#include <memory>
#include <optional>

#include <QObject>

#include "Core/AppShell/HotkeyBindingRegistry.h"
#include "Platform/GlobalHotKeys.h"

namespace qm {

// The two system-wide shortcuts: voice (pressed and released) and screenshot
// (pressed). Their events become signals on the main thread, in arrival order.
// A combination serves one slot only, and rebinding a slot takes the new
// combination before it lets the old one go. Main thread only.
class HotkeyManager final : public QObject {
    Q_OBJECT
public:
    static constexpr quint32 voiceSlot = 1;
    static constexpr quint32 screenshotSlot = 2;
    // "TNDL", first character in the most significant byte.
    static constexpr quint32 signature =
        (quint32('T') << 24) | (quint32('N') << 16) | (quint32('D') << 8) | quint32('L');

    using Registry = HotkeyBindingRegistry<HotKeyHandle>;

    // `system` outlives the manager.
    explicit HotkeyManager(GlobalHotKeys& system, QObject* parent = nullptr);
    // Key grabs on the X display named by $DISPLAY.
    explicit HotkeyManager(QObject* parent = nullptr);
    ~HotkeyManager() override;

    // True when the slot holds exactly this combination afterwards.
    bool registerHotkey(quint32 keyCode, quint32 modifiers);
    bool registerScreenshot(quint32 keyCode, quint32 modifiers);
    void unregister();
    // Whether this desktop lets the application take keys at all (not so on Wayland), as
    // against a combination another application holds.
    bool takesKeys() { return installEventHandler(); }

    std::optional<Registry::Binding> binding(quint32 slot) const;

Q_SIGNALS:
    // The voice shortcut went down.
    void activated();
    void voiceReleased();
    void screenshotRequested();

private:
    bool registerSlot(quint32 slot, quint32 keyCode, quint32 modifiers);
    bool installEventHandler();

    HotkeyManager(std::unique_ptr<GlobalHotKeys> system, QObject* parent);

    std::unique_ptr<GlobalHotKeys> m_ownedSystem;
    GlobalHotKeys& m_system;
    Registry m_bindings;
    bool m_handlerInstalled = false;
};

}  // namespace qm
