#include "App/AppEnvironment.h"

#include <QImage>
#include <QQuickWindow>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

#include "Canvas/Browser/TestSeam/BrowserTestSeam.h"
#include "Core/Stores/MemoryStore.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/LocalQARuntime.h"
#include "Foundation/Runtime/Logging.h"
#include "Foundation/Runtime/SupportDirectory.h"
#include "Platform/AccessibilityClient.h"
#include "Platform/DesktopEvents.h"
#include "Platform/FrontmostAppMonitor.h"
#include "Platform/Linux/AtSpiAccessibilityClient.h"
#include "Platform/Linux/DBusDesktopNotifications.h"
#include "Platform/Linux/GnomeCustomShortcut.h"
#include "Platform/Linux/LinuxSystemPermissions.h"
#include "Platform/Linux/LogindPowerManagement.h"
#include "Platform/Linux/PortalDesktopEvents.h"
#include "Platform/Linux/PortalScreenCapture.h"
#include "Platform/Linux/ProcRunningApplications.h"
#include "Platform/Linux/QSettingsUserDefaults.h"
#include "Platform/Linux/QtDisplayAvailability.h"
#include "Platform/Linux/QtImageCodec.h"
#include "Platform/Linux/QtScreenCapture.h"
#include "Platform/Linux/QtScreenInfo.h"
#include "Platform/Linux/SecretServiceStore.h"
#include "Platform/Linux/SessionWindows.h"
#include "Platform/Linux/X11DesktopOverlay.h"
#include "Platform/Linux/X11DisplayPower.h"
#include "Platform/Linux/X11GlobalHotKeys.h"
#include "Platform/Linux/X11WindowServer.h"
#include "Platform/Linux/XTestDesktopEvents.h"
#include "Platform/Linux/XdgApplicationCatalog.h"
#include "Platform/Linux/XdgFileLauncher.h"
#include "Platform/RunningApplications.h"
#include "PlatformFakes/RecordingFileLauncher.h"
#include "PlatformFakes/SimulatedDesktop.h"
#include "PlatformFakes/SimulatedDesktopScene.h"
#include "Remote/Host/RemoteControlServer.h"

QM_LOGGING_CATEGORY(lcEnvironment, "lifecycle")

namespace qm {

namespace {

// The own window renders itself: no screen access needed, never covered by another window.
QImage renderOwnWindow(QWindow* window) {
    auto* quick = qobject_cast<QQuickWindow*>(window);
    return quick ? quick->grabWindow() : QImage();
}

bool waylandSession() { return X11WindowServer::Environment::fromProcess().isWaylandSession(); }

// The real desktop layer for every member the caller left empty.
DesktopServices completedDesktop(DesktopServices desktop) {
    const SessionWindows session = SessionWindows::forProcess();
    if (!desktop.accessibility) desktop.accessibility = session.accessibility;
    // XTEST on an X display; in a Wayland session the desktop portal's keys, which the user
    // allows in the portal's own dialog; otherwise events that say why none can be sent.
    if (!desktop.events && waylandSession())
        desktop.events = std::make_shared<PortalDesktopEvents>(QDBusConnection::sessionBus(),
                                                               [windows = session.windows]() -> std::optional<qint64> {
                                                                   if (!windows) return std::nullopt;
                                                                   const auto active = windows->activeWindow();
                                                                   if (!active || !*active) return std::nullopt;
                                                                   return (*active)->ownerPid;
                                                               });
    if (!desktop.events) desktop.events = XTestDesktopEvents::forEnvironment();
    if (!desktop.windows) desktop.windows = session.windows;
    if (!desktop.applications) desktop.applications = std::make_shared<XdgApplicationCatalog>();
    if (!desktop.running)
        desktop.running = std::make_shared<ProcRunningApplications>(desktop.applications, session.windows);
    if (!desktop.images) desktop.images = std::make_shared<QtImageCodec>();
    // A Wayland session shows its screen only through the desktop portal.
    if (!desktop.capture && waylandSession())
        desktop.capture = std::make_shared<PortalScreenCapture>(
            QDBusConnection::sessionBus(), &MemoryStore::capturesDirectory, desktop.images, renderOwnWindow);
    if (!desktop.capture)
        desktop.capture = std::make_shared<QtScreenCapture>(&MemoryStore::capturesDirectory, desktop.windows,
                                                            desktop.images, renderOwnWindow);
    if (!desktop.screens) desktop.screens = std::make_shared<QtScreenInfo>();
    // The ring is an X window placed on the global desktop; elsewhere there is none.
    if (!desktop.overlay && hasRealQtDisplay() && QGuiApplication::platformName() == QLatin1String("xcb"))
        desktop.overlay = std::make_shared<X11DesktopOverlay>();
    if (!desktop.launcher) desktop.launcher = std::make_shared<XdgFileLauncher>();
    if (!desktop.sleepDisplay && hasRealQtDisplay() && QGuiApplication::platformName() == QLatin1String("xcb"))
        desktop.sleepDisplay = [] { return sleepX11Display(); };
    return desktop;
}

// Control of other applications needs the accessibility bus to answer and synthetic input;
// held modifiers are readable exactly where the input layer is up. A Wayland session has no
// synthetic input for anyone: there the bus alone is the control, through each control's
// own actions.
LinuxSystemPermissions::AccessibilityProbe accessibilityProbe(const DesktopServices& desktop) {
    return {[accessibility = desktop.accessibility, events = desktop.events, wayland = waylandSession()] {
                return accessibility && accessibility->isTrusted() && events &&
                       (wayland || events->modifiersHeld().has_value());
            },
            [] { AtSpiAccessibilityClient::enableAccessibility(QDBusConnection::sessionBus()); }};
}

bool isLoopbackHTTPS(const QUrl& url) {
    const QString host = url.host();
    return url.scheme() == QLatin1String("https") &&
           (host == QLatin1String("127.0.0.1") || host == QLatin1String("::1") || host == QLatin1String("localhost"));
}

// A harness run may talk to a local fake of the Live service: the override names a
// loopback https address (and the certificate authority that signs it) and is read
// only when the deterministic harness flag is given, so a normal start never sends
// the key anywhere but the real service.
std::optional<GenerativeLanguageEndpoint> harnessGenerativeLanguageEndpoint() {
    const QString address = qEnvironmentVariable("QUILLMERE_HARNESS_LIVE_ENDPOINT");
    if (address.isEmpty()) return std::nullopt;
    const QUrl url(address);
    if (!isLoopbackHTTPS(url)) {
        qCWarning(lcEnvironment, "event=harness_endpoint_refused reason=not_loopback_https");
        return std::nullopt;
    }
    const QString authority = qEnvironmentVariable("QUILLMERE_HARNESS_CA_FILE");
    if (!authority.isEmpty()) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        // Beside the system's authorities, not in their place: adding any turns their loading
        // on demand off, and the run still fetches its models from the hub as a user's does.
        configuration.addCaCertificates(QSslConfiguration::systemCaCertificates());
        configuration.addCaCertificates(QSslCertificate::fromPath(authority));
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
    return GenerativeLanguageEndpoint{url};
}

// A harness run may install agents from a local registry serving its own package: the
// address must be loopback https, and the package is still held to the identity given
// with it. A normal start never reads these.
std::optional<TerminalAgentInstaller::NpmTarballSource> harnessNpmTarballSource() {
    const QString address = qEnvironmentVariable("QUILLMERE_HARNESS_NPM_REGISTRY");
    const QString integrity = qEnvironmentVariable("QUILLMERE_HARNESS_NPM_INTEGRITY");
    if (address.isEmpty()) return std::nullopt;
    if (!isLoopbackHTTPS(QUrl(address)) || !address.endsWith(u'/') || !integrity.startsWith(QLatin1String("sha512-"))) {
        qCWarning(lcEnvironment, "event=harness_registry_refused reason=not_loopback_https_with_identity");
        return std::nullopt;
    }
    return TerminalAgentInstaller::NpmTarballSource{address, integrity};
}

// A harness run listens for phones on loopback only, on the usual port or one of its
// choosing (0: any free one), and may reach a relay service on loopback. A normal start
// never reads these.
quint16 harnessRemoteListenerPort() {
    const QString text = qEnvironmentVariable("QUILLMERE_HARNESS_REMOTE_PORT");
    if (text.isEmpty()) return RemoteControlServer::defaultPort;
    bool ok = false;
    const uint port = text.toUInt(&ok);
    if (!ok || port > 65535) {
        qCWarning(lcEnvironment, "event=harness_remote_port_refused reason=not_a_port");
        return RemoteControlServer::defaultPort;
    }
    return quint16(port);
}

std::optional<QString> harnessRemoteRelayBase() {
    const QString address = qEnvironmentVariable("QUILLMERE_HARNESS_REMOTE_RELAY");
    if (address.isEmpty()) return std::nullopt;
    const QUrl url(address, QUrl::StrictMode);
    const QString host = url.host();
    const bool loopback =
        host == QLatin1String("127.0.0.1") || host == QLatin1String("::1") || host == QLatin1String("localhost");
    if (!loopback || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        qCWarning(lcEnvironment, "event=harness_relay_refused reason=not_loopback");
        return std::nullopt;
    }
    return address;
}

// A harness run may ask a local fake of the update service: a loopback https address
// only. Its authority goes to the update code's own TLS settings, never the process's.
std::optional<QUrl> harnessUpdateBase() {
    const QString address = qEnvironmentVariable("QUILLMERE_HARNESS_UPDATE_BASE");
    if (address.isEmpty()) return std::nullopt;
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || !isLoopbackHTTPS(url)) {
        qCWarning(lcEnvironment, "event=harness_update_base_refused reason=not_loopback_https");
        return std::nullopt;
    }
    return url;
}

QList<QSslCertificate> harnessUpdateAuthorities() {
    const QString authority = qEnvironmentVariable("QUILLMERE_HARNESS_CA_FILE");
    if (authority.isEmpty()) return {};
    QList<QSslCertificate> certificates = QSslCertificate::fromPath(authority);
    if (certificates.isEmpty()) qCWarning(lcEnvironment, "event=harness_update_authority_unreadable");
    return certificates;
}

// A harness run's scripted desktop may start from a scene file, the same one a helper it
// starts loads, so both hand out the same process and window ids. A file that is no
// scene leaves the desktop empty.
void installHarnessScene(SimulatedDesktop& desktop) {
    const QString path = qEnvironmentVariable("QUILLMERE_HARNESS_SCENE");
    if (path.isEmpty()) return;
    auto applications = SimulatedDesktopScene::load(path);
    if (!applications) {
        qCWarning(lcEnvironment, "event=harness_scene_refused reason=%s", qPrintable(describe(applications.error())));
        return;
    }
    for (SimulatedApplication& application : *applications) desktop.install(std::move(application));
    qCInfo(lcEnvironment, "event=harness_scene_installed applications=%zu", applications->size());
}

}  // namespace

AppEnvironment AppEnvironment::completed(AppEnvironment environment) {
    if (!environment.clock) environment.clock = &Clock::system();
    if (environment.supportDirectory.isEmpty()) environment.supportDirectory = SupportDirectory::path();
    if (!environment.secrets) environment.secrets = std::make_shared<SecretServiceStore>();
    if (!environment.hotKeys) environment.hotKeys = std::make_shared<X11GlobalHotKeys>();
    if (!environment.notifications) environment.notifications = std::make_shared<DBusDesktopNotifications>();
    environment.desktop = completedDesktop(std::move(environment.desktop));
    if (!environment.systemPermissions)
        environment.systemPermissions = std::make_shared<LinuxSystemPermissions>(
            LinuxSystemPermissions::Environment::fromProcess(), accessibilityProbe(environment.desktop));
    // One watcher of the frontmost application feeds the voice session and the digest.
    if (!environment.frontmostApplications)
        environment.frontmostApplications = std::make_shared<PollingFrontmostAppMonitor>(
            environment.desktop.windows, environment.desktop.running, *environment.clock);
    if (!environment.powerManagement) environment.powerManagement = std::make_shared<LogindPowerManagement>();
    return environment;
}

AppEnvironment AppEnvironment::ofProcess() {
    AppEnvironment environment;
    environment.clock = &Clock::system();
    environment.supportDirectory = MemoryStore::supportDirectory();
    environment.defaults = std::make_shared<QSettingsUserDefaults>();
    environment.secrets = std::make_shared<SecretServiceStore>();
    // GNOME on Wayland gives no application a key of its own: its own custom shortcut runs the voice command.
    if (waylandSession() && GnomeCustomShortcut::isAvailable())
        environment.desktopShortcut = std::make_shared<GnomeCustomShortcut>(QStringLiteral("quillmere-voice"));
    // A harness run drives a scripted desktop, never the user's own windows, unless it was
    // started on a private X display to drive real applications there.
    if (LocalQARuntime::isDeterministicHarnessRun()) {
        if (qEnvironmentVariable("QUILLMERE_HARNESS_DESKTOP") != u"x11") {
            auto simulated = std::make_shared<SimulatedDesktop>(MemoryStore::capturesDirectory());
            simulated->setOwnWindowRenderer(renderOwnWindow);
            installHarnessScene(*simulated);
            environment.desktop = SimulatedDesktop::services(simulated);
            // A simulated desktop opens no file on this computer.
            environment.desktop.launcher = std::make_shared<RecordingFileLauncher>();
        }
        environment.generativeLanguageEndpoint = harnessGenerativeLanguageEndpoint();
        environment.npmTarballSource = harnessNpmTarballSource();
        environment.remoteListenerPort = harnessRemoteListenerPort();
        environment.remoteRelayBase = harnessRemoteRelayBase();
        environment.updateBase = harnessUpdateBase();
        if (environment.updateBase) environment.updateAuthorities = harnessUpdateAuthorities();
#ifdef QM_BROWSER_TEST_SEAM
        // Fixture names and loopback listeners for the browser; a build without tests has none.
        installBrowserTestSeamFromEnvironment();
#endif
    }
    return environment;
}

}  // namespace qm
