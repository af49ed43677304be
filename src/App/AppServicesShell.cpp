// The container's wiring and start-up steps for the application shell: settings
// that act on other services, crash detection, the API key, the global shortcuts
// and screenshot import.
#include "App/AppServices.h"

#include <QFileInfo>

#include "Canvas/Store/CanvasStore.h"
#include "Cognition/CognitionService.h"
#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "Core/AppShell/AppState.h"
#include "Core/AppShell/CrashReporter.h"
#include "Core/AppShell/HotkeyManager.h"
#include "Core/AppShell/Keychain.h"
#include "Core/AppShell/PermissionsManager.h"
#include "Core/AppShell/ScreenshotWatcher.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Voice/Session/VoiceSession.h"

namespace qm {

using namespace std::chrono_literals;

void AppServices::wireAppShell() {
    QPointer<AppServices> self(this);
    m_errors->openPermissionSettings = [self](PermissionKind kind) {
        if (self) self->permissions().openSystemSettings(kind);
    };
    // Three settings act on other services once written.
    m_settings->onWakeActivationEnabledSet = [self](bool enabled) {
        if (self) self->voice().setWakeActivationEnabled(enabled);
    };
    m_settings->onPreferredRecognitionLocaleIdentifierSet = [self](const QString&) {
        if (self) self->voice().refreshRecognitionConfiguration();
    };
    m_settings->onComputerControlDisabled = [self] {
        if (self) self->computerUse().stop();
    };
}

std::optional<QString> AppServices::bootCrashDetection() {
    std::optional<QString> previousCrash = CrashReporter::consumePreviousCrash(m_supportDirectory);
    if (m_installCrashReporter) CrashReporter::install(m_supportDirectory);
    return previousCrash;
}

void AppServices::bootAPIKey() {
    // The current item, else a non-empty legacy one copied over once.
    m_cachedAPIKey = Keychain::loadApiKey(*m_secrets);
    if (!m_cachedAPIKey || m_cachedAPIKey->isEmpty()) return;
    QPointer<AppServices> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, key = *m_cachedAPIKey] {
            if (self) self->cognition().prewarmTextModel(key);
        },
        Qt::QueuedConnection);
}

void AppServices::bootShortcuts() {
    QPointer<AppServices> self(this);
    m_hotkey->onActivate = [self] {
        if (self) self->voiceShortcutPressed();
    };
    m_hotkey->onVoiceRelease = [self] {
        if (self) self->voiceShortcutReleased();
    };
    m_hotkey->onScreenshot = [self] {
        if (self && self->state().phase() == AppPhase::ready) self->captureScreenshotToCanvas();
    };
    if (!m_hotkey->registerHotkey(m_settings->hotkeyKeyCode(), m_settings->hotkeyModifiers())) {
        m_errors->post(Toast::make(ToastStyle::error, QStringLiteral("Voice shortcut is unavailable"),
                                   QStringLiteral("Another app uses ") + m_settings->hotkeyDisplay() +
                                       QStringLiteral(". Open Settings to choose a different shortcut, or use the "
                                                      "microphone or typed command button.")),
                       9s);
    }
    if (!m_hotkey->registerScreenshot(m_settings->screenshotHotkeyKeyCode(), m_settings->screenshotHotkeyModifiers())) {
        m_errors->post(
            Toast::make(ToastStyle::warning, QStringLiteral("Screenshot shortcut is unavailable"),
                        QStringLiteral("Use Capture from the Canvas menu, or free the shortcut in the other app.")),
            6s);
    }
}

void AppServices::bootScreenshotImport() {
    QPointer<AppServices> self(this);
    m_screenshotWatcher->onScreenshot = [self](const QString& filePath) {
        if (!self || !self->settings().autoImportScreenshots() || self->state().phase() != AppPhase::ready) return;
        if (!self->canvas().addCapturedImage(filePath, QFileInfo(filePath).fileName())) return;
        self->errors().post(
            Toast::make(ToastStyle::info, QStringLiteral("Screenshot added to canvas"), capturedImageHint()), 6s);
    };
    m_screenshotWatcher->start();
}

}  // namespace qm
