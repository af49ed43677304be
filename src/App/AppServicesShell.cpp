// The container's wiring and start-up steps for the application shell: settings
// that act on other services, crash detection, the API key, the global shortcuts
// and screenshot import.
#include "App/AppServices.h"

#include <QNetworkInformation>
#include <QPointer>

#include "App/Canvas/CanvasCaptures.h"
#include "App/Shell/ApiKeyService.h"
#include "App/Shell/GlobalShortcuts.h"
#include "App/Shell/LaunchReport.h"
#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "Core/AppShell/AppState.h"
#include "Core/AppShell/HotkeyManager.h"
#include "Core/AppShell/PermissionsManager.h"
#include "Core/AppShell/ScreenshotWatcher.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Voice/Session/VoiceSession.h"

namespace qm {

void AppServices::wireAppShell() {
    QPointer<AppServices> self(this);
    // Three settings act on other services once written.
    connect(m_settings.get(), &SettingsStore::wakeActivationEnabledSet, this,
            [this](bool enabled) { voice().setWakeActivationEnabled(enabled); });
    connect(m_settings.get(), &SettingsStore::preferredRecognitionLocaleIdentifierSet, this,
            [this](const QString&) { voice().refreshRecognitionConfiguration(); });
    connect(m_settings.get(), &SettingsStore::computerControlDisabled, this, [this] { computerUse().stop(); });
}

std::optional<QString> AppServices::bootCrashDetection() {
    return LaunchReport::detectPreviousCrash(supportDirectory(), m_environment.installCrashReporter);
}

void AppServices::bootApiKey() {
    m_apiKeys->loadStored();
    // A key kept unchecked is tried again as soon as the system says the network is
    // back; without such a backend its own backoff still retries.
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) return;
    connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, m_apiKeys.get(),
            [keys = QPointer<ApiKeyService>(m_apiKeys.get())](QNetworkInformation::Reachability reachability) {
                if (keys && reachability == QNetworkInformation::Reachability::Online) keys->recheckNow();
            });
}

void AppServices::bootShortcuts() {
    connect(m_hotkey.get(), &HotkeyManager::activated, m_shortcuts.get(), &GlobalShortcuts::voiceShortcutPressed);
    connect(m_hotkey.get(), &HotkeyManager::voiceReleased, m_shortcuts.get(), &GlobalShortcuts::voiceShortcutReleased);
    connect(m_hotkey.get(), &HotkeyManager::screenshotRequested, this, [this] {
        if (state().phase() == AppPhase::ready) captures().captureScreenshotToCanvas();
    });
    m_shortcuts->registerSaved();
}

void AppServices::bootScreenshotImport() {
    connect(m_screenshotWatcher.get(), &ScreenshotWatcher::screenshotTaken, m_captures.get(),
            &CanvasCaptures::importScreenshot);
    m_screenshotWatcher->start();
}

}  // namespace qm
