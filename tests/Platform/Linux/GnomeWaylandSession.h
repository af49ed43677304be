#pragma once

// A GNOME session on Wayland for one test, as Debian 12's desktop runs it: GNOME Shell in
// its headless mode on a virtual monitor, over a session bus of its own that activates the
// accessibility bus and the desktop portals as a login session does, and a system bus of its
// own (the shell asks for logind there; nothing on it answers). Applications join it as
// Wayland clients. Everything stops with it.
#include <csignal>
#include <list>
#include <optional>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "Support/TestSupport.h"

namespace qm::test {

class GnomeWaylandSession {
public:
    GnomeWaylandSession() = default;
    GnomeWaylandSession(const GnomeWaylandSession&) = delete;
    GnomeWaylandSession& operator=(const GnomeWaylandSession&) = delete;
    ~GnomeWaylandSession() { stop(); }

    // Empty when the session came up (in its overview); else what failed or is missing.
    QString start() {
        for (const char* program : {"gnome-shell", "dbus-daemon", "gsettings"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                return QStringLiteral("needs %1 (scripts/bootstrap installs it)").arg(QString::fromLatin1(program));
        for (const char* service : {"/usr/libexec/xdg-desktop-portal", "/usr/libexec/xdg-desktop-portal-gnome",
                                    "/usr/libexec/at-spi-bus-launcher"})
            if (!QFile::exists(QString::fromLatin1(service)))
                return QStringLiteral("needs %1 (scripts/bootstrap installs it)").arg(QString::fromLatin1(service));
        if (!m_home.isValid()) return QStringLiteral("no temporary folder");
        const QDir home(m_home.path());
        for (const char* folder : {"run", "config", "data", "cache", "tmp", "bus"})
            if (!home.mkpath(QString::fromLatin1(folder))) return QStringLiteral("cannot make the home");
        QFile::setPermissions(home.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        m_systemAddress = startBus(m_systemBus, QStringLiteral("system"), {});
        if (m_systemAddress.isEmpty()) return QStringLiteral("the private system bus did not start");
        // A login's session bus gives a service it starts two minutes, as Debian's session.conf
        // does; the bus's own default of 25 seconds fails the first portal request of a loaded
        // machine while the portal is still starting.
        m_sessionAddress = startBus(m_sessionBus, QStringLiteral("session"),
                                    QStringLiteral("<standard_session_servicedirs/>"
                                                   "<limit name=\"service_start_timeout\">120000</limit>"));
        if (m_sessionAddress.isEmpty()) return QStringLiteral("the private session bus did not start");
        m_connection = QDBusConnection::connectToBus(m_sessionAddress, connectionName());

        // The calculator would fetch currency rates from the network.
        if (!runSettings({QStringLiteral("set"), QStringLiteral("org.gnome.calculator"),
                          QStringLiteral("refresh-interval"), QStringLiteral("0")}))
            return QStringLiteral("gsettings could not write the session's settings");

        // The shell says it is ready as a login session's service manager hears it: READY=1 on
        // the notify socket, sent once its interface is up and it takes part in the session.
        const QString notifySocket = home.filePath(QStringLiteral("run/shell-notify"));
        m_ready = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray socketPath = QFile::encodeName(notifySocket);
        if (m_ready < 0 || socketPath.size() >= qsizetype(sizeof address.sun_path))
            return QStringLiteral("no notify socket");
        std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
        if (::bind(m_ready, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return QStringLiteral("the notify socket did not bind");
        QProcessEnvironment shellEnvironment = baseEnvironment();
        shellEnvironment.insert(QStringLiteral("NOTIFY_SOCKET"), notifySocket);
        m_shell.setProcessEnvironment(shellEnvironment);
        m_shell.setProcessChannelMode(QProcess::MergedChannels);
        m_shell.setStandardOutputFile(home.filePath(QStringLiteral("shell.log")));
        m_shell.start(QStandardPaths::findExecutable(QStringLiteral("gnome-shell")),
                      {QStringLiteral("--headless"), QStringLiteral("--wayland"), QStringLiteral("--no-x11"),
                       QStringLiteral("--virtual-monitor"), QStringLiteral("1280x800")});
        if (!m_shell.waitForStarted(5000)) return QStringLiteral("gnome-shell did not start");
        // A first start on a busy two-core machine compiles and caches for minutes; the bound
        // only ends a shell that hangs, the event ends the wait.
        if (!waitForReady(std::chrono::minutes(6)))
            return QStringLiteral("gnome-shell never said it was ready: ") + shellLog();
        // The shell says it is ready as it asks the bus for its names, which a loaded bus grants
        // a moment later: a shell that never gets them says so.
        const auto servicesUp = [&] {
            return hasOwner(QStringLiteral("org.gnome.Shell")) &&
                   hasOwner(QStringLiteral("org.gnome.Mutter.RemoteDesktop")) &&
                   QFileInfo::exists(home.filePath(QStringLiteral("run/wayland-0")));
        };
        if (!waitUntil(servicesUp, std::chrono::seconds(60)))
            return QStringLiteral("gnome-shell said it was ready without its services: ") + shellLog();
        // It says so before its startup shows the overview, which it holds back until its main
        // loop is idle: an Escape pressed before then leaves nothing, and the overview opens
        // over what the test does next. As above, the bound only ends a shell that hangs.
        const auto startedUp = [&] {
            releaseHungFork();
            return overviewActive() == true;
        };
        if (!waitUntil(startedUp, std::chrono::minutes(6)))
            return QStringLiteral("gnome-shell never showed its overview: ") + shellLog();
        return {};
    }

    // The session starts in the overview, as a login does; the user's Escape leaves it and
    // gives the keyboard to the window on top. False when the overview stayed open.
    bool leaveOverview() {
        return waitUntil(
            [&] {
                releaseHungFork();
                const std::optional<bool> active = overviewActive();
                if (active == false) return true;
                if (active) pressKeys({{kEscape}});
                return overviewActive() == false;
            },
            std::chrono::seconds(60));
    }

    void stop() {
        if (!m_input.isEmpty()) (void)callMutter(m_input, kInputSession, QStringLiteral("Stop"), {});
        m_input.clear();
        if (m_ready >= 0) ::close(m_ready);
        m_ready = -1;
        for (QProcess& application : m_applications) {
            application.kill();
            application.waitForFinished(5000);
        }
        m_applications.clear();
        // A hung child would outlive the shell.
        releaseHungFork();
        if (m_shell.state() != QProcess::NotRunning) {
            m_shell.terminate();
            if (!m_shell.waitForFinished(10000)) {
                m_shell.kill();
                m_shell.waitForFinished(5000);
            }
        }
        QDBusConnection::disconnectFromBus(connectionName());
        for (const QString& name : std::as_const(m_names)) QDBusConnection::disconnectFromBus(name);
        m_names.clear();
        // The services the session bus started are in its process group: each is given a moment
        // to leave, and what stays is stopped, before the home they write to goes.
        for (QProcess* bus : {&m_sessionBus, &m_systemBus}) {
            if (bus->state() == QProcess::NotRunning) continue;
            const auto group = pid_t(bus->processId());
            ::kill(-group, SIGTERM);
            if (!bus->waitForFinished(5000)) ::kill(-group, SIGKILL);
            bus->waitForFinished(5000);
            waitUntil([group] { return ::kill(-group, 0) != 0; }, std::chrono::seconds(3));
            ::kill(-group, SIGKILL);
        }
        if (!m_homePath.isEmpty()) removeFolderOnceLeft(m_homePath);
    }

    // What an application of this session runs with: a Wayland client of the shell on the
    // session's bus, its home and runtime folder.
    QProcessEnvironment environment() const {
        QProcessEnvironment environment = baseEnvironment();
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-0"));
        environment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_sessionAddress);
        return environment;
    }

    // The session's buses, display and folders given to `process` (anything with
    // `setEnvironmentVariable`), which then acts on this desktop wherever it draws.
    template <typename Process>
    void lendTo(Process& process) const {
        const QProcessEnvironment session = environment();
        for (const char* name :
             {"DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE",
              "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"})
            process.setEnvironmentVariable(QString::fromLatin1(name), session.value(QString::fromLatin1(name)));
    }

    // Starts the program as a Wayland client; its pid, or 0 when it did not start.
    qint64 launch(const QString& program, const QStringList& arguments = {}) {
        QProcess& application = m_applications.emplace_back();
        application.setProcessEnvironment(environment());
        application.setProcessChannelMode(QProcess::MergedChannels);
        application.setStandardOutputFile(QProcess::nullDevice());
        application.start(program, arguments);
        return application.waitForStarted(5000) ? application.processId() : 0;
    }

    // A connection of its own to the session bus.
    QDBusConnection session(const QString& role) {
        const QString name = connectionName() + u'-' + role;
        m_names.append(name);
        return QDBusConnection::connectToBus(m_sessionAddress, name);
    }

    // Keys pressed as a user presses them, through the compositor's own input (its
    // remote-desktop service, which the desktop portal also uses): each chord's X keysyms
    // pressed in order and released in reverse. False when the compositor refused them. One
    // input session serves while the compositor keeps it, as one keyboard does: a client
    // drops the keys that come while it takes a new device's keymap (the calculator showed
    // +7 for 1 2 + 7), so a new session leads with Shift taps, harmless wherever they land.
    bool pressKeys(const QList<QList<uint>>& chords) {
        if (!m_input.isEmpty() && sendKeys(chords)) return true;
        m_input.clear();
        const auto created =
            callMutter(QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
                       QStringLiteral("org.gnome.Mutter.RemoteDesktop"), QStringLiteral("CreateSession"), {});
        if (created.type() != QDBusMessage::ReplyMessage || created.arguments().isEmpty()) return false;
        const QString path = created.arguments().first().value<QDBusObjectPath>().path();
        if (callMutter(path, kInputSession, QStringLiteral("Start"), {}).type() != QDBusMessage::ReplyMessage)
            return false;
        m_input = path;
        return sendKeys(QList<QList<uint>>(4, {kShift})) && sendKeys(chords);
    }

    // An unlocked keyring of the session's own on its bus, as a login unlocks one; false when
    // it did not start. It ends with the session's bus.
    bool startKeyring() const {
        const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        return !keyring.isEmpty() &&
               runInSession(QStringLiteral("/bin/sh"),
                            {QStringLiteral("-c"),
                             QStringLiteral("printf test | \"$1\" --unlock --components=secrets >/dev/null"),
                             QStringLiteral("sh"), keyring});
    }

    // Reads or writes the session's settings as its desktop does (dconf); false when that failed.
    bool runSettings(const QStringList& arguments, QString* output = nullptr) const {
        return runInSession(QStandardPaths::findExecutable(QStringLiteral("gsettings")), arguments, output);
    }

    // Runs `program` as a program of this session until it ends; false when it failed.
    bool runInSession(const QString& program, const QStringList& arguments, QString* output = nullptr) const {
        QProcess settings;
        QProcessEnvironment environment = baseEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_sessionAddress);
        settings.setProcessEnvironment(environment);
        settings.start(program, arguments);
        if (!settings.waitForFinished(30000)) {
            settings.kill();
            settings.waitForFinished(5000);
            return false;
        }
        if (output) *output = QString::fromUtf8(settings.readAllStandardOutput()).trimmed();
        return settings.exitStatus() == QProcess::NormalExit && settings.exitCode() == 0;
    }

    bool hasOwner(const QString& name) const {
        QDBusMessage ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
        ask << name;
        const QDBusMessage reply = m_connection.call(ask, QDBus::Block, 2000);
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
               reply.arguments().first().toBool();
    }

    const QString& home() const { return m_homePath; }
    qint64 shellPid() const { return m_shell.processId(); }
    QString shellLog() const {
        QFile log(QDir(m_homePath).filePath(QStringLiteral("shell.log")));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll().right(4000)) : QString();
    }

    static constexpr uint kEscape = 0xff1b;
    static constexpr uint kTab = 0xff09;
    static constexpr uint kReturn = 0xff0d;
    static constexpr uint kShift = 0xffe1;

private:
    QProcessEnvironment baseEnvironment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QDir home(m_homePath);
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
        // The folders are laid out as the application's test runs lay out theirs, so that the
        // application can share this home.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
        environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        environment.insert(QStringLiteral("XDG_SESSION_DESKTOP"), QStringLiteral("gnome"));
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_systemAddress);
        if (!m_sessionAddress.isEmpty())
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_sessionAddress);
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE", "GTK_A11Y",
                                 "GSETTINGS_BACKEND", "QT_QPA_PLATFORM", "GDK_BACKEND", "XAUTHORITY", "NOTIFY_SOCKET"})
            environment.remove(QString::fromLatin1(name));
        return environment;
    }

    // A dbus-daemon of `type` leading a process group of its own, so that what it activates
    // stops with it; its address, or empty.
    QString startBus(QProcess& daemon, const QString& type, const QString& extra) {
        const QDir folder(QDir(m_homePath).filePath(QStringLiteral("bus")));
        const QString config = folder.filePath(type + QStringLiteral(".conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) return {};
        file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                  "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig><type>%1</type><listen>unix:path=%2</listen><auth>EXTERNAL</auth>%3"
                                  "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                       .arg(type, folder.filePath(type + QStringLiteral("-socket")), extra)
                       .toUtf8());
        file.close();
        daemon.setProcessEnvironment(baseEnvironment());
        daemon.setChildProcessModifier([] { ::setpgid(0, 0); });
        daemon.start(
            QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")),
            {QStringLiteral("--nofork"), QStringLiteral("--print-address"), QStringLiteral("--config-file=") + config});
        if (!daemon.waitForStarted(5000)) return {};
        waitUntil([&] { return daemon.canReadLine() || daemon.state() != QProcess::Running; },
                  std::chrono::seconds(10));
        return QString::fromUtf8(daemon.readLine()).trimmed();
    }

    // The chords through the kept input session; false when it refused one. Each key went
    // out once its call answered.
    bool sendKeys(const QList<QList<uint>>& chords) {
        bool sent = true;
        const auto send = [&](uint keysym, bool down) {
            sent = sent && callMutter(m_input, kInputSession, QStringLiteral("NotifyKeyboardKeysym"),
                                      {QVariant::fromValue(keysym), QVariant::fromValue(down)})
                                   .type() == QDBusMessage::ReplyMessage;
        };
        for (const QList<uint>& chord : chords) {
            for (const uint keysym : chord) send(keysym, true);
            for (auto it = chord.crbegin(); it != chord.crend(); ++it) send(*it, false);
        }
        return sent;
    }

    QDBusMessage callMutter(const QString& path, const QString& interface, const QString& method,
                            const QList<QVariant>& arguments) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Mutter.RemoteDesktop"), path, interface, method);
        call.setArguments(arguments);
        // A key whose call went unanswered may still be pressed later: a loaded shell's reply is
        // waited for.
        return m_connection.call(call, QDBus::Block, 30000);
    }

    // Whether the overview shows; none while the shell does not answer.
    std::optional<bool> overviewActive() const {
        QDBusMessage ask =
            QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        ask << QStringLiteral("org.gnome.Shell") << QStringLiteral("OverviewActive");
        const QDBusMessage reply = m_connection.call(ask, QDBus::Block, 2000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
        return reply.arguments().first().value<QDBusVariant>().variant().toBool();
    }

    // GNOME Shell 43 runs JavaScript in the child it forks to start ibus-daemon, before the
    // exec. When another of its threads held a GLib lock at the fork (likelier the busier the
    // machine), that child waits on the lock forever and the shell's main loop on the child:
    // its startup never ends and nothing on it answers. A child still in the shell's image
    // with one thread, asleep on a futex, has no thread left to wake it; ended, it lets the
    // shell go on as if the program had started.
    void releaseHungFork() const {
        const qint64 shell = m_shell.processId();
        if (shell <= 0) return;
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(shell));
        if (!children.open(QIODevice::ReadOnly)) return;
        const QString image = QFileInfo(QStringLiteral("/proc/%1/exe").arg(shell)).symLinkTarget();
        for (const QByteArray& word : children.readAll().split(' ')) {
            bool number = false;
            const int child = word.trimmed().toInt(&number);
            if (!number || child <= 0) continue;
            const QDir process(QStringLiteral("/proc/%1").arg(child));
            if (QFileInfo(process.filePath(QStringLiteral("exe"))).symLinkTarget() != image) continue;
            if (QDir(process.filePath(QStringLiteral("task"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() != 1)
                continue;
            QFile waiting(process.filePath(QStringLiteral("wchan")));
            if (waiting.open(QIODevice::ReadOnly) && waiting.readAll().contains("futex")) ::kill(child, SIGKILL);
        }
    }

    // Whether READY=1 came on the notify socket before the shell ended or `limit` passed.
    bool waitForReady(std::chrono::milliseconds limit) {
        const QDeadlineTimer deadline(limit);
        while (!deadline.hasExpired()) {
            pollfd ready{m_ready, POLLIN, 0};
            // Woken at least each second to see whether the shell still runs.
            const int waited = ::poll(&ready, 1, int(std::min<qint64>(deadline.remainingTime(), 1000)));
            if (waited > 0) {
                char message[4096];
                const ssize_t length = ::recv(m_ready, message, sizeof message, 0);
                if (length > 0 && QByteArray(message, length).split('\n').contains("READY=1")) return true;
            }
            if (waited < 0 && errno != EINTR) return false;
            if (m_shell.state() != QProcess::Running) return false;
        }
        return false;
    }

    QString connectionName() const { return QStringLiteral("gnome-wayland-session-%1").arg(quintptr(this)); }

    int m_ready = -1;
    QTemporaryDir m_home;
    const QString m_homePath = m_home.path();
    QProcess m_systemBus;
    QProcess m_sessionBus;
    QProcess m_shell;
    QString m_systemAddress;
    QString m_sessionAddress;
    QDBusConnection m_connection{QStringLiteral("gnome-wayland-session-none")};
    QStringList m_names;
    // The compositor's input session the keys go through, once one was made.
    QString m_input;
    static inline const QString kInputSession = QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");
    std::list<QProcess> m_applications;
};

}  // namespace qm::test
