#pragma once

#include <expected>
#include <optional>

#include <QString>

#include "Platform/DesktopError.h"

namespace qm {

// One of GNOME's own custom keyboard shortcuts (Settings › Keyboard › Custom Shortcuts): GNOME's
// settings daemon runs its command when the keys are pressed, in an X11 session and on
// Wayland alike. A Wayland session has no other way to a system-wide key for an application:
// Debian 12's desktop portal has no global-shortcuts interface. The shortcut lives at a path of
// its own in GNOME's list, so the user's other shortcuts are never touched; the user sees it,
// changes and removes it in GNOME's Settings. Written through GSettings (dconf) and synced
// before each call returns. Main thread.
class GnomeCustomShortcut {
public:
    struct Shortcut {
        QString name;
        QString command;
        QString binding;  // GTK's accelerator form: "<Alt>space"

        friend bool operator==(const Shortcut&, const Shortcut&) = default;
    };

    // `id` names the shortcut's own path in the list: a word of letters, digits and dashes.
    explicit GnomeCustomShortcut(QString id);

    // Its place in GNOME's list; empty for an id refused.
    const QString& id() const { return m_id; }
    // Whether this desktop has GNOME's shortcut settings at all.
    static bool isAvailable();
    // The shortcut as GNOME holds it now; none when it is not in GNOME's list.
    std::optional<Shortcut> installed() const;
    // Puts it in GNOME's list, or changes it there. notSupported without GNOME's settings.
    std::expected<void, DesktopError> install(const Shortcut& shortcut);
    // Takes it out of GNOME's list; nothing to do when it is not there.
    std::expected<void, DesktopError> remove();

    // The stored shortcut (a US key position and the settings' modifier mask) in GTK's
    // accelerator form; none for a key with no name.
    static std::optional<QString> accelerator(quint32 keyCode, quint32 modifiers);

private:
    QString path() const;

    QString m_id;
};

}  // namespace qm
