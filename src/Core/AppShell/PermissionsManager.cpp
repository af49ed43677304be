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

// Panels of the desktop's Settings, by the names its settings application takes.
const QString soundPanel = QStringLiteral("sound");
const QString privacyPanel = QStringLiteral("privacy");
const QString accessibilityPanel = QStringLiteral("universal-access");
const QString applicationsPanel = QStringLiteral("applications");
const QString keyboardPanel = QStringLiteral("keyboard");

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
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self] {
            if (self) self->refresh();
        },
        Qt::QueuedConnection);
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

QCoro::Task<void> runAutomationProbe(QPointer<PermissionsManager> self, QStringList appIds,
                                     AppleEventsAutomationConsent::ScriptRunner runner, std::stop_token stop) {
    auto aggregate = AppleEventsAutomationConsent::boundedAggregateStatus(std::move(appIds), std::move(runner));
    const PermissionStatus status = co_await aggregate;
    if (stop.stop_requested() || !self) co_return;
    self->store(PermissionKind::automation, status);
}

PermissionsManager::PermissionsManager(SystemPermissions& system, UserDefaults& defaults, Clock& clock,
                                       AppleEventsAutomationConsent::ScriptRunner automationScriptRunner,
                                       QObject* parent)
    : QObject(parent),
      m_system(system),
      m_defaults(defaults),
      m_clock(clock),
      m_automationScriptRunner(std::move(automationScriptRunner)) {
    refresh();
}

PermissionsManager::PermissionsManager(QObject* parent)
    : PermissionsManager(std::make_unique<LinuxSystemPermissions>(), std::make_unique<QSettingsUserDefaults>(),
                         parent) {}

PermissionsManager::PermissionsManager(std::unique_ptr<SystemPermissions> system,
                                       std::unique_ptr<UserDefaults> defaults, QObject* parent)
    : QObject(parent),
      m_ownedSystem(std::move(system)),
      m_ownedDefaults(std::move(defaults)),
      m_system(*m_ownedSystem),
      m_defaults(*m_ownedDefaults),
      m_clock(Clock::system()) {
    refresh();
}

PermissionsManager::~PermissionsManager() {
    if (m_pollStop) m_pollStop->request_stop();
    if (m_automationProbeStop) m_automationProbeStop->request_stop();
}

bool PermissionsManager::isGranted(PermissionKind kind) const {
    return m_statuses.value(kind, PermissionStatus::notDetermined) == PermissionStatus::granted;
}

void PermissionsManager::store(PermissionKind kind, PermissionStatus status) {
    const auto it = m_statuses.constFind(kind);
    if (it != m_statuses.cend() && *it == status) return;
    m_statuses.insert(kind, status);
    Q_EMIT statusesChanged();
}

void PermissionsManager::refresh() {
    store(PermissionKind::microphone, microphoneStatus(m_system.microphoneAuthorization()));
    store(PermissionKind::speechRecognition,
          speechStatus(m_system.speechRecognitionAuthorization(), m_observedSystemSpeechFailure));
    // Refusing capture or control is not something the system tells; only a
    // passing check is known.
    store(PermissionKind::screenRecording,
          m_system.screenCapturePreflight() ? PermissionStatus::granted : PermissionStatus::notDetermined);
    store(PermissionKind::accessibility,
          m_system.isAccessibilityTrusted(false) ? PermissionStatus::granted : PermissionStatus::notDetermined);
    // Only the probe learns anything about automation.
    store(PermissionKind::automation, m_statuses.value(PermissionKind::automation, PermissionStatus::notDetermined));
    Q_EMIT refreshed();
}

void PermissionsManager::askForMicrophone() {
    m_system.requestMicrophoneAccess([self = QPointer<PermissionsManager>(this)](bool) { refreshLater(self); });
}

void PermissionsManager::askForSpeechRecognition() {
    m_system.requestSpeechRecognitionAuthorization(
        [self = QPointer<PermissionsManager>(this)](SystemAuthorization) { refreshLater(self); });
}

void PermissionsManager::request(PermissionKind kind) {
    switch (kind) {
    case PermissionKind::microphone:
        switch (m_system.microphoneAuthorization()) {
        case SystemAuthorization::notDetermined: askForMicrophone(); break;
        case SystemAuthorization::authorized: break;
        case SystemAuthorization::denied:
        case SystemAuthorization::restricted: openSystemSettings(PermissionKind::microphone); break;
        }
        break;
    case PermissionKind::speechRecognition:
        switch (m_system.speechRecognitionAuthorization()) {
        case SystemAuthorization::notDetermined: askForSpeechRecognition(); break;
        case SystemAuthorization::authorized:
            // Authorized but failing means system speech is switched off, which
            // the keyboard settings turn on.
            m_observedSystemSpeechFailure = false;
            store(PermissionKind::speechRecognition, PermissionStatus::granted);
            openKeyboardSettings();
            break;
        case SystemAuthorization::denied:
        case SystemAuthorization::restricted: openSpeechRecognitionSettings(); break;
        }
        break;
    case PermissionKind::screenRecording:
        // The desktop's Settings cannot undo a kept "Deny"; clearing it makes the desktop ask again.
        if (m_screenshotsRefusedByDesktop && m_clearScreenshotRefusal)
            m_clearScreenshotRefusal();
        else if (!m_system.screenCapturePreflight() && !m_system.requestScreenCaptureAccess())
            openSystemSettings(PermissionKind::screenRecording);
        break;
    case PermissionKind::accessibility:
        if (!m_system.isAccessibilityTrusted(true)) openSystemSettings(PermissionKind::accessibility);
        break;
    case PermissionKind::automation:
        if (!AppleEventsAutomationConsent::runningMusicAppIds(m_system).isEmpty())
            requestAutomationConsentIfNeeded();
        else
            openSystemSettings(PermissionKind::automation);
        break;
    }
    refresh();
}

void PermissionsManager::requestAutomationConsentIfNeeded() {
    QStringList running = AppleEventsAutomationConsent::runningMusicAppIds(m_system);
    if (m_automationProbeStop) m_automationProbeStop->request_stop();
    m_automationProbeStop.emplace();
    runAutomationProbe(QPointer<PermissionsManager>(this), std::move(running), m_automationScriptRunner,
                       m_automationProbeStop->get_token());
}

void PermissionsManager::primeProactivelyOncePerInstall() {
    requestAutomationConsentIfNeeded();
    if (m_defaults.boolValue(didProactivelyPrimeKey)) return;
    m_defaults.set(didProactivelyPrimeKey, true);

    const auto microphone = m_statuses.constFind(PermissionKind::microphone);
    if (microphone == m_statuses.cend() || *microphone == PermissionStatus::notDetermined) {
        switch (m_system.microphoneAuthorization()) {
        case SystemAuthorization::notDetermined: askForMicrophone(); break;
        case SystemAuthorization::denied:
        case SystemAuthorization::restricted: openSystemSettings(PermissionKind::microphone); break;
        case SystemAuthorization::authorized: break;
        }
        refresh();
    }
    if (!m_system.screenCapturePreflight()) m_system.requestScreenCaptureAccess();
    if (!m_system.isAccessibilityTrusted(false)) m_system.isAccessibilityTrusted(true);
    refresh();
}

void PermissionsManager::startPolling() {
    stopPolling();
    m_pollStop.emplace();
    runPollLoop(QPointer<PermissionsManager>(this), &m_clock, m_pollStop->get_token());
}

void PermissionsManager::stopPolling() {
    if (!m_pollStop) return;
    m_pollStop->request_stop();
    m_pollStop.reset();
}

void PermissionsManager::noteScreenshotsRefusedByDesktop(bool refused) {
    if (m_screenshotsRefusedByDesktop == refused) return;
    m_screenshotsRefusedByDesktop = refused;
    Q_EMIT statusesChanged();
}

void PermissionsManager::noteSystemSpeechDisabled() {
    m_observedSystemSpeechFailure = true;
    store(PermissionKind::speechRecognition, PermissionStatus::denied);
}

bool PermissionsManager::openSystemSettings(PermissionKind kind) {
    switch (kind) {
    case PermissionKind::microphone: return m_system.openSettings(soundPanel);
    case PermissionKind::speechRecognition:
        if (m_system.speechRecognitionAuthorization() == SystemAuthorization::authorized) return openKeyboardSettings();
        return openSpeechRecognitionSettings();
    case PermissionKind::screenRecording: return m_system.openSettings(privacyPanel);
    case PermissionKind::accessibility: return m_system.openSettings(accessibilityPanel);
    case PermissionKind::automation: return m_system.openSettings(applicationsPanel);
    }
    return false;
}

bool PermissionsManager::openKeyboardSettings() { return m_system.openSettings(keyboardPanel); }

bool PermissionsManager::openSpeechRecognitionSettings() { return m_system.openSettings(privacyPanel); }

bool PermissionsManager::soundServerRunning() const { return m_system.soundServerRunning(); }

}  // namespace qm
