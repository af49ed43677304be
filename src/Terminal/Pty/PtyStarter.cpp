#include "Terminal/Pty/PtyStarter.h"

#include <cerrno>
#include <csignal>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QFile>

#include <linux/close_range.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Core/Execution/ProcessSpawn.h"
#include "Foundation/Runtime/Logging.h"

namespace qm {

QM_LOGGING_CATEGORY(lcPtyStart, "pty")

namespace {

// What a child that failed before exec writes into its status pipe.
struct StartFailure {
    enum Stage : int { terminal = 1, directory, exec };
    int stage;
    int error;
};

void reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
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

struct ChildStart {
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

int startChild(void* argument) {
    const auto& start = *static_cast<const ChildStart*>(argument);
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

// Starts the child on the terminal; the terminal's other side and the status
// pipe's writing end are closed here, in this process.
pid_t cloneChild(const ChildImage& image, int master, int& slave, int& statusWrite) {
    // The child borrows this process's memory until it execs, as posix_spawn does:
    // a fork write-protects every page of this large process, and the next frame
    // then paid a page fault for each page it wrote (tens of milliseconds). All
    // signals stay blocked in the child until its handlers are back to default,
    // so none of ours runs on the shared memory.
    const ChildStart childStart{master,
                                slave,
                                statusWrite,
                                image.directory.isEmpty() ? nullptr : image.directory.constData(),
                                image.path.constData(),
                                image.argv.data(),
                                image.envp.data(),
                                &image.defaultAction,
                                &image.emptyMask};
    // Not cleared: the child writes what it reads of it.
    constexpr std::size_t childStackSize = 256 * 1024;
    const auto childStack = std::make_unique_for_overwrite<char[]>(childStackSize);
    sigset_t allSignals;
    sigset_t previousMask;
    sigfillset(&allSignals);
    ::pthread_sigmask(SIG_SETMASK, &allSignals, &previousMask);
    const pid_t pid = ::clone(startChild, childStack.get() + childStackSize, CLONE_VM | CLONE_VFORK | SIGCHLD,
                              const_cast<ChildStart*>(&childStart));
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ProcessSpawn::closeDescriptor(slave);
    ProcessSpawn::closeDescriptor(statusWrite);
    if (pid < 0) qCWarning(lcPtyStart, "event=start_failed stage=fork errno=%d", forkError);
    return pid;
}

PseudoTerminalError errorOf(const StartFailure& failure) {
    if (failure.stage == StartFailure::terminal) return PseudoTerminalError::terminalUnavailable;
    if (failure.stage == StartFailure::directory) return PseudoTerminalError::workingDirectoryUnavailable;
    if (failure.error == ENOENT || failure.error == ENOTDIR) return PseudoTerminalError::executableNotFound;
    if (failure.error == EACCES || failure.error == EPERM) return PseudoTerminalError::permissionDenied;
    return PseudoTerminalError::processStartFailed;
}

// The status pipe closes on exec; anything read from it is a failure, and the
// child that failed is reaped. The pid cannot be reused before the pidfd is
// open: only we reap it. A child that cannot be watched is killed and reaped.
std::expected<PtyChild, PseudoTerminalError> startChildOf(PtyStart& job) {
    const ChildImage image(job.options);
    int pipeError = 0;
    const std::optional<ProcessSpawn::Pipe> statusPipe = ProcessSpawn::makePipe(pipeError);
    if (!statusPipe) {
        ProcessSpawn::closeDescriptor(job.slave);
        return std::unexpected(PseudoTerminalError::processStartFailed);
    }
    int statusRead = statusPipe->readEnd;
    int statusWrite = statusPipe->writeEnd;
    const pid_t pid = cloneChild(image, job.master, job.slave, statusWrite);
    if (pid < 0) {
        ProcessSpawn::closeDescriptor(statusRead);
        return std::unexpected(PseudoTerminalError::processStartFailed);
    }
    StartFailure failure{};
    ssize_t received;
    do {
        received = ::read(statusRead, &failure, sizeof failure);
    } while (received < 0 && errno == EINTR);
    ProcessSpawn::closeDescriptor(statusRead);
    if (received > 0) {
        reap(pid);
        qCInfo(lcPtyStart, "event=start_failed stage=%d errno=%d", failure.stage, failure.error);
        return std::unexpected(errorOf(failure));
    }
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    const int pidfdError = errno;
    if (pidfd >= 0) return PtyChild{pid, pidfd};
    ::kill(pid, SIGKILL);
    reap(pid);
    qCWarning(lcPtyStart, "event=start_failed stage=pidfd errno=%d", pidfdError);
    return std::unexpected(PseudoTerminalError::processStartFailed);
}

}  // namespace

PtyStarter* PtyStarter::shared() {
    static PtyStarter* const thread = [] {
        auto* started = new PtyStarter;
        if (started->begin()) return started;
        delete started;
        return static_cast<PtyStarter*>(nullptr);
    }();
    return thread;
}

bool PtyStarter::begin() {
    // The threads take no signal meant for the process.
    sigset_t allSignals;
    sigset_t previousMask;
    sigfillset(&allSignals);
    ::pthread_sigmask(SIG_SETMASK, &allSignals, &previousMask);
    int started = 0;
    for (int i = 0; i < threads; ++i) {
        try {
            std::thread thread([this] { run(); });
            ::pthread_setname_np(thread.native_handle(), "pty-start");
            thread.detach();
            ++started;
        } catch (const std::system_error&) {
            break;
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    return started > 0;
}

void PtyStarter::queue(std::shared_ptr<PtyStart> start) {
    {
        const std::lock_guard lock(m_mutex);
        m_starts.push_back(std::move(start));
    }
    m_queued.notify_one();
}

void PtyStarter::cancelOrWait(const std::shared_ptr<PtyStart>& start) {
    {
        const std::lock_guard lock(m_mutex);
        if (std::erase(m_starts, start) > 0) {
            ProcessSpawn::closeDescriptor(start->slave);
            return;
        }
    }
    std::unique_lock lock(start->mutex);
    start->finishedChanged.wait(lock, [&] { return start->finished; });
}

void PtyStarter::run() {
    for (;;) {
        std::shared_ptr<PtyStart> next;
        {
            std::unique_lock lock(m_mutex);
            m_queued.wait(lock, [this] { return !m_starts.empty(); });
            next = std::move(m_starts.front());
            m_starts.pop_front();
        }
        std::expected<PtyChild, PseudoTerminalError> result = startChildOf(*next);
        {
            const std::lock_guard lock(next->mutex);
            next->result = result;
            next->finished = true;
            if (next->onFinished) next->onFinished();
        }
        next->finishedChanged.notify_all();
    }
}

}  // namespace qm
