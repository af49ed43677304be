#pragma once

#include <functional>
#include <optional>

#include <QObject>

#include "Foundation/Runtime/Clock.h"

namespace qm {

class ErrorCenter;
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

    GlobalShortcuts(HotkeyManager& hotkey, SettingsStore& settings, ErrorCenter& errors, Clock& clock,
                    VoiceActions voice, QObject* parent = nullptr);

    // Registers both saved shortcuts; a toast for each that another application holds.
    void registerSaved();
    // False, with a warning toast, when the combination cannot be registered; the
    // previous shortcut stays.
    bool rebindHotkey(quint32 keyCode, quint32 modifiers);

    void voiceShortcutPressed();
    void voiceShortcutReleased();

private:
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
};

}  // namespace qm
