#include "Terminal/Pty/PseudoTerminal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QTimerEvent>

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "Foundation/Runtime/Logging.h"
#include "Terminal/Pty/PtyReadLoop.h"

namespace qm {

QM_LOGGING_CATEGORY(lcPty, "pty")

namespace {

// The handler's time a turn may take: a frame that falls due during a turn
// waits for its end, and a window that draws a flood every 8 ms or so still
// keeps each gap between frames under 16 ms with turns this long.
constexpr qint64 kTurnNanoseconds = 3'000'000;
// Bounds of the slice a turn hands over; the first flood starts at the lower.
constexpr qsizetype kMinimumSlice = 32 * 1024;
constexpr qsizetype kMaximumSlice = 4 * 1024 * 1024;
// How long output written just before the child's exit may take to arrive.
constexpr int exitDrainMilliseconds = 100;

// What a child that failed before exec writes into its status pipe.
struct StartFailure {
    enum Stage : int { terminal = 1, directory, exec };
    int stage;
    int error;
};

void closeDescriptor(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool containsNul(const QString& text) { return text.contains(QChar(u'\0')); }

std::expected<void, PseudoTerminalError> validate(const PseudoTerminalOptions& options) {
    if (options.columns < 1 || options.rows < 1 || options.columns > 0xFFFF || options.rows > 0xFFFF) {
        return std::unexpected(PseudoTerminalError::invalidSize);
    }
    if (options.executable.isEmpty() || containsNul(options.executable) || containsNul(options.workingDirectory)) {
        return std::unexpected(PseudoTerminalError::invalidArgument);
    }
    for (const QString& argument : options.arguments) {
        if (containsNul(argument)) return std::unexpected(PseudoTerminalError::invalidArgument);
    }
    for (const QString& entry : options.environment) {
        if (containsNul(entry) || entry.indexOf(QLatin1Char('=')) < 1) {
            return std::unexpected(PseudoTerminalError::invalidArgument);
        }
    }
    return {};
}

pid_t waitForChild(pid_t pid, int* status, int flags) {
    pid_t result;
    do {
        result = ::waitpid(pid, status, flags);
    } while (result < 0 && errno == EINTR);
    return result;
}

PseudoTerminalExit exitFromStatus(int status) {
    PseudoTerminalExit exit;
    if (WIFEXITED(status)) exit.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) exit.signal = WTERMSIG(status);
    return exit;
}

// Runs in the child, on our memory until it execs: only async-signal-safe calls
// from here on, and nothing written but its own stack.
[[noreturn]] void runChild(int master, int slave, int statusPipe, const char* directory, const char* path,
                           char* const* argv, char* const* envp, const struct sigaction& defaultAction,
                           const sigset_t& emptyMask) {
    auto fail = [statusPipe](int stage) {
        const StartFailure failure{stage, errno};
        [[maybe_unused]] ssize_t written = ::write(statusPipe, &failure, sizeof failure);
        ::_exit(127);
    };
    ::setsid();
    if (::ioctl(slave, TIOCSCTTY, 0) < 0) fail(StartFailure::terminal);
    for (int fd = 0; fd < 3; ++fd) {
        if (::dup2(slave, fd) < 0) fail(StartFailure::terminal);
    }
    if (slave > 2) ::close(slave);
    ::close(master);
    // Nothing the parent set up for itself reaches the program.
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaultAction, nullptr);
    ::sigprocmask(SIG_SETMASK, &emptyMask, nullptr);
    ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    if (directory && ::chdir(directory) < 0) fail(StartFailure::directory);
    ::execve(path, argv, envp);
    fail(StartFailure::exec);
    ::_exit(127);
}

struct PseudoTerminalChildStart {
    int master;
    int slave;
    int statusPipe;
    const char* directory;
    const char* path;
    char* const* argv;
    char* const* envp;
    const struct sigaction* defaultAction;
    const sigset_t* emptyMask;
};

int startPseudoTerminalChild(void* argument) {
    const auto& start = *static_cast<const PseudoTerminalChildStart*>(argument);
    runChild(start.master, start.slave, start.statusPipe, start.directory, start.path, start.argv, start.envp,
             *start.defaultAction, *start.emptyMask);
}

// Everything the child needs, built before it starts: after that, no
// allocation. Not copied: argv and envp point into the byte arrays.
struct ChildImage {
    QByteArray path;
    QByteArray directory;
    std::vector<QByteArray> argumentBytes;
    std::vector<QByteArray> environmentBytes;
    std::vector<char*> argv;
    std::vector<char*> envp;
    struct sigaction defaultAction {};
    sigset_t emptyMask;

    explicit ChildImage(const PseudoTerminalOptions& options)
        : path(QFile::encodeName(options.executable)),
          directory(QFile::encodeName(options.workingDirectory)),
          argumentBytes{path} {
        for (const QString& argument : options.arguments) argumentBytes.push_back(argument.toUtf8());
        for (const QString& entry : options.environment) environmentBytes.push_back(entry.toUtf8());
        for (QByteArray& argument : argumentBytes) argv.push_back(argument.data());
        argv.push_back(nullptr);
        for (QByteArray& entry : environmentBytes) envp.push_back(entry.data());
        envp.push_back(nullptr);
        defaultAction.sa_handler = SIG_DFL;
        sigemptyset(&defaultAction.sa_mask);
        sigemptyset(&emptyMask);
    }
    ChildImage(const ChildImage&) = delete;
    ChildImage& operator=(const ChildImage&) = delete;
};

// The descriptors of a start in progress: those still held when the start
// gives up are closed; take() hands one over for good.
struct StartDescriptors {
    int master = -1;
    int slave = -1;
    int statusRead = -1;
    int statusWrite = -1;

    StartDescriptors() = default;
    StartDescriptors(const StartDescriptors&) = delete;
    StartDescriptors& operator=(const StartDescriptors&) = delete;
    ~StartDescriptors() {
        for (int* fd : {&statusRead, &statusWrite, &slave, &master}) closeDescriptor(*fd);
    }
    static int take(int& fd) { return std::exchange(fd, -1); }
};

// Opened close-on-exec from the start, so no other child inherits them.
std::expected<void, PseudoTerminalError> openTerminal(StartDescriptors& descriptors, int columns, int rows) {
    descriptors.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (descriptors.master < 0) return std::unexpected(PseudoTerminalError::terminalUnavailable);
    char slaveName[128];
    if (::grantpt(descriptors.master) < 0 || ::unlockpt(descriptors.master) < 0 ||
        ::ptsname_r(descriptors.master, slaveName, sizeof slaveName) != 0) {
        return std::unexpected(PseudoTerminalError::terminalUnavailable);
    }
    descriptors.slave = ::open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (descriptors.slave < 0) return std::unexpected(PseudoTerminalError::terminalUnavailable);
    struct winsize size {};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    ::ioctl(descriptors.slave, TIOCSWINSZ, &size);
    return {};
}

// The pipe that tells a failed exec.
std::expected<void, PseudoTerminalError> openStartChannels(StartDescriptors& descriptors) {
    int statusPipe[2];
    if (::pipe2(statusPipe, O_CLOEXEC) < 0) return std::unexpected(PseudoTerminalError::processStartFailed);
    descriptors.statusRead = statusPipe[0];
    descriptors.statusWrite = statusPipe[1];
    return {};
}

// Starts the child on the terminal; the terminal's other side and the
// status pipe's writing end are closed here, in this process.
std::expected<pid_t, PseudoTerminalError> cloneChild(const ChildImage& image, StartDescriptors& descriptors) {
    // The child borrows this process's memory until it execs, as posix_spawn does:
    // a fork write-protects every page of this large process, and the next frame
    // then paid a page fault for each page it wrote (tens of milliseconds). All
    // signals stay blocked in the child until its handlers are back to default,
    // so none of ours runs on the shared memory.
    const PseudoTerminalChildStart childStart{
        descriptors.master,      descriptors.slave,
        descriptors.statusWrite, image.directory.isEmpty() ? nullptr : image.directory.constData(),
        image.path.constData(),  image.argv.data(),
        image.envp.data(),       &image.defaultAction,
        &image.emptyMask};
    // Not cleared: the child writes what it reads of it.
    constexpr std::size_t childStackSize = 256 * 1024;
    const auto childStack = std::make_unique_for_overwrite<char[]>(childStackSize);
    sigset_t allSignals;
    sigset_t previousMask;
    sigfillset(&allSignals);
    ::pthread_sigmask(SIG_SETMASK, &allSignals, &previousMask);
    const pid_t pid = ::clone(startPseudoTerminalChild, childStack.get() + childStackSize,
                              CLONE_VM | CLONE_VFORK | SIGCHLD, const_cast<PseudoTerminalChildStart*>(&childStart));
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    closeDescriptor(descriptors.slave);
    closeDescriptor(descriptors.statusWrite);
    if (pid < 0) {
        qCWarning(lcPty, "event=start_failed stage=fork errno=%d", forkError);
        return std::unexpected(PseudoTerminalError::processStartFailed);
    }
    return pid;
}

PseudoTerminalError errorOf(const StartFailure& failure) {
    if (failure.stage == StartFailure::terminal) return PseudoTerminalError::terminalUnavailable;
    if (failure.stage == StartFailure::directory) return PseudoTerminalError::workingDirectoryUnavailable;
    if (failure.error == ENOENT || failure.error == ENOTDIR) return PseudoTerminalError::executableNotFound;
    if (failure.error == EACCES || failure.error == EPERM) return PseudoTerminalError::permissionDenied;
    return PseudoTerminalError::processStartFailed;
}

// The status pipe closes on exec; anything read from it is a failure, and
// the child that failed is reaped.
std::expected<void, PseudoTerminalError> awaitExec(pid_t pid, StartDescriptors& descriptors) {
    StartFailure failure{};
    ssize_t received;
    do {
        received = ::read(descriptors.statusRead, &failure, sizeof failure);
    } while (received < 0 && errno == EINTR);
    closeDescriptor(descriptors.statusRead);
    if (received <= 0) return {};
    int status = 0;
    waitForChild(pid, &status, 0);
    closeDescriptor(descriptors.master);
    qCInfo(lcPty, "event=start_failed stage=%d errno=%d", failure.stage, failure.error);
    return std::unexpected(errorOf(failure));
}

// The pid cannot be reused before this: only we reap it. A child that cannot
// be watched is killed and reaped.
std::expected<int, PseudoTerminalError> openProcessDescriptor(pid_t pid, StartDescriptors& descriptors) {
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    const int pidfdError = errno;
    if (pidfd >= 0) return pidfd;
    ::kill(pid, SIGKILL);
    int status = 0;
    waitForChild(pid, &status, 0);
    closeDescriptor(descriptors.master);
    qCWarning(lcPty, "event=start_failed stage=pidfd errno=%d", pidfdError);
    return std::unexpected(PseudoTerminalError::processStartFailed);
}

}  // namespace

QString describe(PseudoTerminalError error) {
    switch (error) {
    case PseudoTerminalError::alreadyStarted: return QStringLiteral("The terminal has already started its process.");
    case PseudoTerminalError::invalidSize:
        return QStringLiteral("The terminal size must be at least one column and one row.");
    case PseudoTerminalError::invalidArgument:
        return QStringLiteral(
            "The program, its arguments or its environment hold a value the terminal cannot pass on.");
    case PseudoTerminalError::terminalUnavailable: return QStringLiteral("No pseudo-terminal could be opened.");
    case PseudoTerminalError::executableNotFound:
        return QStringLiteral("The program to run in the terminal was not found.");
    case PseudoTerminalError::permissionDenied:
        return QStringLiteral("The program to run in the terminal may not be run.");
    case PseudoTerminalError::workingDirectoryUnavailable:
        return QStringLiteral("The terminal's working directory is not available.");
    case PseudoTerminalError::processStartFailed: return QStringLiteral("The terminal's process could not be started.");
    case PseudoTerminalError::notRunning: return QStringLiteral("The terminal has no running process.");
    }
    return {};
}

PseudoTerminal::PseudoTerminal(QObject* parent) : QObject(parent), m_sliceBytes(kMinimumSlice) {}

PseudoTerminal::~PseudoTerminal() {
    stopReader();
    m_writeNotifier.reset();
    m_exitNotifier.reset();
    if (isRunning()) {
        signalGroup(SIGKILL);
        int status = 0;
        waitForChild(m_pid, &status, 0);
    }
    closeDescriptors();
}

std::expected<void, PseudoTerminalError> PseudoTerminal::start(const PseudoTerminalOptions& options) {
    if (m_pid > 0) return std::unexpected(PseudoTerminalError::alreadyStarted);
    if (auto valid = validate(options); !valid) return valid;
    if (!PtyReadLoop::shared()) {
        qCWarning(lcPty, "event=start_failed stage=reader");
        return std::unexpected(PseudoTerminalError::processStartFailed);
    }

    const ChildImage image(options);
    StartDescriptors descriptors;
    if (auto opened = openTerminal(descriptors, options.columns, options.rows); !opened) return opened;
    if (auto opened = openStartChannels(descriptors); !opened) return opened;
    const std::expected<pid_t, PseudoTerminalError> pid = cloneChild(image, descriptors);
    if (!pid) return std::unexpected(pid.error());
    if (auto executed = awaitExec(*pid, descriptors); !executed) return executed;
    const std::expected<int, PseudoTerminalError> pidfd = openProcessDescriptor(*pid, descriptors);
    if (!pidfd) return std::unexpected(pidfd.error());
    ::fcntl(descriptors.master, F_SETFL, ::fcntl(descriptors.master, F_GETFL) | O_NONBLOCK);

    m_master = StartDescriptors::take(descriptors.master);
    m_pidfd = *pidfd;
    m_pid = *pid;
    if (!startReader()) {
        qCWarning(lcPty, "event=start_failed stage=reader errno=%d", errno);
        signalGroup(SIGKILL);
        int status = 0;
        waitForChild(m_pid, &status, 0);
        closeDescriptors();
        m_pid = 0;
        return std::unexpected(PseudoTerminalError::processStartFailed);
    }
    watchDescriptors();
    qCInfo(lcPty, "event=started pid=%d", int(*pid));
    return {};
}

bool PseudoTerminal::startReader() {
    m_reader = std::make_unique<PtyOutput>();
    m_readerKey = PtyReadLoop::shared()->add(m_master, *m_reader, [this] {
        QMetaObject::invokeMethod(
            this, [this] { deliverOutput(); }, Qt::QueuedConnection);
    });
    if (m_readerKey != 0) return true;
    m_reader.reset();
    return false;
}

void PseudoTerminal::watchDescriptors() {
    m_writeNotifier = std::make_unique<QSocketNotifier>(m_master, QSocketNotifier::Write);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this, [this] { flushWrites(); });
    m_exitNotifier = std::make_unique<QSocketNotifier>(m_pidfd, QSocketNotifier::Read);
    connect(m_exitNotifier.get(), &QSocketNotifier::activated, this, [this] { childExited(); });
}

void PseudoTerminal::deliverOutput() {
    if (!m_reader) return;
    PtyOutput& reader = *m_reader;
    m_nextTurn.stop();
    qsizetype count = 0;
    bool more = false;
    {
        const std::lock_guard lock(reader.mutex);
        reader.deliveryQueued = false;
        const qsizetype left = m_taken.size() - m_takenAt;
        if (left < m_sliceBytes && !reader.bytes.isEmpty()) {
            if (left == 0) {
                m_taken.swap(reader.bytes);
            } else {
                m_taken.remove(0, m_takenAt);
                m_taken.append(reader.bytes);
            }
            // Keeps its allocation for the reader's next bytes.
            reader.bytes.resize(0);
            m_takenAt = 0;
            if (reader.waitingForRoom) {
                reader.waitingForRoom = false;
                PtyReadLoop::shared()->resume(m_master, m_readerKey);
            }
        }
        count = std::min(m_sliceBytes, m_taken.size() - m_takenAt);
        more = m_taken.size() - m_takenAt > count || !reader.bytes.isEmpty();
        if (more) reader.deliveryQueued = true;
    }
    if (count > 0) {
        // Held whole while the handler reads it, even if it turns the event loop.
        const QByteArray held = m_taken;
        const qsizetype at = m_takenAt;
        m_takenAt += count;
        m_deliveredBytes += count;
        const QPointer<PseudoTerminal> self(this);
        QElapsedTimer took;
        took.start();
        if (m_onOutput) {
            const auto handler = m_onOutput;
            handler(QByteArrayView(held).sliced(at, count));
            if (!self) return;
        }
        // A small read says nothing of the handler's pace.
        if (count >= kMinimumSlice) {
            const qint64 estimate = qint64(count) * kTurnNanoseconds / std::max<qint64>(took.nsecsElapsed(), 1);
            m_sliceBytes = qsizetype(
                std::clamp<qint64>(std::min<qint64>(estimate, 2 * qint64(m_sliceBytes)), kMinimumSlice, kMaximumSlice));
        }
    }
    // The rest waits for a timer started now, not for a posted event: a frame
    // the window asked for during this slice is due sooner, so it is drawn in
    // between.
    if (more) m_nextTurn.start(0, this);
    reportExitOnceDelivered();
}

void PseudoTerminal::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_nextTurn.timerId()) return QObject::timerEvent(event);
    deliverOutput();
}

void PseudoTerminal::reportExitOnceDelivered() {
    if (!m_exit || m_exitReported || !m_reader) return;
    {
        const std::lock_guard lock(m_reader->mutex);
        const bool allRead = m_reader->endOfOutput && m_deliveredBytes == m_reader->readBytes;
        if (!allRead && !(m_exitAfterBytes && m_deliveredBytes >= *m_exitAfterBytes)) return;
    }
    m_exitReported = true;
    if (m_onExit) {
        const auto handler = m_onExit;
        handler(*m_exit);
    }
}

void PseudoTerminal::stopReader() {
    if (m_readerKey == 0) return;
    PtyReadLoop::shared()->remove(m_readerKey);
    m_readerKey = 0;
}

std::optional<QString> PseudoTerminal::foregroundJob() const {
    if (!isRunning() || m_master < 0) return std::nullopt;
    const pid_t group = ::tcgetpgrp(m_master);
    if (group <= 0 || group == m_pid) return std::nullopt;
    // A job's group is named after its first process; comm is at most 15 bytes.
    QFile comm(QStringLiteral("/proc/%1/comm").arg(group));
    if (!comm.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(comm.read(64)).trimmed();
}

std::expected<void, PseudoTerminalError> PseudoTerminal::write(QByteArrayView bytes) {
    // A child that ended before its exit was handled still has a terminal that
    // takes bytes, but nobody will read them.
    if (!isRunning() || m_master < 0 || childHasEnded()) return std::unexpected(PseudoTerminalError::notRunning);
    m_pendingWrite.append(bytes);
    if (!flushWrites()) return std::unexpected(PseudoTerminalError::notRunning);
    return {};
}

bool PseudoTerminal::childHasEnded() const {
    if (m_pidfd < 0) return false;
    // The pidfd turns readable once the child has exited, reaped or not.
    pollfd descriptor{m_pidfd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&descriptor, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

bool PseudoTerminal::flushWrites() {
    while (!m_pendingWrite.isEmpty() && m_master >= 0) {
        const ssize_t written = ::write(m_master, m_pendingWrite.constData(), std::size_t(m_pendingWrite.size()));
        if (written > 0) {
            m_pendingWrite.remove(0, qsizetype(written));
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (m_writeNotifier) m_writeNotifier->setEnabled(true);
            return true;
        }
        // The terminal is gone; nobody will read these bytes.
        m_pendingWrite.clear();
        if (m_writeNotifier) m_writeNotifier->setEnabled(false);
        return false;
    }
    if (m_writeNotifier) m_writeNotifier->setEnabled(false);
    return true;
}

std::expected<void, PseudoTerminalError> PseudoTerminal::resize(int columns, int rows) {
    if (columns < 1 || rows < 1 || columns > 0xFFFF || rows > 0xFFFF) {
        return std::unexpected(PseudoTerminalError::invalidSize);
    }
    if (m_master < 0) return std::unexpected(PseudoTerminalError::notRunning);
    struct winsize size {};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    if (::ioctl(m_master, TIOCSWINSZ, &size) < 0) return std::unexpected(PseudoTerminalError::notRunning);
    return {};
}

void PseudoTerminal::terminate() {
    if (!isRunning()) return;
    signalGroup(SIGHUP);
    signalGroup(SIGCONT);  // a stopped child must run to see the hang-up
}

void PseudoTerminal::kill() {
    if (isRunning()) signalGroup(SIGKILL);
}

void PseudoTerminal::signalGroup(int signal) {
    // The child leads its own session and process group.
    if (::kill(-m_pid, signal) < 0) ::kill(m_pid, signal);
}

void PseudoTerminal::childExited() {
    if (m_exit) return;
    int status = 0;
    const pid_t result = waitForChild(m_pid, &status, WNOHANG);
    if (result == 0) return;  // not yet
    m_exit = result == m_pid ? exitFromStatus(status) : PseudoTerminalExit{};
    m_exitNotifier.reset();
    closeDescriptor(m_pidfd);
    qCInfo(lcPty, "event=exited pid=%d code=%d signal=%d", int(m_pid), m_exit->exitCode.value_or(-1),
           m_exit->signal.value_or(0));

    m_pendingWrite.clear();
    if (m_writeNotifier) m_writeNotifier->setEnabled(false);

    // What the child wrote before it ended comes before the news of its end.
    // The kernel may still be moving it to our side, so wait a moment for it,
    // but not for a grandchild that holds the terminal open.
    QTimer::singleShot(exitDrainMilliseconds, this, [this] {
        {
            const std::lock_guard lock(m_reader->mutex);
            m_exitAfterBytes = m_reader->readBytes;
        }
        reportExitOnceDelivered();
    });
    reportExitOnceDelivered();
}

void PseudoTerminal::closeDescriptors() {
    closeDescriptor(m_pidfd);
    closeDescriptor(m_master);
}

}  // namespace qm
