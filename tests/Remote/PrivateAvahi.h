#pragma once

#include <functional>
#include <optional>

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace qm::test {

// A private avahi-daemon on a private system bus, limited to the loopback interface:
// nothing it announces leaves this machine. The daemon's pid file has a fixed place,
// so one runs per machine (the suite holds a ctest resource lock). The bus keeps one
// address per process (libdbus reads it once), which every instance shares.
class PrivateAvahi {
public:
    PrivateAvahi();
    ~PrivateAvahi();

    // Which program scripts/bootstrap installs is missing (the test fails); none when all are there.
    static std::optional<QString> missing();
    // Why no private daemon can run on this machine (not root, a system daemon running: the
    // test skips); none when one can.
    static std::optional<QString> unavailableReason();
    // Points this process's system bus at the private bus's address; it need not run.
    static void useAddress();

    // Starts the bus and the daemon and waits until the daemon serves; false with
    // `error` set when it did not.
    bool start(QString* error);
    // avahi-browse's resolved entries ("=;lo;IPv4;name;type;domain;host;address;port;")
    // of `type`, once `done` holds for them, or what it found by the deadline.
    QStringList browseUntil(const QString& type, const std::function<bool(const QStringList&)>& done) const;

private:
    void stopProcess(QProcess& process);

    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_daemon;
};

}  // namespace qm::test
