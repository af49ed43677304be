#include "Platform/Linux/LinuxSystemPermissions.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include "Foundation/Runtime/Logging.h"

namespace qm {

QM_LOGGING_CATEGORY(lcPermissions, "permissions")

namespace {

// Connecting to a local socket never waits: it is accepted, queued or refused
// at once. A full backlog still means someone listens.
bool unixSocketAccepts(const QByteArray& name, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (name.isEmpty() || std::size_t(name.size()) + offset >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path + offset, name.constData(), std::size_t(name.size()));
    const auto length =
        socklen_t(offsetof(sockaddr_un, sun_path) + offset + std::size_t(name.size()) + (abstract ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
    const int error = errno;
    ::close(fd);
    return result == 0 || error == EAGAIN || error == EINPROGRESS;
}

bool x11DisplayAccepts(const QString& display, const QString& socketDirectory) {
    if (display.isEmpty()) return false;
    const qsizetype colon = display.lastIndexOf(u':');
    if (colon < 0) return false;
    const QString host = display.left(colon);
    const QString number = display.mid(colon + 1).section(u'.', 0, 0);
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (!digits.match(number).hasMatch()) return false;
    if (!host.isEmpty() && host != u"unix") {
        // A display on another host cannot be checked without waiting on the
        // network; capture reports its own failure there.
        return true;
    }
    const QByteArray path = QFile::encodeName(socketDirectory + QStringLiteral("/X") + number);
    return unixSocketAccepts(path, true) || unixSocketAccepts(path, false);
}

bool soundServerAccepts(const LinuxSystemPermissions::Environment& environment) {
    QStringList sockets;
    QString server = environment.pulseServer;
    if (server.startsWith(QStringLiteral("unix:"))) server = server.mid(5);
    if (server.startsWith(u'/')) sockets.append(server);
    if (!environment.runtimeDirectory.isEmpty()) {
        sockets.append(environment.runtimeDirectory + QStringLiteral("/pulse/native"));
        sockets.append(environment.runtimeDirectory + QStringLiteral("/pipewire-0"));
    }
    for (const QString& socket : std::as_const(sockets))
        if (unixSocketAccepts(QFile::encodeName(socket), false)) return true;
    return false;
}

// Capture devices are pcmC<card>D<device>c.
struct CaptureDevices {
    bool present = false;
    bool usable = false;
};

CaptureDevices captureDevices(const QString& directory) {
    CaptureDevices devices;
    static const QRegularExpression capture(QStringLiteral("^pcmC[0-9]+D[0-9]+c$"));
    const QStringList names = QDir(directory).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (!capture.match(name).hasMatch()) continue;
        devices.present = true;
        if (::access(QFile::encodeName(directory + u'/' + name).constData(), R_OK | W_OK) == 0) devices.usable = true;
    }
    return devices;
}

// Process names of the applications that can be recognised by app id.
QString processName(const QString& appId) {
    if (appId == u"com.spotify.client") return QStringLiteral("spotify");
    return {};
}

}  // namespace

LinuxSystemPermissions::Environment LinuxSystemPermissions::Environment::fromProcess() {
    Environment environment;
    environment.display = qEnvironmentVariable("DISPLAY");
    environment.waylandDisplay = qEnvironmentVariable("WAYLAND_DISPLAY");
    environment.sessionType = qEnvironmentVariable("XDG_SESSION_TYPE");
    environment.runtimeDirectory = qEnvironmentVariable("XDG_RUNTIME_DIR");
    environment.pulseServer = qEnvironmentVariable("PULSE_SERVER");
    return environment;
}

LinuxSystemPermissions::LinuxSystemPermissions(Environment environment, AccessibilityProbe accessibility)
    : m_environment(std::move(environment)), m_accessibility(std::move(accessibility)) {}

SystemAuthorization LinuxSystemPermissions::microphoneAuthorization() {
    if (soundServerAccepts(m_environment)) return SystemAuthorization::authorized;
    const CaptureDevices devices = captureDevices(m_environment.soundDevices);
    if (devices.usable) return SystemAuthorization::authorized;
    if (devices.present) return SystemAuthorization::denied;
    return SystemAuthorization::notDetermined;
}

void LinuxSystemPermissions::requestMicrophoneAccess(std::function<void(bool granted)> completion) {
    // Nobody to ask: the answer is what the check finds.
    const bool granted = microphoneAuthorization() == SystemAuthorization::authorized;
    if (completion) completion(granted);
}

// Recognition runs in the application itself (the basic recogniser, and Whisper once it is
// there): Linux has nothing to grant, so an "Allow" would do nothing.
SystemAuthorization LinuxSystemPermissions::speechRecognitionAuthorization() { return SystemAuthorization::authorized; }

void LinuxSystemPermissions::requestSpeechRecognitionAuthorization(
    std::function<void(SystemAuthorization)> completion) {
    if (completion) completion(speechRecognitionAuthorization());
}

bool LinuxSystemPermissions::displayReachable() const {
    return x11DisplayAccepts(m_environment.display, m_environment.x11Sockets);
}

bool LinuxSystemPermissions::waylandSession() const {
    return m_environment.sessionType == u"wayland" ||
           (m_environment.display.isEmpty() && !m_environment.waylandDisplay.isEmpty());
}

bool LinuxSystemPermissions::compositorReachable() const {
    const QString name =
        m_environment.waylandDisplay.isEmpty() ? QStringLiteral("wayland-0") : m_environment.waylandDisplay;
    const QString socket = name.startsWith(u'/') ? name : m_environment.runtimeDirectory + u'/' + name;
    return (name.startsWith(u'/') || !m_environment.runtimeDirectory.isEmpty()) &&
           unixSocketAccepts(QFile::encodeName(socket), false);
}

bool LinuxSystemPermissions::screenCapturePreflight() {
    return waylandSession() ? compositorReachable() : displayReachable();
}

bool LinuxSystemPermissions::requestScreenCaptureAccess() { return screenCapturePreflight(); }

bool LinuxSystemPermissions::isAccessibilityTrusted(bool prompt) {
    if (!m_accessibility.measure) return displayReachable();
    // The bus may take a while to answer: the answer is the last measured, and a newer one
    // is on its way for the next look.
    measureAccessibilityInBackground(prompt);
    return m_trust->trusted.load();
}

void LinuxSystemPermissions::measureAccessibilityInBackground(bool enableFirst) {
    {
        std::lock_guard lock(m_trust->lock);
        m_trust->enablePending = m_trust->enablePending || enableFirst;
        // A request that comes while a measurement runs is taken up by it before it ends.
        if (m_trust->measuring) return;
        m_trust->measuring = true;
    }
    const auto measure = [trust = m_trust, probe = m_accessibility] {
        while (true) {
            bool enable = false;
            {
                std::lock_guard lock(trust->lock);
                enable = std::exchange(trust->enablePending, false);
            }
            if (enable && probe.enable) probe.enable();
            trust->trusted.store(probe.measure());
            std::lock_guard lock(trust->lock);
            if (!trust->enablePending) {
                trust->measuring = false;
                return;
            }
        }
    };
    try {
        std::thread(measure).detach();
    } catch (const std::system_error&) {
        std::lock_guard lock(m_trust->lock);
        m_trust->measuring = false;
    }
}

QStringList LinuxSystemPermissions::runningApplications(const QStringList& appIds) {
    QStringList wanted;
    for (const QString& identifier : appIds) wanted.append(processName(identifier));
    if (std::all_of(wanted.cbegin(), wanted.cend(), [](const QString& name) { return name.isEmpty(); })) return {};

    QSet<QString> runningNames;
    static const QRegularExpression pid(QStringLiteral("^[0-9]+$"));
    const QStringList entries = QDir(m_environment.processes).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        if (!pid.match(entry).hasMatch()) continue;
        QFile comm(m_environment.processes + u'/' + entry + QStringLiteral("/comm"));
        if (!comm.open(QIODevice::ReadOnly)) continue;
        runningNames.insert(QString::fromUtf8(comm.read(64)).trimmed());
    }
    QStringList result;
    for (qsizetype i = 0; i < appIds.size(); ++i)
        if (!wanted[i].isEmpty() && runningNames.contains(wanted[i])) result.append(appIds[i]);
    return result;
}

bool LinuxSystemPermissions::soundServerRunning() { return soundServerAccepts(m_environment); }

bool LinuxSystemPermissions::openSettings(const QString& address) {
    // GNOME's Settings takes its panels by name; other desktops have no common way in.
    const QString settings = QStandardPaths::findExecutable(QStringLiteral("gnome-control-center"));
    if (!settings.isEmpty() && QProcess::startDetached(settings, {address})) {
        qCInfo(lcPermissions, "event=open-settings result=started panel=%s", qUtf8Printable(address));
        return true;
    }
    qCInfo(lcPermissions, "event=open-settings result=unsupported panel=%s", qUtf8Printable(address));
    return false;
}

}  // namespace qm
