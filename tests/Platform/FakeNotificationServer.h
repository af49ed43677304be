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
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty() || !directory_.isValid()) return;
        const QString config = directory_.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) return;
        file.write(QStringLiteral(
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                       "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>session</type><listen>unix:path=%1</listen><auth>EXTERNAL</auth>"
                       "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                       .arg(directory_.filePath(QStringLiteral("socket")))
                       .toUtf8());
        file.close();
        daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                                                      QStringLiteral("--config-file=") + config});
        if (!daemon_.waitForStarted(5000)) return;
        waitUntil([&] { return daemon_.canReadLine() || daemon_.state() != QProcess::Running; }, std::chrono::seconds(5));
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateSessionBus() {
        for (const QString& name : std::as_const(names_)) QDBusConnection::disconnectFromBus(name);
        daemon_.kill();
        daemon_.waitForFinished(5000);
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool isRunning() const { return !address_.isEmpty(); }

    // A new connection under a name unique to this process; closed with the bus.
    QDBusConnection connect(const QString& role) {
        static int counter = 0;
        const QString name = QStringLiteral("test-%1-%2").arg(role).arg(++counter);
        names_.append(name);
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    QTemporaryDir directory_;
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

// The notification server's side of the protocol, on a connection of its own.
class FakeNotificationServer final : public QDBusVirtualObject {
public:
    static constexpr char path[] = "/org/freedesktop/Notifications";
    static constexpr char interface[] = "org.freedesktop.Notifications";

    struct Notify {
        uint replacesID = 0;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };

    explicit FakeNotificationServer(QDBusConnection connection) : connection_(std::move(connection)) {}
    ~FakeNotificationServer() override { stop(); }

    bool start() {
        return connection_.registerVirtualObject(QString::fromLatin1(path), this) &&
               connection_.registerService(QString::fromLatin1(interface));
    }
    void stop() {
        connection_.unregisterService(QString::fromLatin1(interface));
        connection_.unregisterObject(QString::fromLatin1(path));
    }
    QString uniqueName() const { return connection_.baseService(); }

    // What the server does when the user picks an action: ActionInvoked, then closed (reason 2).
    void invokeAction(uint id, const QString& action) {
        QDBusMessage invoked = QDBusMessage::createSignal(QString::fromLatin1(path), QString::fromLatin1(interface),
                                                          QStringLiteral("ActionInvoked"));
        invoked << id << action;
        connection_.send(invoked);
        QDBusMessage closed = QDBusMessage::createSignal(QString::fromLatin1(path), QString::fromLatin1(interface),
                                                         QStringLiteral("NotificationClosed"));
        closed << id << uint(2);
        connection_.send(closed);
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QList<QVariant> args = message.arguments();
        if (message.member() == QLatin1String("Notify") && args.size() == 8) {
            Notify call{args.at(1).toUInt(), args.at(3).toString(), args.at(4).toString(), args.at(5).toStringList(),
                        qdbus_cast<QVariantMap>(args.at(6))};
            const uint id = call.replacesID != 0 ? call.replacesID : nextID++;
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
    QDBusConnection connection_;
};

}  // namespace qm::test
