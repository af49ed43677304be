#include "App/Shell/GlobalShortcuts.h"

#include "Core/AppShell/HotkeyManager.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"

namespace qm {

using namespace std::chrono_literals;

GlobalShortcuts::GlobalShortcuts(HotkeyManager& hotkey, SettingsStore& settings, ErrorCenter& errors, Clock& clock,
                                 VoiceActions voice, QObject* parent)
    : QObject(parent),
      m_hotkey(hotkey),
      m_settings(settings),
      m_errors(errors),
      m_clock(clock),
      m_voice(std::move(voice)) {}

void GlobalShortcuts::registerSaved() {
    if (!m_hotkey.registerHotkey(m_settings.hotkeyKeyCode(), m_settings.hotkeyModifiers())) {
        m_errors.post(Toast::make(ToastStyle::error, QStringLiteral("Voice shortcut is unavailable"),
                                  QStringLiteral("Another app uses ") + m_settings.hotkeyDisplay() +
                                      QStringLiteral(". Open Settings to choose a different shortcut, or use the "
                                                     "microphone or typed command button.")),
                      9s);
    }
    if (!m_hotkey.registerScreenshot(m_settings.screenshotHotkeyKeyCode(), m_settings.screenshotHotkeyModifiers())) {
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
        return true;
    }
    m_errors.post(
        Toast::make(ToastStyle::warning, QStringLiteral("Shortcut already in use"),
                    QStringLiteral("Choose a different combination. Your previous voice shortcut is still active.")),
        6s);
    return false;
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
