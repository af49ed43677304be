#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>

#include "Foundation/Runtime/Clock.h"

namespace qm {

class ErrorCenter;
class GnomeShortcutWatch;
class HotkeyManager;
class SettingsStore;

// The application's two global shortcuts: registers the saved ones at launch,
// rebinds the voice one, and turns voice-shortcut presses into a toggle of the
// conversation or, with push-to-talk, a turn held while the keys are down.
// Main thread only.
class GlobalShortcuts final : public QObject {
    Q_OBJECT

public:
    // What a voice-shortcut press does to the voice session.
    struct VoiceActions {
        std::function<void()> toggle;
        // Whether this press starts a conversation that the release should end.
        std::function<bool()> pressAwaitsRelease;
        std::function<void()> commitPushToTalkTurn;
    };

    // A press held this long is a push-to-talk turn, shorter a tap.
    static constexpr std::chrono::milliseconds pushToTalkHold{400};

    // The desktop's own shortcuts, where an application can take no key of its own (GNOME on
    // Wayland): a shortcut there runs the voice command, which toggles voice in this instance.
    struct DesktopShortcut {
        // Whether the desktop holds shortcuts of its own for applications.
        std::function<bool()> available;
        // The keys of the voice shortcut it already holds, whatever the user gave it there, in
        // display form ("Ctrl+Alt+Space"); none while it holds none.
        std::function<std::optional<QString>()> installed;
        // Puts the combination (a stored key code and modifiers) among the desktop's shortcuts;
        // the sentence that says why not.
        std::function<std::expected<void, QString>(quint32 keyCode, quint32 modifiers)> install;
        // Tells when the user may have changed or removed it in the desktop's settings.
        std::shared_ptr<GnomeShortcutWatch> changes;
    };

    GlobalShortcuts(HotkeyManager& hotkey, SettingsStore& settings, ErrorCenter& errors, Clock& clock,
                    VoiceActions voice, QObject* parent = nullptr);

    // Where the saved voice shortcut cannot be taken, the desktop's own is offered instead;
    // once the desktop holds it, its keys are the ones shown for voice.
    // Its keys are followed as the user changes them there, or takes it out, while this runs.
    void setDesktopShortcut(DesktopShortcut desktop);
    // The combination offered to the desktop for the saved one: GNOME keeps Alt+Space for its
    // window menu, so Ctrl+Alt+Space stands in for it.
    static std::pair<quint32, quint32> desktopCombination(quint32 keyCode, quint32 modifiers);

    // Registers both saved shortcuts; a toast for each that another application holds.
    void registerSaved();
    // False, with a warning toast, when the combination cannot be registered; the
    // previous shortcut stays. Where no application takes a key, the toast says the desktop
    // holds the shortcut: it offers the combination to the desktop, or, once the desktop
    // holds one, says where to change it there.
    bool rebindHotkey(quint32 keyCode, quint32 modifiers);

    void voiceShortcutPressed();
    void voiceShortcutReleased();
    // The desktop's own shortcut tells of its press alone: a tap's toggle, push-to-talk or not.
    void toggleFromDesktopShortcut();

private:
    // The offer of the desktop's own shortcut for the combination (a stored key code and
    // modifiers), made only with a yes on its toast; false when the desktop has none to offer.
    bool offerDesktopShortcut(quint32 keyCode, quint32 modifiers);
    // Whether a key answers for voice now, for what the pill promises.
    void markHeld(bool held);
    // The desktop's shortcut read again after a change there: its keys, or none.
    void followDesktopShortcut();

    struct Press {
        Nanoseconds uptime;
        bool awaitedRelease = false;
    };

    HotkeyManager& m_hotkey;
    SettingsStore& m_settings;
    ErrorCenter& m_errors;
    Clock& m_clock;
    VoiceActions m_voice;
    std::optional<Press> m_press;
    DesktopShortcut m_desktop;
};

}  // namespace qm
