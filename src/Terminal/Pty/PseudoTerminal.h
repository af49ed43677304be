#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include <QBasicTimer>
#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QStringList>

#include <sys/types.h>

class QSocketNotifier;

namespace qm {

struct PtyOutput;
struct PtyStart;

enum class PseudoTerminalError {
    alreadyStarted,
    invalidSize,
    invalidArgument,
    terminalUnavailable,
    executableNotFound,
    permissionDenied,
    workingDirectoryUnavailable,
    processStartFailed,
    notRunning,
};

QString describe(PseudoTerminalError error);

struct PseudoTerminalOptions {
    QString executable;        // a path; it is not looked up in PATH
    QStringList arguments;     // after the program name
    QStringList environment;   // each "KEY=value"; the child gets exactly these
    QString workingDirectory;  // empty: this process's own
    int columns = 80;
    int rows = 24;
};

// How the child ended: an exit code, or the signal that ended it.
struct PseudoTerminalExit {
    std::optional<int> exitCode;
    std::optional<int> signal;
    friend bool operator==(const PseudoTerminalExit&, const PseudoTerminalExit&) = default;
};

// One child process on its own pseudo-terminal: the child leads a new session
// with the terminal as its controlling terminal. Lives on the main thread;
// output and exit arrive from its event loop. The process's one read loop
// (`PtyReadLoop`) takes the output off the terminal as fast as it comes (the
// kernel hands it over a few kilobytes per read), and the main thread takes all
// that has gathered in one slice per turn of its event loop. The child is started by the
// process's start threads (`PtyStarter`), so that no exec is waited for on the main
// thread; its pid is known once the start is told. The child is reaped by its pid alone,
// through a pidfd, and its exit is reported once, after the output it wrote
// before exiting.
class PseudoTerminal : public QObject {
    Q_OBJECT

public:
    explicit PseudoTerminal(QObject* parent = nullptr);
    // A child still running is killed and reaped.
    ~PseudoTerminal() override;

    // Opens the terminal and hands the child's start to a start thread (`PtyStarter`):
    // the terminal takes writes and keeps output at once, and what exec would refuse is
    // refused here. A failure found only once the child tried to start is reported through
    // the start failure handler.
    std::expected<void, PseudoTerminalError> start(const PseudoTerminalOptions& options);

    // Starting, or started and not yet reaped.
    bool isRunning() const { return (m_pid > 0 || m_start) && !m_exit; }
    // The child's process id; 0 before it has started.
    pid_t processId() const { return m_pid; }
    std::optional<PseudoTerminalExit> exitStatus() const { return m_exit; }
    // The name of the program a shell child runs in the foreground of its terminal:
    // the leader of the foreground process group when that group is not the child's
    // own. None while the child itself holds the foreground, and when it has ended.
    // Empty when the program cannot be named (it ended a moment ago).
    std::optional<QString> foregroundJob() const;

    // Queues bytes for the child; they go out as the terminal takes them,
    // in order, without blocking. Fails when the child has ended, even before
    // its exit is handled.
    std::expected<void, PseudoTerminalError> write(QByteArrayView bytes);
    std::expected<void, PseudoTerminalError> resize(int columns, int rows);
    // Hangs up: SIGHUP to the child's process group.
    void terminate();
    // SIGKILL to the child's process group.
    void kill();

    // The output in the order read: everything read since the last call, in one
    // slice per turn of the event loop, cut so that a turn takes a few
    // milliseconds of the handler's time and the window still draws between
    // turns. A lone small read is handed over as soon as it is read. The
    // handler may destroy this object.
    void setOutputHandler(std::function<void(QByteArrayView)> handler) { m_onOutput = std::move(handler); }
    // Called once when the child has ended. The handler may destroy this object.
    void setExitHandler(std::function<void(const PseudoTerminalExit&)> handler) { m_onExit = std::move(handler); }
    // Called when the child could not start after start() returned; the terminal is then
    // closed and not running. The handler may destroy this object.
    void setStartFailureHandler(std::function<void(PseudoTerminalError)> handler) {
        m_onStartFailure = std::move(handler);
    }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    // m_master into the read loop; false when it could not be added.
    bool startReader();
    // The notifier for room to write.
    void watchWrites();
    // The start's result: the child watched for its exit, or the failure told.
    void startFinished();
    // Hands the handler its next slice and queues the one after.
    void deliverOutput();
    void reportExitOnceDelivered();
    void stopReader();
    // False when the terminal refused the bytes for good; they are dropped.
    bool flushWrites();
    bool childHasEnded() const;
    void childExited();
    void signalGroup(int signal);
    void closeDescriptors();

    int m_master = -1;
    int m_pidfd = -1;
    pid_t m_pid = 0;
    std::optional<PseudoTerminalExit> m_exit;
    bool m_exitReported = false;
    // Once the child has ended and the moment its last output may take to
    // arrive has passed: the count of bytes read by then, which the exit
    // report waits for.
    std::optional<qint64> m_exitAfterBytes;
    QByteArray m_pendingWrite;
    // While a start thread starts the child; what was asked of it meanwhile.
    std::shared_ptr<PtyStart> m_start;
    bool m_hangUpWhenStarted = false;
    bool m_killWhenStarted = false;
    std::unique_ptr<PtyOutput> m_reader;
    std::uint64_t m_readerKey = 0;  // in the read loop; 0 once removed
    // Taken from the reader and not yet handed over: m_taken from m_takenAt on.
    QByteArray m_taken;
    qsizetype m_takenAt = 0;
    qint64 m_deliveredBytes = 0;
    // The slice a turn hands over, learnt from the handler's pace.
    qsizetype m_sliceBytes;
    QBasicTimer m_nextTurn;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    std::unique_ptr<QSocketNotifier> m_exitNotifier;
    std::function<void(QByteArrayView)> m_onOutput;
    std::function<void(const PseudoTerminalExit&)> m_onExit;
    std::function<void(PseudoTerminalError)> m_onStartFailure;
};

}  // namespace qm
