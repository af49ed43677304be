#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QStringList>

#include <sys/types.h>

class QSocketNotifier;

namespace qm {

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
// output and exit arrive from its event loop. The child is reaped by its pid
// alone, through a pidfd, and its exit is reported once, after the output it
// wrote before exiting.
class PseudoTerminal : public QObject {
    Q_OBJECT

public:
    explicit PseudoTerminal(QObject* parent = nullptr);
    // A child still running is killed and reaped.
    ~PseudoTerminal() override;

    std::expected<void, PseudoTerminalError> start(const PseudoTerminalOptions& options);

    // Started and not yet reaped.
    bool isRunning() const { return m_pid > 0 && !m_exit; }
    // The child's process id; 0 before start.
    pid_t processId() const { return m_pid; }
    std::optional<PseudoTerminalExit> exitStatus() const { return m_exit; }

    // Queues bytes for the child; they go out as the terminal takes them,
    // in order, without blocking. Fails when the child has ended, even before
    // its exit is handled.
    std::expected<void, PseudoTerminalError> write(QByteArrayView bytes);
    std::expected<void, PseudoTerminalError> resize(int columns, int rows);
    // Hangs up: SIGHUP to the child's process group.
    void terminate();
    // SIGKILL to the child's process group.
    void kill();

    // Each chunk of output, as read. The handler may destroy this object.
    void setOutputHandler(std::function<void(QByteArrayView)> handler) { m_onOutput = std::move(handler); }
    // Called once when the child has ended. The handler may destroy this object.
    void setExitHandler(std::function<void(const PseudoTerminalExit&)> handler) { m_onExit = std::move(handler); }

private:
    void readAvailable();
    // False when the terminal refused the bytes for good; they are dropped.
    bool flushWrites();
    bool childHasEnded() const;
    void childExited();
    void signalGroup(int signal);
    void closeDescriptors();

    int m_master = -1;
    int m_pidfd = -1;
    pid_t m_pid = 0;
    bool m_endOfOutput = false;
    std::optional<PseudoTerminalExit> m_exit;
    QByteArray m_pendingWrite;
    QByteArray m_readBuffer;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    std::unique_ptr<QSocketNotifier> m_exitNotifier;
    std::function<void(QByteArrayView)> m_onOutput;
    std::function<void(const PseudoTerminalExit&)> m_onExit;
};

}  // namespace qm
