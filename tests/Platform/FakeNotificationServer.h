#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariantMap>

#include "Support/TestSupport.h"

namespace qm::test {

// A dbus-daemon of our own: no test talks to the desktop's real notification server,
// and nothing installed on this machine can be activated under the server's name.
class PrivateSessionBus {
public:
    PrivateSessionBus() {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty() || !m_directory.isValid()) return;
        const QString config = m_directory.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) return;
        file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                  "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig><type>session</type><listen>unix:path=%1</listen><auth>EXTERNAL</auth>"
                                  "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                       .arg(m_directory.filePath(QStringLiteral("socket")))
                       .toUtf8());
        file.close();
        m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                                                       QStringLiteral("--config-file=") + config});
        if (!m_daemon.waitForStarted(5000)) return;
        waitUntil([&] { return m_daemon.canReadLine() || m_daemon.state() != QProcess::Running; },
                  std::chrono::seconds(5));
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateSessionBus() {
        for (const QString& name : std::as_const(m_names)) QDBusConnection::disconnectFromBus(name);
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool isRunning() const { return !m_address.isEmpty(); }
    const QString& address() const { return m_address; }

    // A new connection under a name unique to this process; closed with the bus.
    QDBusConnection connect(const QString& role) {
        static int counter = 0;
        const QString name = QStringLiteral("test-%1-%2").arg(role).arg(++counter);
        m_names.append(name);
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QTemporaryDir m_directory;
    QProcess m_daemon;
    QString m_address;
    QStringList m_names;
};

// The notification server's side of the protocol, on a connection of its own.
class FakeNotificationServer final : public QDBusVirtualObject {
public:
    static constexpr char path[] = "/org/freedesktop/Notifications";
    static constexpr char interface[] = "org.freedesktop.Notifications";

    struct Notify {
        uint replacesId = 0;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };

    explicit FakeNotificationServer(QDBusConnection connection) : m_connection(std::move(connection)) {}
    ~FakeNotificationServer() override { stop(); }

    bool start() {
        return m_connection.registerVirtualObject(QString::fromLatin1(path), this) &&
               m_connection.registerService(QString::fromLatin1(interface));
    }
    void stop() {
        m_connection.unregisterService(QString::fromLatin1(interface));
        m_connection.unregisterObject(QString::fromLatin1(path));
    }
    QString uniqueName() const { return m_connection.baseService(); }

    // What the server does when the user picks an action: ActionInvoked, then closed (reason 2).
    void invokeAction(uint id, const QString& action) {
        QDBusMessage invoked = QDBusMessage::createSignal(QString::fromLatin1(path), QString::fromLatin1(interface),
                                                          QStringLiteral("ActionInvoked"));
        invoked << id << action;
        m_connection.send(invoked);
        QDBusMessage closed = QDBusMessage::createSignal(QString::fromLatin1(path), QString::fromLatin1(interface),
                                                         QStringLiteral("NotificationClosed"));
        closed << id << uint(2);
        m_connection.send(closed);
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QList<QVariant> args = message.arguments();
        if (message.member() == QLatin1String("Notify") && args.size() == 8) {
            Notify call{args.at(1).toUInt(), args.at(3).toString(), args.at(4).toString(), args.at(5).toStringList(),
                        qdbus_cast<QVariantMap>(args.at(6))};
            const uint id = call.replacesId != 0 ? call.replacesId : nextID++;
            notifies.append(call);
            connection.send(message.createReply(QVariant::fromValue(id)));
            return true;
        }
        if (message.member() == QLatin1String("CloseNotification") && args.size() == 1) {
            closed.append(args.at(0).toUInt());
            connection.send(message.createReply());
            return true;
        }
        if (message.member() == QLatin1String("GetCapabilities")) {
            connection.send(message.createReply(capabilities));
            return true;
        }
        return false;
    }

    QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")};
    QList<Notify> notifies;
    QList<uint> closed;
    uint nextID = 1;

private:
    QDBusConnection m_connection;
};

}  // namespace qm::test
