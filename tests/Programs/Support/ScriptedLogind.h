#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <optional>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

namespace qm::test {

// One lock as logind's ListInhibitors gives it.
struct ListedInhibitor {
    QString what;
    QString who;
    QString why;
    QString mode;
    uint uid = 0;
    uint pid = 0;
};

inline QDBusArgument& operator<<(QDBusArgument& argument, const ListedInhibitor& lock) {
    argument.beginStructure();
    argument << lock.what << lock.who << lock.why << lock.mode << lock.uid << lock.pid;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument& operator>>(const QDBusArgument& argument, ListedInhibitor& lock) {
    argument.beginStructure();
    argument >> lock.what >> lock.who >> lock.why >> lock.mode >> lock.uid >> lock.pid;
    argument.endStructure();
    return argument;
}

}  // namespace qm::test

Q_DECLARE_METATYPE(qm::test::ListedInhibitor)

namespace qm::test {

// logind's inhibitor locks as logind hands them out: each Inhibit gives the caller one end
// of a pipe and keeps the other, and the lock holds until the caller's end is closed
// everywhere. ListInhibitors lists the locks still held; PrepareForSleep is sent on cue.
// Serves "org.freedesktop.login1" on whatever bus its connection is on. A caller that
// blocks on its calls must run it on another thread; its state sits under one mutex.
class ScriptedLogind final : public QDBusVirtualObject {
public:
    static constexpr char service[] = "org.freedesktop.login1";
    static constexpr char path[] = "/org/freedesktop/login1";
    static constexpr char manager[] = "org.freedesktop.login1.Manager";

    explicit ScriptedLogind(QDBusConnection connection) : m_connection(std::move(connection)) {
        qDBusRegisterMetaType<ListedInhibitor>();
        qDBusRegisterMetaType<QList<ListedInhibitor>>();
    }
    ~ScriptedLogind() override {
        m_connection.unregisterService(QLatin1String(service));
        m_connection.unregisterObject(QLatin1String(path));
        for (const Lock& lock : std::as_const(m_locks)) ::close(lock.kept);
    }
    ScriptedLogind(const ScriptedLogind&) = delete;
    ScriptedLogind& operator=(const ScriptedLogind&) = delete;

    bool start() {
        return m_connection.registerVirtualObject(QLatin1String(path), this) &&
               m_connection.registerService(QLatin1String(service));
    }

    // The locks whose holders have not let go, oldest first.
    QList<ListedInhibitor> held() {
        const QMutexLocker locked(&m_mutex);
        dropReleased();
        QList<ListedInhibitor> listed;
        for (const Lock& lock : std::as_const(m_locks)) listed.append(lock.listed);
        return listed;
    }
    int taken() const {
        const QMutexLocker locked(&m_mutex);
        return m_taken;
    }

    void sendPrepareForSleep(bool starting) {
        QDBusMessage signal =
            QDBusMessage::createSignal(QLatin1String(path), QLatin1String(manager), QStringLiteral("PrepareForSleep"));
        signal << starting;
        m_connection.send(signal);
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String(manager)) return false;
        const QList<QVariant> args = message.arguments();
        if (message.member() == QLatin1String("Inhibit") && args.size() == 4) {
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0) {
                connection.send(message.createErrorReply(QDBusError::Failed, QStringLiteral("no pipe")));
                return true;
            }
            const QMutexLocker locked(&m_mutex);
            ++m_taken;
            m_locks.append(
                Lock{ends[0], ListedInhibitor{args.at(0).toString(), args.at(1).toString(), args.at(2).toString(),
                                              args.at(3).toString(), uint(::getuid()), 0}});
            // The reply carries its own copy of the caller's end.
            connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]))));
            ::close(ends[1]);
            return true;
        }
        if (message.member() == QLatin1String("ListInhibitors")) {
            connection.send(message.createReply(QVariant::fromValue(held())));
            return true;
        }
        return false;
    }

private:
    struct Lock {
        int kept;
        ListedInhibitor listed;
    };

    // A lock whose every write end closed reads as hung up.
    void dropReleased() {
        m_locks.removeIf([](const Lock& lock) {
            pollfd entry{lock.kept, POLLIN, 0};
            if (::poll(&entry, 1, 0) <= 0 || !(entry.revents & (POLLHUP | POLLERR))) return false;
            ::close(lock.kept);
            return true;
        });
    }

    QDBusConnection m_connection;
    mutable QMutex m_mutex;
    QList<Lock> m_locks;
    int m_taken = 0;
};

// What a scripted logind on the bus at `address` holds, as "what mode who why" texts;
// none when it did not answer. `connectionName` names the caller's own connection.
inline std::optional<QStringList> scriptedLogindLocks(const QString& address, const QString& connectionName) {
    qDBusRegisterMetaType<ListedInhibitor>();
    qDBusRegisterMetaType<QList<ListedInhibitor>>();
    QDBusConnection bus = QDBusConnection::connectToBus(address, connectionName);
    QDBusMessage call =
        QDBusMessage::createMethodCall(QLatin1String(ScriptedLogind::service), QLatin1String(ScriptedLogind::path),
                                       QLatin1String(ScriptedLogind::manager), QStringLiteral("ListInhibitors"));
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) return std::nullopt;
    QList<ListedInhibitor> locks;
    reply.arguments().constFirst().value<QDBusArgument>() >> locks;
    QStringList described;
    for (const ListedInhibitor& lock : std::as_const(locks))
        described.append(lock.what + u' ' + lock.mode + u' ' + lock.who + u' ' + lock.why);
    return described;
}

}  // namespace qm::test
