#include "Remote/PrivateAvahi.h"

#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

namespace qm::test {

namespace {

QString busDirectory() { return QDir::tempPath() + QStringLiteral("/quillmere-avahi-bus-%1").arg(::getpid()); }
QString busSocket() { return busDirectory() + QStringLiteral("/system_bus_socket"); }

bool writeText(const QString& path, const QString& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return file.write(text.toUtf8()) >= 0;
}

QString busConfiguration() {
    return QStringLiteral(
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n  <type>system</type>\n  <listen>unix:path=%1</listen>\n  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n"
               "    <allow send_destination=\"*\"/>\n    <allow receive_sender=\"*\"/>\n  </policy>\n</busconfig>\n")
        .arg(busSocket());
}

// Loopback only, IPv4 only, and nothing of this host published but the test's service.
const QString kDaemonConfiguration = QStringLiteral(
    "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\nenable-dbus=yes\n"
    "[wide-area]\nenable-wide-area=no\n"
    "[publish]\npublish-hinfo=no\npublish-workstation=no\n");

QProcessEnvironment busEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=") + busSocket());
    return environment;
}

}  // namespace

PrivateAvahi::PrivateAvahi() = default;

PrivateAvahi::~PrivateAvahi() {
    stopProcess(m_daemon);
    stopProcess(m_bus);
    QFile::remove(busSocket());
    // Only once empty: another private daemon of this process may still listen there.
    QDir().rmdir(busDirectory());
}

std::optional<QString> PrivateAvahi::missing() {
    // avahi-daemon lies in /usr/sbin, outside a user's PATH.
    const QStringList places = {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"), QStringLiteral("/sbin")};
    for (const char* program : {"dbus-daemon", "avahi-daemon", "avahi-browse"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty() &&
            QStandardPaths::findExecutable(QString::fromLatin1(program), places).isEmpty())
            return QStringLiteral(
                       "%1 is not installed (scripts/bootstrap installs packages dbus, avahi-daemon and "
                       "avahi-utils)")
                .arg(QString::fromLatin1(program));
    return std::nullopt;
}

std::optional<QString> PrivateAvahi::unavailableReason() {
    if (::geteuid() != 0) return QStringLiteral("avahi-daemon runs only as root here, and these tests are not root");
    QProcess check;
    check.start(QStringLiteral("avahi-daemon"), {QStringLiteral("--check")});
    if (!check.waitForFinished(5000)) return QStringLiteral("avahi-daemon --check did not answer");
    if (check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0)
        return QStringLiteral("the system's own avahi-daemon runs; a private one would take its place");
    return std::nullopt;
}

void PrivateAvahi::useAddress() {
    QDir().mkpath(busDirectory());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", (QStringLiteral("unix:path=") + busSocket()).toUtf8());
}

bool PrivateAvahi::start(QString* error) {
    useAddress();
    const QString busConfig = m_dir.filePath(QStringLiteral("system-bus.conf"));
    const QString daemonConfig = m_dir.filePath(QStringLiteral("avahi-daemon.conf"));
    if (!writeText(busConfig, busConfiguration()) || !writeText(daemonConfig, kDaemonConfiguration)) {
        *error = QStringLiteral("configuration files not written");
        return false;
    }
    QFile::remove(busSocket());
    m_bus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + busConfig,
                                                QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    // The address is printed once the bus listens.
    if (!m_bus.waitForReadyRead(10000)) {
        *error = QStringLiteral("the private system bus did not start");
        return false;
    }
    m_daemon.setProcessEnvironment(busEnvironment());
    m_daemon.setProcessChannelMode(QProcess::MergedChannels);
    m_daemon.start(QStringLiteral("avahi-daemon"),
                   {QStringLiteral("--no-drop-root"), QStringLiteral("--no-chroot"), QStringLiteral("--no-rlimits"),
                    QStringLiteral("--no-proc-title"), QStringLiteral("-f"), daemonConfig});
    QByteArray log;
    QElapsedTimer waited;
    waited.start();
    while (!log.contains("Server startup complete") && waited.elapsed() < 10000) {
        if (m_daemon.state() == QProcess::NotRunning) break;
        m_daemon.waitForReadyRead(200);
        log += m_daemon.readAll();
    }
    if (!log.contains("Server startup complete")) {
        *error = QStringLiteral("avahi-daemon did not start: ") + QString::fromUtf8(log);
        return false;
    }
    return true;
}

QStringList PrivateAvahi::browseUntil(const QString& type, const std::function<bool(const QStringList&)>& done) const {
    QStringList entries;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        QProcess browse;
        browse.setProcessEnvironment(busEnvironment());
        browse.start(QStringLiteral("avahi-browse"),
                     {QStringLiteral("--resolve"), QStringLiteral("--terminate"), QStringLiteral("--parsable"),
                      QStringLiteral("--no-db-lookup"), type});
        if (!browse.waitForFinished(10000)) browse.kill();
        entries.clear();
        for (const QString& line : QString::fromUtf8(browse.readAllStandardOutput()).split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1Char('='))) entries.append(line);
        if (done(entries)) return entries;
        QThread::msleep(100);
    }
    return entries;
}

void PrivateAvahi::stopProcess(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

}  // namespace qm::test
