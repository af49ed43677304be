#pragma once

#include <memory>

#include <QString>

#include "Platform/GlobalHotKeys.h"

namespace qm {

// Hot keys as passive key grabs on the root window of an X display, over a
// connection of their own. Without a reachable display (headless), or on the
// process's own display in a Wayland session (Xwayland's root never sees the
// desktop's keys), nothing can be registered.
class X11GlobalHotKeys final : public GlobalHotKeys {
public:
    // An empty name means the display named by $DISPLAY.
    explicit X11GlobalHotKeys(QString displayName = {});
    ~X11GlobalHotKeys() override;
    X11GlobalHotKeys(const X11GlobalHotKeys&) = delete;
    X11GlobalHotKeys& operator=(const X11GlobalHotKeys&) = delete;

    bool installEventHandler(EventHandler handler) override;
    void removeEventHandler() override;
    std::expected<HotKeyHandle, std::int32_t> registerHotKey(quint32 keyCode, quint32 modifiers,
                                                             HotKeyIdentifier identifier) override;
    void unregisterHotKey(HotKeyHandle handle) override;

private:
    struct Connection;
    bool connect();

    QString m_displayName;
    std::unique_ptr<Connection> m_connection;
};

}  // namespace qm
