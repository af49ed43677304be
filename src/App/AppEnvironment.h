#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include "Agents/Installers/TerminalAgentInstaller.h"
#include "Cognition/GenerativeLanguage/GenerativeLanguageEndpoint.h"
#include "Platform/DesktopServices.h"

namespace qm {

class AudioBackend;
class Clock;
class DesktopNotifications;
class FrontmostAppMonitor;
class GlobalHotKeys;
class GnomeCustomShortcut;
class PowerManagement;
class SecretStore;
class SpeechRecognizer;
class SystemPermissions;
class UserDefaults;

// What the service container is built on: time, the support folder, settings and
// keyring, and the desktop's services. Tests pass simulated ones.
struct AppEnvironment {
    Clock* clock = nullptr;
    QString supportDirectory;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<SecretStore> secrets;
    // The desktop's services; the real ones when left empty (tests pass simulated ones).
    std::shared_ptr<SystemPermissions> systemPermissions;
    std::shared_ptr<GlobalHotKeys> hotKeys;
    // The desktop's own shortcut for voice, where no application can take a key of its own
    // (GNOME on Wayland); none elsewhere, and none unless given or the process's own.
    std::shared_ptr<GnomeCustomShortcut> desktopShortcut;
    std::shared_ptr<DesktopNotifications> notifications;
    // Windows, applications, Accessibility, input and capture; each member left
    // empty is the real Linux one.
    DesktopServices desktop;
    // The crash reporter takes process-wide signal handlers; in-process tests
    // keep the sanitizer's own.
    bool installCrashReporter = true;
    // The sound server and the on-device recogniser; the real ones, connected on first use, when empty.
    std::shared_ptr<AudioBackend> audioBackend;
    std::function<std::unique_ptr<SpeechRecognizer>(const QString&)> speechRecognizers;
    // Where the key check, the Live conversation and the model list are reached; the real
    // service when empty.
    std::optional<GenerativeLanguageEndpoint> generativeLanguageEndpoint;
    // Where the voice tools' agent installs fetch pinned npm packages and the identity the
    // package is held to; the build's registry and pins when empty.
    std::optional<TerminalAgentInstaller::NpmTarballSource> npmTarballSource;
    std::shared_ptr<FrontmostAppMonitor> frontmostApplications;
    // Keeps the computer awake for the phones and tells of sleep; logind's when empty.
    std::shared_ptr<PowerManagement> powerManagement;
    // Harness only: the phone listener's port (0: any free one), on loopback with nothing
    // announced beyond it, and a loopback relay service. Every interface on the usual port,
    // and the build's relay, when empty.
    std::optional<quint16> remoteListenerPort;
    std::optional<QString> remoteRelayBase;
    // Harness only: a loopback https update service in place of the build's, and the
    // authorities its certificate chains to, trusted by the update code alone. The
    // build's service, and the system's authorities, when empty.
    std::optional<QUrl> updateBase;
    QList<QSslCertificate> updateAuthorities;

    // This environment with the real service in every member left empty, except the
    // sound server and the recogniser, which are made on first use.
    static AppEnvironment completed(AppEnvironment environment);
    // The process's own: the user's desktop, or a scripted one on a harness run.
    static AppEnvironment ofProcess();
};

}  // namespace qm
