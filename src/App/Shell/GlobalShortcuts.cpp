#include "App/Shell/GlobalShortcuts.h"

#include "Core/AppShell/HotkeyManager.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Foundation/Runtime/Logging.h"
#include "Platform/Linux/GnomeShortcutWatch.h"

namespace qm {

QM_LOGGING_CATEGORY(lcShortcuts, "hotkey")

using namespace std::chrono_literals;

GlobalShortcuts::GlobalShortcuts(HotkeyManager& hotkey, SettingsStore& settings, ErrorCenter& errors, Clock& clock,
                                 VoiceActions voice, QObject* parent)
    : QObject(parent),
      m_hotkey(hotkey),
      m_settings(settings),
      m_errors(errors),
      m_clock(clock),
      m_voice(std::move(voice)) {}

std::pair<quint32, quint32> GlobalShortcuts::desktopCombination(quint32 keyCode, quint32 modifiers) {
    constexpr quint32 kSpace = 49;
    constexpr quint32 kAlt = 0x800;
    constexpr quint32 kControl = 0x1000;
    if (keyCode == kSpace && modifiers == kAlt) return {keyCode, kAlt | kControl};
    return {keyCode, modifiers};
}

bool GlobalShortcuts::offerDesktopShortcut(quint32 askedKeyCode, quint32 askedModifiers) {
    if (!m_desktop.available || !m_desktop.install || !m_desktop.available()) return false;
    const auto [keyCode, modifiers] = desktopCombination(askedKeyCode, askedModifiers);
    // Already there: the desktop runs it, and the user changes or removes it in its settings.
    if (const std::optional<QString> held = m_desktop.installed ? m_desktop.installed() : std::nullopt) {
        m_settings.setDesktopHotkeyDisplay(*held);
        markHeld(true);
        return true;
    }
    // Not there (any more, should the user have removed it in GNOME): no key answers now.
    m_settings.setDesktopHotkeyDisplay({});
    markHeld(false);
    const QString keys = SettingsStore::displayOf(keyCode, modifiers);
    Toast offer = Toast::make(
        ToastStyle::info, QStringLiteral("Add the voice shortcut to GNOME?"),
        QStringLiteral("On Wayland an app can't take a shortcut of its own. Add ") + keys +
            QStringLiteral(" to GNOME's keyboard shortcuts to start and stop voice? You can change or remove it in "
                           "GNOME Settings › Keyboard."));
    offer.actionLabel = QStringLiteral("Add to GNOME");
    offer.action = [this, keyCode, modifiers, keys] {
        const auto added = m_desktop.install(keyCode, modifiers);
        if (added) m_settings.setDesktopHotkeyDisplay(keys);
        if (added) markHeld(true);
        if (added)
            m_errors.post(
                Toast::make(ToastStyle::success, QStringLiteral("Voice shortcut added"),
                            QStringLiteral("Press ") + keys + QStringLiteral(" any time to talk to Quillmere.")),
                6s);
        else
            m_errors.post(Toast::make(ToastStyle::warning, QStringLiteral("Voice shortcut not added"), added.error()),
                          9s);
    };
    m_errors.post(std::move(offer), 30s);
    return true;
}

void GlobalShortcuts::registerSaved() {
    const bool taken = m_hotkey.registerHotkey(m_settings.hotkeyKeyCode(), m_settings.hotkeyModifiers());
    markHeld(taken);
    if (!taken && !offerDesktopShortcut(m_settings.hotkeyKeyCode(), m_settings.hotkeyModifiers())) {
        m_errors.post(Toast::make(ToastStyle::error, QStringLiteral("Voice shortcut is unavailable"),
                                  QStringLiteral("Another app uses ") + m_settings.hotkeyDisplay() +
                                      QStringLiteral(". Open Settings to choose a different shortcut, or use the "
                                                     "microphone or typed command button.")),
                      9s);
    }
    if (!m_hotkey.registerScreenshot(m_settings.screenshotHotkeyKeyCode(), m_settings.screenshotHotkeyModifiers())) {
        // On GNOME's Wayland no other application holds it: no application can take one.
        if (m_desktop.available && m_desktop.available())
            m_errors.post(Toast::make(ToastStyle::warning, QStringLiteral("Screenshot shortcut is unavailable"),
                                      QStringLiteral("On Wayland an app can't take a shortcut of its own. Use Capture "
                                                     "from the Canvas menu.")),
                          6s);
        else
            m_errors.post(
                Toast::make(ToastStyle::warning, QStringLiteral("Screenshot shortcut is unavailable"),
                            QStringLiteral("Use Capture from the Canvas menu, or free the shortcut in the other app.")),
                6s);
    }
}

bool GlobalShortcuts::rebindHotkey(quint32 keyCode, quint32 modifiers) {
    if (m_hotkey.registerHotkey(keyCode, modifiers)) {
        m_settings.setHotkeyKeyCode(keyCode);
        m_settings.setHotkeyModifiers(modifiers);
        markHeld(true);
        return true;
    }
    if (!m_hotkey.takesKeys()) {
        // No other app holds it: here no app takes a key, and the desktop holds the shortcut.
        const bool desktopHeld =
            m_desktop.installed && m_desktop.available && m_desktop.available() && m_desktop.installed().has_value();
        if (desktopHeld) {
            offerDesktopShortcut(keyCode, modifiers);
            qCInfo(lcShortcuts, "event=voice_shortcut_recorded result=desktop_holds");
            m_errors.post(Toast::make(ToastStyle::info, QStringLiteral("The voice shortcut is GNOME's"),
                                      QStringLiteral("On Wayland an app can't take a shortcut of its own, so GNOME "
                                                     "holds it. Change its keys in GNOME Settings › Keyboard, "
                                                     "under Custom Shortcuts.")),
                          9s);
        } else if (offerDesktopShortcut(keyCode, modifiers)) {
            qCInfo(lcShortcuts, "event=voice_shortcut_recorded result=desktop_offered");
        } else {
            qCInfo(lcShortcuts, "event=voice_shortcut_recorded result=no_app_takes_keys");
            m_errors.post(Toast::make(ToastStyle::warning, QStringLiteral("Voice shortcut is unavailable"),
                                      QStringLiteral("This desktop lets no app take a shortcut of its own. Use the "
                                                     "microphone or typed command button.")),
                          9s);
        }
        return false;
    }
    m_errors.post(
        Toast::make(ToastStyle::warning, QStringLiteral("Shortcut already in use"),
                    QStringLiteral("Choose a different combination. Your previous voice shortcut is still active.")),
        6s);
    return false;
}

void GlobalShortcuts::setDesktopShortcut(DesktopShortcut desktop) {
    if (m_desktop.changes) disconnect(m_desktop.changes.get(), nullptr, this, nullptr);
    m_desktop = std::move(desktop);
    if (m_desktop.changes)
        connect(m_desktop.changes.get(), &GnomeShortcutWatch::changed, this, &GlobalShortcuts::followDesktopShortcut);
}

void GlobalShortcuts::followDesktopShortcut() {
    if (!m_desktop.installed || !m_desktop.available || !m_desktop.available()) return;
    const std::optional<QString> held = m_desktop.installed();
    qCInfo(lcShortcuts, "event=voice_shortcut_followed held=%d keys=%s", int(held.has_value()),
           qPrintable(held.value_or(QString())));
    m_settings.setDesktopHotkeyDisplay(held.value_or(QString()));
    markHeld(held.has_value());
}

void GlobalShortcuts::markHeld(bool held) {
    if (held != m_settings.voiceShortcutHeld()) qCInfo(lcShortcuts, "event=voice_shortcut held=%d", int(held));
    m_settings.setVoiceShortcutHeld(held);
}

void GlobalShortcuts::voiceShortcutPressed() {
    if (!m_settings.pushToTalk()) {
        m_voice.toggle();
        return;
    }
    const bool awaitsRelease = m_voice.pressAwaitsRelease();
    m_press = Press{m_clock.uptime(), awaitsRelease};
    if (!awaitsRelease) m_voice.toggle();
}

void GlobalShortcuts::toggleFromDesktopShortcut() { m_voice.toggle(); }

void GlobalShortcuts::voiceShortcutReleased() {
    if (!m_settings.pushToTalk() || !m_press) return;
    const Press press = *m_press;
    m_press.reset();
    if (m_clock.uptime() - press.uptime >= pushToTalkHold) {
        m_voice.commitPushToTalkTurn();
    } else if (press.awaitedRelease) {
        m_voice.toggle();
    }
}

}  // namespace qm
