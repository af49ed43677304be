#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "Platform/FakeNotificationServer.h"
#include "Support/TestSupport.h"

namespace qm::test {

// An accessibility bus of our own: the bus launcher inside a private session bus,
// with a private home and runtime directory, accessibility turned on. Applications
// started with `environment()` expose their trees on it and on nothing else.
// Stops every process it started when destroyed.
class PrivateAccessibilityBus {
public:
    static constexpr char launcher[] = "/usr/libexec/at-spi-bus-launcher";

    ~PrivateAccessibilityBus() { stop(); }

    static bool isInstalled() { return QFile::exists(QString::fromLatin1(launcher)); }

    // False when the session bus, the launcher or its bus did not come up.
    bool start(const QString& display) {
        if (!m_session.isRunning() || !m_home.isValid()) return false;
        m_display = display;
        const QDir home(m_home.path());
        for (const char* folder : {"run", ".config/glib-2.0/settings", ".local/share", ".cache"})
            if (!home.mkpath(QString::fromLatin1(folder))) return false;
        QFile::setPermissions(home.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // GTK applications read their settings from this file, not from dconf; the
        // calculator's currency rates would otherwise be fetched from the network.
        QFile settings(home.filePath(QStringLiteral(".config/glib-2.0/settings/keyfile")));
        if (!settings.open(QIODevice::WriteOnly)) return false;
        settings.write("[org/gnome/calculator]\nrefresh-interval=0\n");
        settings.close();

        m_launcher.setProcessEnvironment(environment());
        m_launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_launcher.start(QString::fromLatin1(launcher), {QStringLiteral("--launch-immediately")});
        if (!m_launcher.waitForStarted(5000)) return false;
        m_connection = m_session.connect(QStringLiteral("accessibility"));
        if (!waitUntil([&] { return !address().isEmpty(); })) return false;
        return setEnabled(true);
    }

    void stop() {
        if (m_launcher.state() == QProcess::NotRunning) return;
        // The launcher takes its bus (and the registry on it) down with it.
        m_launcher.terminate();
        if (!m_launcher.waitForFinished(5000)) {
            m_launcher.kill();
            m_launcher.waitForFinished(5000);
        }
    }

    // What a child application runs with to join this bus on this display.
    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QDir home(m_home.path());
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_session.address());
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
        environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
        // Qt's bridge starts only when asked; GTK 4 speaks AT-SPI unless told otherwise.
        environment.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("x11"));
        for (const char* name : {"NO_AT_BRIDGE", "GTK_A11Y", "WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS"})
            environment.remove(QString::fromLatin1(name));
        return environment;
    }

    // A new connection to the session bus the launcher serves on.
    QDBusConnection connectSession(const QString& role) { return m_session.connect(role); }

    // The accessibility bus's address as the launcher gives it; empty until it is up.
    QString address() const {
        const QDBusMessage reply = m_connection.call(
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
            QDBus::Block, 1000);
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                   ? reply.arguments().first().toString()
                   : QString();
    }

private:
    bool setEnabled(bool enabled) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
        call.setArguments({QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled"),
                           QVariant::fromValue(QDBusVariant(enabled))});
        return m_connection.call(call, QDBus::Block, 1000).type() == QDBusMessage::ReplyMessage;
    }

    PrivateSessionBus m_session;
    QTemporaryDir m_home;
    QProcess m_launcher;
    QDBusConnection m_connection{QStringLiteral("qm-no-accessibility-session")};
    QString m_display;
};

}  // namespace qm::test
