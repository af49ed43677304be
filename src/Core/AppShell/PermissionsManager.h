#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "Core/AppShell/AppleEventsAutomationConsent.h"
#include "Core/AppShell/PermissionKind.h"
#include "Core/AppShell/PermissionStatus.h"

namespace qm {

class Clock;
class SystemPermissions;
class UserDefaults;

inline constexpr std::array<PermissionKind, 5> allPermissionKinds{
    PermissionKind::microphone, PermissionKind::speechRecognition, PermissionKind::screenRecording,
    PermissionKind::accessibility, PermissionKind::automation};

QString rawValue(PermissionKind kind);
// Only the exact raw texts name a kind.
std::optional<PermissionKind> permissionKindFromRawValue(const QString& text);

// The last known state of each privacy permission the application depends on,
// the requests for them, a once-per-install priming and polling while a
// permissions screen is shown. Reports nothing to the user: callers post the
// permission toasts. Main thread only.
class PermissionsManager final : public QObject {
    Q_OBJECT
public:
    static inline const QString didProactivelyPrimeKey =
        QStringLiteral("com.quillmere.permissions.didProactivelyPrime");

    // Refreshes at once. `system`, `defaults` and `clock` outlive the manager; the
    // automation probe runs its scripts through `automationScriptRunner`.
    PermissionsManager(
        SystemPermissions& system, UserDefaults& defaults, Clock& clock,
        AppleEventsAutomationConsent::ScriptRunner automationScriptRunner = AppleEventsAutomationConsent::runOsascript,
        QObject* parent = nullptr);
    // This desktop's permissions, the application's user defaults and the system clock.
    explicit PermissionsManager(QObject* parent = nullptr);
    ~PermissionsManager() override;

    // Empty only before the first refresh; then all five kinds.
    const QMap<PermissionKind, PermissionStatus>& statuses() const { return m_statuses; }
    // The stored status only; the system is not asked.
    bool isGranted(PermissionKind kind) const;

    void refresh();
    void request(PermissionKind kind);
    void requestAutomationConsentIfNeeded();
    void primeProactivelyOncePerInstall();
    void startPolling();
    void stopPolling();
    bool isPolling() const { return m_pollStop.has_value(); }
    void noteSystemSpeechDisabled();
    bool observedSystemSpeechFailure() const { return m_observedSystemSpeechFailure; }

    // The desktop's own kept answer to screenshots, apart from whether the screen can be
    // reached at all (`screenRecording`, which voice start reads): a "Deny" the desktop keeps
    // refuses every screenshot without asking, though the screen is there.
    bool screenshotsRefusedByDesktop() const { return m_screenshotsRefusedByDesktop; }
    void noteScreenshotsRefusedByDesktop(bool refused);
    // Clears that kept answer; only ever on the user's own click. None where nothing keeps one.
    void setScreenshotRefusalClearer(std::function<void()> clear) { m_clearScreenshotRefusal = std::move(clear); }

    // Each is false when no Settings application could be started.
    bool openSystemSettings(PermissionKind kind);
    bool openKeyboardSettings();
    bool openSpeechRecognitionSettings();
    bool soundServerRunning() const;

Q_SIGNALS:
    void statusesChanged();
    // After every refresh, changed or not: views that also read other state redraw here.
    void refreshed();

private:
    void store(PermissionKind kind, PermissionStatus status);
    void askForMicrophone();
    void askForSpeechRecognition();
    friend QCoro::Task<void> runAutomationProbe(QPointer<PermissionsManager> self, QStringList appIds,
                                                AppleEventsAutomationConsent::ScriptRunner runner,
                                                std::stop_token stop);

    PermissionsManager(std::unique_ptr<SystemPermissions> system, std::unique_ptr<UserDefaults> defaults,
                       QObject* parent);

    std::unique_ptr<SystemPermissions> m_ownedSystem;
    std::unique_ptr<UserDefaults> m_ownedDefaults;
    SystemPermissions& m_system;
    UserDefaults& m_defaults;
    Clock& m_clock;
    AppleEventsAutomationConsent::ScriptRunner m_automationScriptRunner = AppleEventsAutomationConsent::runOsascript;
    QMap<PermissionKind, PermissionStatus> m_statuses;
    std::optional<std::stop_source> m_pollStop;
    std::optional<std::stop_source> m_automationProbeStop;
    bool m_observedSystemSpeechFailure = false;
    bool m_screenshotsRefusedByDesktop = false;
    std::function<void()> m_clearScreenshotRefusal;
};

}  // namespace qm
