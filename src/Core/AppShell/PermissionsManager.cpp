#include "Core/AppShell/PermissionsManager.h"

#include <chrono>

#include <QCoreApplication>
#include <QPointer>

#include "Foundation/Runtime/Clock.h"
#include "Platform/Linux/LinuxSystemPermissions.h"
#include "Platform/Linux/QSettingsUserDefaults.h"
#include "Platform/UserDefaults.h"

namespace qm {

using namespace std::chrono_literals;

namespace {

constexpr auto pollInterval = 1500ms;

const QString securityPane = QStringLiteral("x-apple.systempreferences:com.apple.preference.security?");
const QString keyboardPane = QStringLiteral("x-apple.systempreferences:com.apple.Keyboard-Settings.extension");

PermissionStatus microphoneStatus(SystemAuthorization authorization) {
    switch (authorization) {
    case SystemAuthorization::authorized: return PermissionStatus::granted;
    case SystemAuthorization::denied:
    case SystemAuthorization::restricted: return PermissionStatus::denied;
    case SystemAuthorization::notDetermined: break;
    }
    return PermissionStatus::notDetermined;
}

PermissionStatus speechStatus(SystemAuthorization authorization, bool observedFailure) {
    switch (authorization) {
    case SystemAuthorization::authorized: return observedFailure ? PermissionStatus::denied : PermissionStatus::granted;
    case SystemAuthorization::denied:
    case SystemAuthorization::restricted: return PermissionStatus::denied;
    case SystemAuthorization::notDetermined: break;
    }
    return PermissionStatus::notDetermined;
}

// System answers arrive on any thread; only the main thread touches the manager.
void refreshLater(const QPointer<PermissionsManager>& self) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), [self] {
        if (self) self->refresh();
    }, Qt::QueuedConnection);
}

QCoro::Task<void> runPollLoop(QPointer<PermissionsManager> self, Clock* clock, std::stop_token stop) {
    while (!stop.stop_requested()) {
        auto sleeping = clock->sleep(pollInterval, stop);
        co_await sleeping;
        if (self) self->refresh();
    }
}

}  // namespace

QString rawValue(PermissionKind kind) {
    switch (kind) {
    case PermissionKind::microphone: return QStringLiteral("microphone");
    case PermissionKind::speechRecognition: return QStringLiteral("speechRecognition");
    case PermissionKind::screenRecording: return QStringLiteral("screenRecording");
    case PermissionKind::accessibility: return QStringLiteral("accessibility");
    case PermissionKind::automation: return QStringLiteral("automation");
    }
    return {};
}

std::optional<PermissionKind> permissionKindFromRawValue(const QString& text) {
    for (const PermissionKind kind : allPermissionKinds)
        if (rawValue(kind) == text) return kind;
    return std::nullopt;
}

QCoro::Task<void> runAutomationProbe(QPointer<PermissionsManager> self, QStringList bundleIDs,
                                     AppleEventsAutomationConsent::ScriptRunner runner, std::stop_token stop) {
    auto aggregate = AppleEventsAutomationConsent::boundedAggregateStatus(std::move(bundleIDs), std::move(runner));
    const PermissionStatus status = co_await aggregate;
    if (stop.stop_requested() || !self) co_return;
    self->store(PermissionKind::automation, status);
}

PermissionsManager::PermissionsManager(SystemPermissions& system, UserDefaults& defaults, Clock& clock, QObject* parent)
    : QObject(parent), system_(system), defaults_(defaults), clock_(clock) {
    refresh();
}

PermissionsManager::PermissionsManager(QObject* parent)
    : PermissionsManager(std::make_unique<LinuxSystemPermissions>(), std::make_unique<QSettingsUserDefaults>(), parent) {}

PermissionsManager::PermissionsManager(std::unique_ptr<SystemPermissions> system, std::unique_ptr<UserDefaults> defaults,
                                       QObject* parent)
    : QObject(parent),
      ownedSystem_(std::move(system)),
      ownedDefaults_(std::move(defaults)),
      system_(*ownedSystem_),
      defaults_(*ownedDefaults_),
      clock_(Clock::system()) {
    refresh();
}

PermissionsManager::~PermissionsManager() {
    if (pollStop_) pollStop_->request_stop();
    if (automationProbeStop_) automationProbeStop_->request_stop();
}

bool PermissionsManager::isGranted(PermissionKind kind) const {
    return statuses_.value(kind, PermissionStatus::notDetermined) == PermissionStatus::granted;
}

void PermissionsManager::store(PermissionKind kind, PermissionStatus status) {
    const auto it = statuses_.constFind(kind);
    if (it != statuses_.cend() && *it == status) return;
    statuses_.insert(kind, status);
    Q_EMIT statusesChanged();
}

void PermissionsManager::refresh() {
    store(PermissionKind::microphone, microphoneStatus(system_.microphoneAuthorization()));
    store(PermissionKind::speechRecognition,
          speechStatus(system_.speechRecognitionAuthorization(), observedSystemSpeechFailure_));
    // Refusing capture or control is not something the system tells; only a
    // passing check is known.
    store(PermissionKind::screenRecording,
          system_.screenCapturePreflight() ? PermissionStatus::granted : PermissionStatus::notDetermined);
    store(PermissionKind::accessibility,
          system_.isAccessibilityTrusted(false) ? PermissionStatus::granted : PermissionStatus::notDetermined);
    // Only the probe learns anything about automation.
    store(PermissionKind::automation, statuses_.value(PermissionKind::automation, PermissionStatus::notDetermined));
}

void PermissionsManager::askForMicrophone() {
    system_.requestMicrophoneAccess([self = QPointer<PermissionsManager>(this)](bool) { refreshLater(self); });
}

void PermissionsManager::askForSpeechRecognition() {
    system_.requestSpeechRecognitionAuthorization(
        [self = QPointer<PermissionsManager>(this)](SystemAuthorization) { refreshLater(self); });
}

void PermissionsManager::request(PermissionKind kind) {
    switch (kind) {
    case PermissionKind::microphone:
        switch (system_.microphoneAuthorization()) {
        case SystemAuthorization::notDetermined: askForMicrophone(); break;
        case SystemAuthorization::authorized: break;
        case SystemAuthorization::denied:
        case SystemAuthorization::restricted: openSystemSettings(PermissionKind::microphone); break;
        }
        break;
    case PermissionKind::speechRecognition:
        switch (system_.speechRecognitionAuthorization()) {
        case SystemAuthorization::notDetermined: askForSpeechRecognition(); break;
        case SystemAuthorization::authorized:
            // Authorized but failing means system speech is switched off, which
            // the keyboard settings turn on.
            observedSystemSpeechFailure_ = false;
            store(PermissionKind::speechRecognition, PermissionStatus::granted);
            openKeyboardSettings();
            break;
        case SystemAuthorization::denied:
        case SystemAuthorization::restricted: openSpeechRecognitionSettings(); break;
        }
        break;
    case PermissionKind::screenRecording:
        if (!system_.screenCapturePreflight() && !system_.requestScreenCaptureAccess())
            openSystemSettings(PermissionKind::screenRecording);
        break;
    case PermissionKind::accessibility:
        if (!system_.isAccessibilityTrusted(true)) openSystemSettings(PermissionKind::accessibility);
        break;
    case PermissionKind::automation:
        if (!AppleEventsAutomationConsent::runningMusicBundleIDs(system_).isEmpty())
            requestAutomationConsentIfNeeded();
        else
            openSystemSettings(PermissionKind::automation);
        break;
    }
    refresh();
}

void PermissionsManager::requestAutomationConsentIfNeeded() {
    QStringList running = AppleEventsAutomationConsent::runningMusicBundleIDs(system_);
    if (automationProbeStop_) automationProbeStop_->request_stop();
    automationProbeStop_.emplace();
    runAutomationProbe(QPointer<PermissionsManager>(this), std::move(running), automationScriptRunner,
                       automationProbeStop_->get_token());
}

void PermissionsManager::primeProactivelyOncePerInstall() {
    requestAutomationConsentIfNeeded();
    if (defaults_.boolValue(didProactivelyPrimeKey)) return;
    defaults_.set(didProactivelyPrimeKey, true);

    const auto microphone = statuses_.constFind(PermissionKind::microphone);
    if (microphone == statuses_.cend() || *microphone == PermissionStatus::notDetermined) {
        switch (system_.microphoneAuthorization()) {
        case SystemAuthorization::notDetermined: askForMicrophone(); break;
        case SystemAuthorization::denied:
        case SystemAuthorization::restricted: openSystemSettings(PermissionKind::microphone); break;
        case SystemAuthorization::authorized: break;
        }
        refresh();
    }
    if (!system_.screenCapturePreflight()) system_.requestScreenCaptureAccess();
    if (!system_.isAccessibilityTrusted(false)) system_.isAccessibilityTrusted(true);
    refresh();
}

void PermissionsManager::startPolling() {
    stopPolling();
    pollStop_.emplace();
    runPollLoop(QPointer<PermissionsManager>(this), &clock_, pollStop_->get_token());
}

void PermissionsManager::stopPolling() {
    if (!pollStop_) return;
    pollStop_->request_stop();
    pollStop_.reset();
}

void PermissionsManager::noteSystemSpeechDisabled() {
    observedSystemSpeechFailure_ = true;
    store(PermissionKind::speechRecognition, PermissionStatus::denied);
}

void PermissionsManager::openSystemSettings(PermissionKind kind) {
    switch (kind) {
    case PermissionKind::microphone: system_.openSettings(securityPane + QStringLiteral("Privacy_Microphone")); break;
    case PermissionKind::speechRecognition:
        if (system_.speechRecognitionAuthorization() == SystemAuthorization::authorized)
            openKeyboardSettings();
        else
            openSpeechRecognitionSettings();
        break;
    case PermissionKind::screenRecording:
        system_.openSettings(securityPane + QStringLiteral("Privacy_ScreenCapture"));
        break;
    case PermissionKind::accessibility:
        system_.openSettings(securityPane + QStringLiteral("Privacy_Accessibility"));
        break;
    case PermissionKind::automation: system_.openSettings(securityPane + QStringLiteral("Privacy_Automation")); break;
    }
}

void PermissionsManager::openKeyboardSettings() { system_.openSettings(keyboardPane); }

void PermissionsManager::openSpeechRecognitionSettings() {
    system_.openSettings(securityPane + QStringLiteral("Privacy_SpeechRecognition"));
}

}  // namespace qm
