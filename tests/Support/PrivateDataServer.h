#pragma once

#include <chrono>
#include <optional>

#include <QDateTime>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace qm::test {

// Whether this process is the copy of a test executable that runs on a private session bus
// of its own, with its home and XDG folders in a temporary folder.
bool insidePrivateSessionBus();

// Runs the current test again in a child on a private session bus (dbus-daemon with a
// configuration of its own, which starts no service by itself) and with a temporary home,
// and records a failure unless it passed there. The desktop's own session bus is never
// reached. Use as the first line of a test:
// `if (!insidePrivateSessionBus()) return runOnPrivateSessionBus();`
void runOnPrivateSessionBus(std::chrono::milliseconds limit = std::chrono::minutes(2));

// What a process that uses the data server's client libraries adds to ASAN_OPTIONS: the
// leak the registry client leaves (see the test main's list) is named by its frames, which
// only the slow unwinder sees through GLib.
QString dataServerSanitizerOptions();

// Evolution Data Server's source registry and its calendar and address-book factories,
// started on this process's session bus with the process's own home; stopped when it goes.
class PrivateDataServer {
public:
    PrivateDataServer() = default;
    ~PrivateDataServer();
    PrivateDataServer(const PrivateDataServer&) = delete;
    PrivateDataServer& operator=(const PrivateDataServer&) = delete;

    // Why the server cannot run here (a program missing); none when it can.
    static std::optional<QString> missing();
    // Starts the three programs and waits until each owns its bus name.
    bool start();
    // Ends the registry and waits until its name has left the bus.
    bool stopRegistry();
    // Stops the registry's process (SIGSTOP) or lets it go on (SIGCONT): a server that
    // holds its name and answers nothing.
    void freezeRegistry(bool frozen);
    QString log() const;
    enum class Factory { calendar, addressBook };
    // Stops (SIGSTOP) or lets go on (SIGCONT) a factory: it holds its name and answers nothing.
    void freeze(Factory factory, bool frozen);
    qint64 factoryPid(Factory factory) const;
    // The process that owns the factory's bus name now, which the bus itself may have started
    // once the one started here left on being idle; 0 when none does.
    static qint64 servingPid(Factory factory);
    // Kills a factory (SIGKILL) and waits until its name has left the bus.
    bool kill(Factory factory);

    // --- Through the client libraries, as another program of the desktop would ---
    // A contact in the default address book; phones past the third as further numbers.
    static bool addContact(const QString& name, const QStringList& phones, const QStringList& emails);
    // A VEVENT in iCalendar text, into the default calendar.
    static bool addEvent(const QString& icalendar);
    // Several VEVENTs in one call, for a calendar of many.
    static bool addEvents(const QStringList& icalendars);
    struct Task {
        QString summary;
        std::optional<QDateTime> due;
        // The TZID the due time names; empty for UTC or a floating time.
        QString dueZone;
        // When the desktop's reminder service raises the task's alarms, as the data server's
        // own library computes them from the VALARMs, within a year of now.
        QList<QDateTime> alarms;
    };
    // Every task of the default task list; none when the list cannot be read.
    static std::optional<QList<Task>> tasks();
    // Every event of the default calendar, its start as `due`; none when it cannot be read.
    static std::optional<QList<Task>> events();

private:
    QProcess* factory(Factory which) const;
    static std::optional<QList<Task>> items(bool taskList);

    QList<QProcess*> m_programs;
    QProcess* m_registry = nullptr;
};

}  // namespace qm::test
