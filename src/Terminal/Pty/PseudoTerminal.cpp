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
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "Core/Execution/ProcessSpawn.h"
#include "Foundation/Runtime/Logging.h"
#include "Terminal/Pty/PtyReadLoop.h"
#include "Terminal/Pty/PtyStarter.h"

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

// The descriptors of a start in progress: those still held when the start
// gives up are closed; take() hands one over for good.
struct StartDescriptors {
    int master = -1;
    int slave = -1;

    StartDescriptors() = default;
    StartDescriptors(const StartDescriptors&) = delete;
    StartDescriptors& operator=(const StartDescriptors&) = delete;
    ~StartDescriptors() {
        for (int* fd : {&slave, &master}) ProcessSpawn::closeDescriptor(*fd);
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

// What exec and chdir would refuse, told before the child starts on the start
// thread: a failure found only there is reported through the start failure handler.
std::expected<void, PseudoTerminalError> checkStartable(const PseudoTerminalOptions& options) {
    const QByteArray path = QFile::encodeName(options.executable);
    struct stat file {};
    if (::stat(path.constData(), &file) < 0) {
        if (errno == EACCES) return std::unexpected(PseudoTerminalError::permissionDenied);
        return std::unexpected(PseudoTerminalError::executableNotFound);
    }
    if (!S_ISREG(file.st_mode) || ::access(path.constData(), X_OK) < 0)
        return std::unexpected(PseudoTerminalError::permissionDenied);
    if (options.workingDirectory.isEmpty()) return {};
    const QByteArray directory = QFile::encodeName(options.workingDirectory);
    struct stat folder {};
    if (::stat(directory.constData(), &folder) < 0 || !S_ISDIR(folder.st_mode) ||
        ::access(directory.constData(), X_OK) < 0)
        return std::unexpected(PseudoTerminalError::workingDirectoryUnavailable);
    return {};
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
    if (m_start) {
        // A child a start thread is starting for us is ended as one already started.
        PtyStarter::shared()->cancelOrWait(m_start);
        if (m_start->finished && m_start->result) {
            m_pid = m_start->result->pid;
            m_pidfd = m_start->result->pidfd;
        }
        m_start.reset();
    }
    if (m_pid > 0 && !m_exit) {
        signalGroup(SIGKILL);
        int status = 0;
        waitForChild(m_pid, &status, 0);
    }
    closeDescriptors();
}

std::expected<void, PseudoTerminalError> PseudoTerminal::start(const PseudoTerminalOptions& options) {
    if (m_pid > 0 || m_start) return std::unexpected(PseudoTerminalError::alreadyStarted);
    if (auto valid = validate(options); !valid) return valid;
    if (auto startable = checkStartable(options); !startable) {
        qCInfo(lcPty, "event=start_refused error=%d", int(startable.error()));
        return startable;
    }
    if (!PtyReadLoop::shared() || !PtyStarter::shared()) {
        qCWarning(lcPty, "event=start_failed stage=threads");
        return std::unexpected(PseudoTerminalError::processStartFailed);
    }

    StartDescriptors descriptors;
    if (auto opened = openTerminal(descriptors, options.columns, options.rows); !opened) return opened;
    ::fcntl(descriptors.master, F_SETFL, ::fcntl(descriptors.master, F_GETFL) | O_NONBLOCK);
    m_master = StartDescriptors::take(descriptors.master);
    // Read from the first byte the child writes, which may come before its start is told.
    if (!startReader()) {
        qCWarning(lcPty, "event=start_failed stage=reader errno=%d", errno);
        closeDescriptors();
        return std::unexpected(PseudoTerminalError::processStartFailed);
    }
    watchWrites();

    m_start = std::make_shared<PtyStart>();
    m_start->options = options;
    m_start->master = m_master;
    m_start->slave = StartDescriptors::take(descriptors.slave);
    m_start->onFinished = [this] {
        QMetaObject::invokeMethod(
            this, [this] { startFinished(); }, Qt::QueuedConnection);
    };
    PtyStarter::shared()->queue(m_start);
    return {};
}

void PseudoTerminal::startFinished() {
    if (!m_start) return;
    std::expected<PtyChild, PseudoTerminalError> result = std::unexpected(PseudoTerminalError::processStartFailed);
    {
        const std::lock_guard lock(m_start->mutex);
        result = m_start->result;
    }
    m_start.reset();
    if (!result) {
        stopReader();
        m_writeNotifier.reset();
        m_pendingWrite.clear();
        closeDescriptors();
        if (m_onStartFailure) {
            const auto handler = m_onStartFailure;
            handler(result.error());
        }
        return;
    }
    m_pid = result->pid;
    m_pidfd = result->pidfd;
    m_exitNotifier = std::make_unique<QSocketNotifier>(m_pidfd, QSocketNotifier::Read);
    connect(m_exitNotifier.get(), &QSocketNotifier::activated, this, [this] { childExited(); });
    qCInfo(lcPty, "event=started pid=%d", int(m_pid));
    // What was asked of the child while it started.
    if (std::exchange(m_killWhenStarted, false))
        signalGroup(SIGKILL);
    else if (std::exchange(m_hangUpWhenStarted, false))
        terminate();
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

void PseudoTerminal::watchWrites() {
    m_writeNotifier = std::make_unique<QSocketNotifier>(m_master, QSocketNotifier::Write);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this, [this] { flushWrites(); });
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
    if (!isRunning() || m_pid <= 0 || m_master < 0) return std::nullopt;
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
    if (m_start) {
        m_hangUpWhenStarted = true;
        return;
    }
    signalGroup(SIGHUP);
    signalGroup(SIGCONT);  // a stopped child must run to see the hang-up
}

void PseudoTerminal::kill() {
    if (m_start)
        m_killWhenStarted = true;
    else if (isRunning())
        signalGroup(SIGKILL);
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
    ProcessSpawn::closeDescriptor(m_pidfd);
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
    ProcessSpawn::closeDescriptor(m_pidfd);
    ProcessSpawn::closeDescriptor(m_master);
}

}  // namespace qm
