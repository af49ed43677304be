#include "Core/Execution/BoundedProcessRunner.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include <QFile>

#include "Core/Execution/ProcessSpawn.h"
#include "Core/Execution/WorkerThread.h"

namespace qm::BoundedProcessRunner {
namespace {

using namespace std::chrono_literals;
using ProcessSpawn::closeDescriptor;
using ProcessSpawn::makePipe;
using Steady = std::chrono::steady_clock;
using TimePoint = Steady::time_point;

constexpr auto kCancellationPollInterval = 25ms;
// After the sweep, only a process outside the group can still hold a pipe.
constexpr auto kReaderGrace = 3s;
constexpr auto kSweepPause = 100ms;
constexpr auto kSweepWindow = 500ms;
constexpr auto kSweepInterval = 10ms;
// Only when no process descriptor could be had for the child.
constexpr auto kExitPollWithoutPidfd = 5ms;
constexpr std::size_t kReadChunk = 65536;

QString systemErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// `seconds` after `start`, saturating instead of overflowing; a limit that is not
// positive (or not a number) is due at once.
TimePoint deadlineAfter(TimePoint start, double seconds) {
    if (!(seconds > 0)) return start;
    const double room = std::chrono::duration<double>(TimePoint::max() - start).count();
    // Half the room leaves the double's rounding no way to overflow the cast.
    if (seconds >= room / 2) return TimePoint::max();
    return start + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds));
}

// The child's change of directory fails with the bare system error, the same text a
// missing program gets; checked beforehand, the caller is told which is missing.
std::optional<QString> unusableDirectory(const QString& directory) {
    const QByteArray path = QFile::encodeName(directory);
    struct stat info {};
    if (::stat(path.constData(), &info) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return QStringLiteral("The working directory %1 does not exist.").arg(directory);
        return QStringLiteral("The working directory %1 cannot be entered: %2.").arg(directory, systemErrorText(error));
    }
    if (!S_ISDIR(info.st_mode)) return QStringLiteral("The working directory %1 is not a directory.").arg(directory);
    if (::faccessat(AT_FDCWD, path.constData(), X_OK, AT_EACCESS) != 0) {
        return QStringLiteral("The working directory %1 cannot be entered: %2.").arg(directory, systemErrorText(errno));
    }
    return std::nullopt;
}

enum class ProcessGroupInspection { noOtherMember, membersFound, failed };

std::optional<pid_t> parsePid(const char* name) {
    if (*name < '1' || *name > '9') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(name, &end, 10);
    if (errno != 0 || *end != '\0' || value <= 0 || value > std::numeric_limits<pid_t>::max()) return std::nullopt;
    return static_cast<pid_t>(value);
}

// A zombie is past signalling and holds nothing open: it is not a surviving member.
// A process whose record cannot be read is skipped, as one that is gone.
bool isLive(pid_t pid) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[256];
    const ssize_t count = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (count <= 0) return false;
    text[count] = '\0';
    // "pid (name) S ...": the name may itself hold ")", so the last one ends it.
    const char* close = std::strrchr(text, ')');
    if (close == nullptr || close[1] != ' ') return true;
    const char state = close[2];
    return state != 'Z' && state != 'X' && state != 'x';
}

// Any process whose group is `pgid`, whatever its parent. A descendant that moved to
// another group or session is not found. The /proc listing stands in for the
// system's process table.
ProcessGroupInspection inspectProcessGroup(pid_t pgid, pid_t excluding) {
    DIR* directory = ::opendir("/proc");
    if (directory == nullptr) return ProcessGroupInspection::failed;
    auto answer = ProcessGroupInspection::noOtherMember;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(directory);
        if (entry == nullptr) {
            if (errno != 0) answer = ProcessGroupInspection::failed;
            break;
        }
        const auto pid = parsePid(entry->d_name);
        if (!pid || *pid == excluding) continue;
        if (::getpgid(*pid) != pgid) continue;  // another group, or gone meanwhile
        if (!isLive(*pid)) continue;
        answer = ProcessGroupInspection::membersFound;
        break;
    }
    ::closedir(directory);
    return answer;
}

// One output stream. Keeps the first `cap` bytes and reads on past them, dropping
// the rest, so that the program never blocks on a full pipe.
class StreamReader {
public:
    StreamReader(int fd, qint64 cap) : m_fd(fd), m_cap(std::max<qint64>(cap, 0)) {}
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;
    ~StreamReader() { stop(); }

    int descriptor() const { return m_fd; }
    bool finished() const { return m_fd < 0; }
    const QByteArray& kept() const { return m_kept; }

    // Called when the descriptor is ready, so one read never blocks.
    void readOnce(char* buffer) {
        const ssize_t count = ::read(m_fd, buffer, kReadChunk);
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN) return;
            stop();  // a failing read ends the stream with what it has kept
            return;
        }
        if (count == 0) {
            stop();
            return;
        }
        const qint64 room = m_cap - m_kept.size();
        if (room > 0) m_kept.append(buffer, std::min<qint64>(room, count));
    }

    // What was kept stays; the descriptor is closed, so nothing reads it again.
    void stop() { closeDescriptor(m_fd); }

private:
    int m_fd;
    qint64 m_cap;
    QByteArray m_kept;
};

// A started program, from spawn to collection. Everything of a run (the reads, the
// wait for the exit, the time limit, the cancellation poll, the delayed kill and the
// sweep of the group) happens on this one thread, so every signal to the group is
// ordered before the moment the group may no longer be signalled, which comes
// before the program is collected and its id (the group's id) can be reused.
class ProcessRun {
public:
    ProcessRun(pid_t pid, int outputFd, int errorFd, qint64 cap, EffectCancellationTokenPtr token, double timeout,
               std::chrono::milliseconds killDelay)
        : m_pid(pid),
          m_output(outputFd, cap),
          m_error(errorFd, cap),
          m_token(std::move(token)),
          m_buffer(kReadChunk),
          m_killDelay(std::chrono::duration<double>(killDelay).count()) {
        const TimePoint started = Steady::now();
        m_timeoutAt = deadlineAfter(started, timeout);
        m_nextPoll = started;  // the first poll comes at once
        m_pollActive = m_token != nullptr;
        // Readable once the program has terminated; always close-on-exec. (Through
        // syscall: glibc 2.36's header declares the wrapper without C linkage.)
        m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
    }
    ProcessRun(const ProcessRun&) = delete;
    ProcessRun& operator=(const ProcessRun&) = delete;
    ~ProcessRun() { closeDescriptor(m_pidfd); }

    Result finish() {
        Result result;
        result.processStarted = true;

        pump(TimePoint::max(), [this] { return !m_watchingExit; });
        closeDescriptor(m_pidfd);

        // The group first: what it leaves running would hold the pipes open through
        // the whole grace.
        if (m_directChildExited) sweepGroup(result);

        const auto readersDone = [this] { return m_output.finished() && m_error.finished(); };
        pump(Steady::now() + kReaderGrace, readersDone);
        if (!readersDone()) {
            // A process outside the group still holds a pipe: stop reading it.
            m_output.stop();
            m_error.stop();
            result.outputReadersWereForceClosed = true;
        }

        m_pollActive = false;
        m_maySignalOriginalGroup = false;

        int status = 0;
        pid_t collected;
        do {
            collected = ::waitpid(m_pid, &status, 0);
        } while (collected < 0 && errno == EINTR);

        result.standardOutput = QString::fromUtf8(m_output.kept());
        result.standardError = QString::fromUtf8(m_error.kept());
        result.timedOut = m_didTimeOut;
        result.cancelled = m_didCancel;
        if (collected == m_pid) {
            result.terminationStatus = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
        }
        if (m_waitFailed || collected != m_pid)
            result.launchError = QStringLiteral("Could not collect the child process.");
        return result;
    }

private:
    void signalGroup(int signal) {
        if (m_maySignalOriginalGroup) ::kill(-m_pid, signal);
    }

    void onCancellation(TimePoint now) {
        if (!m_maySignalOriginalGroup || m_directChildExited || m_didTimeOut || m_didCancel) return;
        m_didCancel = true;
        signalGroup(SIGTERM);
        m_killAt = deadlineAfter(now, m_killDelay);
    }

    void onTimeout(TimePoint now) {
        if (!m_maySignalOriginalGroup || m_directChildExited || m_didCancel) return;
        m_didTimeOut = true;
        signalGroup(SIGTERM);
        m_killAt = deadlineAfter(now, m_killDelay);
    }

    void runDueTimers() {
        const TimePoint now = Steady::now();
        if (m_pollActive && now >= m_nextPoll) {
            m_nextPoll = now + kCancellationPollInterval;
            if (m_token->isCancelled()) onCancellation(now);
        }
        if (m_timeoutPending && now >= m_timeoutAt) {
            m_timeoutPending = false;
            onTimeout(now);
        }
        if (m_killAt && now >= *m_killAt) {
            m_killAt.reset();
            signalGroup(SIGKILL);
        }
    }

    // Has the program terminated? It is left uncollected (WNOWAIT), so its id and
    // with it the group's id stay taken.
    void checkExit() {
        siginfo_t info;
        std::memset(&info, 0, sizeof info);
        int answer;
        do {
            answer = ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT | WNOHANG);
        } while (answer < 0 && errno == EINTR);
        if (answer < 0) {
            m_waitFailed = true;
            m_watchingExit = false;
        } else if (info.si_pid == m_pid) {
            m_directChildExited = true;
            m_watchingExit = false;
        }
    }

    // Reads both streams, watches for the exit and runs the due timers until `done`
    // holds or `until` passes. Every wait of a run goes through here, so the streams
    // are drained and the delayed kill fires whatever the run is waiting for.
    void pump(TimePoint until, const std::function<bool()>& done) {
        for (;;) {
            runDueTimers();
            if (done()) return;
            const TimePoint now = Steady::now();
            if (now >= until) return;

            TimePoint wake = until;
            if (m_timeoutPending) wake = std::min(wake, m_timeoutAt);
            if (m_killAt) wake = std::min(wake, *m_killAt);
            if (m_pollActive) wake = std::min(wake, m_nextPoll);
            const bool exitByPolling = m_watchingExit && m_pidfd < 0;
            if (exitByPolling) wake = std::min(wake, now + kExitPollWithoutPidfd);

            std::array<pollfd, 3> fds{};
            nfds_t count = 0;
            int outputIndex = -1;
            int errorIndex = -1;
            int exitIndex = -1;
            if (!m_output.finished()) {
                outputIndex = static_cast<int>(count);
                fds[count++] = {m_output.descriptor(), POLLIN, 0};
            }
            if (!m_error.finished()) {
                errorIndex = static_cast<int>(count);
                fds[count++] = {m_error.descriptor(), POLLIN, 0};
            }
            if (m_watchingExit && m_pidfd >= 0) {
                exitIndex = static_cast<int>(count);
                fds[count++] = {m_pidfd, POLLIN, 0};
            }

            const auto wait =
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(wake - now, Steady::duration::zero()));
            timespec span{};
            span.tv_sec = static_cast<time_t>(wait.count() / 1'000'000'000);
            span.tv_nsec = static_cast<long>(wait.count() % 1'000'000'000);
            const int ready = ::ppoll(fds.data(), count, &span, nullptr);
            if (ready < 0) {
                if (errno != EINTR) {
                    // Out of kernel memory for the poll: wait a little rather than spin.
                    timespec pause{0, 10'000'000};
                    ::nanosleep(&pause, nullptr);
                }
                continue;
            }
            if (ready > 0) {
                if (outputIndex >= 0 && fds[outputIndex].revents != 0) m_output.readOnce(m_buffer.data());
                if (errorIndex >= 0 && fds[errorIndex].revents != 0) m_error.readOnce(m_buffer.data());
                if (exitIndex >= 0 && fds[exitIndex].revents != 0) checkExit();
            }
            if (exitByPolling) checkExit();
        }
    }

    // After the program's end: whatever is still alive in its group is terminated,
    // killed if it outlasts the pause, and watched for half a second. Each wait ends
    // as soon as the group is empty.
    void sweepGroup(Result& result) {
        auto inspection = inspectProcessGroup(m_pid, m_pid);
        if (inspection == ProcessGroupInspection::failed) {
            result.descendantInspectionComplete = false;
            return;
        }
        if (inspection == ProcessGroupInspection::noOtherMember) return;

        result.survivingDescendantsWereTerminated = true;
        signalGroup(SIGTERM);
        inspection = waitForEmptyGroup(Steady::now() + kSweepPause);
        if (inspection == ProcessGroupInspection::membersFound) {
            signalGroup(SIGKILL);
            inspection = waitForEmptyGroup(Steady::now() + kSweepWindow);
        }
        if (inspection == ProcessGroupInspection::failed) result.descendantInspectionComplete = false;
    }

    // Inspects the group every sweep interval until it is empty or `until` passes;
    // the last inspection's answer.
    ProcessGroupInspection waitForEmptyGroup(TimePoint until) {
        const auto never = [] { return false; };
        for (;;) {
            const auto inspection = inspectProcessGroup(m_pid, m_pid);
            if (inspection != ProcessGroupInspection::membersFound) return inspection;
            const TimePoint now = Steady::now();
            if (now >= until) return inspection;
            pump(std::min(now + std::chrono::duration_cast<Steady::duration>(kSweepInterval), until), never);
        }
    }

    const pid_t m_pid;
    int m_pidfd = -1;
    StreamReader m_output;
    StreamReader m_error;
    EffectCancellationTokenPtr m_token;
    std::vector<char> m_buffer;
    const double m_killDelay;  // seconds

    bool m_didTimeOut = false;
    bool m_didCancel = false;
    bool m_directChildExited = false;
    bool m_maySignalOriginalGroup = true;
    bool m_watchingExit = true;
    bool m_waitFailed = false;

    TimePoint m_timeoutAt;
    bool m_timeoutPending = true;
    TimePoint m_nextPoll;
    bool m_pollActive = false;
    std::optional<TimePoint> m_killAt;
};

}  // namespace

Result runBlocking(const QString& executable, const QStringList& arguments, double timeout, qint64 maximumRetainedBytes,
                   const std::optional<QString>& currentDirectory, const Environment& environmentOverrides,
                   const std::optional<Environment>& baseEnvironment,
                   const EffectCancellationTokenPtr& cancellationToken, const Options& options) {
    Result result;
    if (cancellationToken && cancellationToken->isCancelled()) {
        result.cancelled = true;
        return result;
    }
    if (currentDirectory) {
        result.launchError = unusableDirectory(*currentDirectory);
        if (result.launchError) return result;
    }

    // Never the application's own input: from a pipe a reading program would take
    // the application's bytes and then wait on it, from a terminal it would be stopped.
    int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (input < 0) {
        result.launchError =
            QStringLiteral("Could not open /dev/null as the program's input: %1.").arg(systemErrorText(errno));
        return result;
    }
    int pipeError = 0;
    auto output = makePipe(pipeError);
    if (!output) {
        closeDescriptor(input);
        result.launchError = systemErrorText(pipeError);
        return result;
    }
    auto errors = makePipe(pipeError);
    if (!errors) {
        closeDescriptor(input);
        closeDescriptor(output->readEnd);
        closeDescriptor(output->writeEnd);
        result.launchError = systemErrorText(pipeError);
        return result;
    }
    ProcessSpawn::Request request;
    request.path = QFile::encodeName(executable);
    request.arguments = arguments;
    request.environment = ProcessSpawn::renderEnvironment(baseEnvironment, environmentOverrides);
    if (currentDirectory) request.directory = QFile::encodeName(*currentDirectory);
    request.input = input;
    request.output = output->writeEnd;
    request.error = errors->writeEnd;

    pid_t pid = -1;
    int spawnError = 0;
    const auto spawn = [&] { spawnError = ProcessSpawn::spawn(request, pid); };
    if (cancellationToken) {
        if (!cancellationToken->performIfActive(spawn)) spawnError = ECANCELED;
    } else {
        spawn();
    }

    closeDescriptor(input);
    closeDescriptor(output->writeEnd);
    closeDescriptor(errors->writeEnd);
    if (spawnError != 0) {
        closeDescriptor(output->readEnd);
        closeDescriptor(errors->readEnd);
        if (spawnError == ProcessSpawn::isolationFailed) {
            result.launchError = QStringLiteral("Could not configure process isolation.");
        } else if (spawnError == ECANCELED && cancellationToken && cancellationToken->isCancelled()) {
            result.cancelled = true;
        } else {
            result.launchError = systemErrorText(spawnError);
        }
        return result;
    }

    ProcessRun run(pid, output->readEnd, errors->readEnd, maximumRetainedBytes, cancellationToken, timeout,
                   options.killDelay);
    output->readEnd = -1;  // the run owns both read ends now
    errors->readEnd = -1;
    return run.finish();
}

QCoro::Task<Result> run(QString executable, QStringList arguments, double timeout, qint64 maximumRetainedBytes,
                        std::optional<QString> currentDirectory, Environment environmentOverrides,
                        std::optional<Environment> baseEnvironment, EffectCancellationTokenPtr cancellationToken,
                        Options options) {
    // Built outside the co_await: g++ 12 destroys temporaries of a co_await expression twice.
    auto running = WorkerThread::run<Result>([=] {
        return runBlocking(executable, arguments, timeout, maximumRetainedBytes, currentDirectory, environmentOverrides,
                           baseEnvironment, cancellationToken, options);
    });
    co_return co_await running;
}

}  // namespace qm::BoundedProcessRunner
