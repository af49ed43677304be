#include "Core/Execution/StreamingProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>

#include "Core/Execution/ProcessSpawn.h"

namespace qm {
namespace {

using ProcessSpawn::closeDescriptor;

// Only when no process descriptor could be had for the child.
constexpr int kExitPollWithoutPidfdMs = 5;

QString systemErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

std::optional<std::int32_t> statusOf(int status) {
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return std::nullopt;
}

// The application the reading threads post to, forgotten as it is destroyed: a process kept
// alive past it (a retired driver awaiting its end) has threads that may still read, and a
// post into an application being destroyed crashes.
struct PostTarget {
    std::mutex lock;
    QCoreApplication* application = nullptr;
};

PostTarget& postTarget() {
    static PostTarget target;
    return target;
}

void forgetApplication() {
    const std::lock_guard guard(postTarget().lock);
    postTarget().application = nullptr;
}

// Main thread, while the application lives.
void rememberApplication() {
    QCoreApplication* application = QCoreApplication::instance();
    const std::lock_guard guard(postTarget().lock);
    if (postTarget().application == application || !application) return;
    postTarget().application = application;
    qAddPostRoutine(forgetApplication);
}

}  // namespace

struct StreamingProcess::Shared {
    struct Job {
        std::optional<QByteArray> bytes;  // none: close the input
        std::function<void(WriteResult)> completion;
    };

    std::mutex lock;
    std::condition_variable jobsChanged;
    std::deque<Job> jobs;
    // Read on the owning thread while the writer takes it down.
    std::atomic<qsizetype> unwritten = 0;
    // Output posted to the owning thread that no callback has taken yet.
    std::atomic<qsizetype> undelivered = 0;
    bool stopping = false;
    int input = -1;
    // Held while the child is reaped and while it is signalled without a process
    // descriptor, so that no signal goes to a pid already given back.
    std::mutex reapLock;
    bool reaped = false;
    std::atomic<bool> ended = false;
};

StreamingProcess::StreamingProcess(Clock& clock) : m_shared(std::make_shared<Shared>()), m_killTimer(clock) {}

StreamingProcess::~StreamingProcess() {
    m_killTimer.cancel();
    if (!m_started) return;
    signal(SIGKILL);
    {
        std::lock_guard guard(m_shared->lock);
        m_shared->stopping = true;
    }
    m_shared->jobsChanged.notify_all();
    const std::uint64_t one = 1;
    if (m_wake >= 0) (void)!::write(m_wake, &one, sizeof one);
    if (m_reader.joinable()) m_reader.join();
    if (m_writer.joinable()) m_writer.join();
    {
        std::lock_guard guard(m_shared->reapLock);
        if (!m_shared->reaped) {
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {}
            m_shared->reaped = true;
        }
    }
    closeDescriptor(m_shared->input);
    closeDescriptor(m_output);
    closeDescriptor(m_error);
    closeDescriptor(m_wake);
    closeDescriptor(m_room);
    closeDescriptor(m_pidfd);
}

std::expected<void, QString> StreamingProcess::start(const QString& executable, const QStringList& arguments,
                                                     const QString& directory, const Environment& environment) {
    if (m_started) return std::unexpected(QStringLiteral("The process was already started."));
    rememberApplication();
    int error = 0;
    auto input = ProcessSpawn::makePipe(error);
    if (!input) return std::unexpected(systemErrorText(error));
    auto output = ProcessSpawn::makePipe(error);
    auto errors = output ? ProcessSpawn::makePipe(error) : std::nullopt;
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int wakeError = errno;
    const int room = wake >= 0 ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
    if (wake >= 0 && room < 0) wakeError = errno;
    const auto closePipes = [&] {
        for (auto* pipe : {&input, &output, &errors}) {
            if (!*pipe) continue;
            closeDescriptor((*pipe)->readEnd);
            closeDescriptor((*pipe)->writeEnd);
        }
    };
    if (!output || !errors || room < 0) {
        closePipes();
        if (wake >= 0) ::close(wake);
        if (room >= 0) ::close(room);
        return std::unexpected(systemErrorText(room < 0 && output && errors ? wakeError : error));
    }

    ProcessSpawn::Request request;
    request.path = QFile::encodeName(executable);
    request.arguments = arguments;
    request.environment = ProcessSpawn::renderEnvironment(environment, {});
    request.directory = QFile::encodeName(directory);
    request.input = input->readEnd;
    request.output = output->writeEnd;
    request.error = errors->writeEnd;
    pid_t pid = -1;
    const int spawnError = ProcessSpawn::spawn(request, pid);
    closeDescriptor(input->readEnd);
    closeDescriptor(output->writeEnd);
    closeDescriptor(errors->writeEnd);
    if (spawnError != 0) {
        closePipes();
        ::close(wake);
        ::close(room);
        if (spawnError == ProcessSpawn::isolationFailed)
            return std::unexpected(QStringLiteral("Could not configure process isolation."));
        return std::unexpected(systemErrorText(spawnError));
    }

    m_started = true;
    m_pid = pid;
    // Through syscall: glibc 2.36's header declares the wrapper without C linkage.
    m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    m_shared->input = input->writeEnd;
    m_output = output->readEnd;
    m_error = errors->readEnd;
    m_wake = wake;
    m_room = room;
    // Only the reader's ends: the child's ends are other open files.
    ::fcntl(m_output, F_SETFL, ::fcntl(m_output, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_error, F_SETFL, ::fcntl(m_error, F_GETFL) | O_NONBLOCK);
    // The writer waits for room beside the wake-up: a grandchild may hold the input
    // open, unread, past the child's end.
    ::fcntl(m_shared->input, F_SETFL, ::fcntl(m_shared->input, F_GETFL) | O_NONBLOCK);
    try {
        m_reader = std::thread([this] { readLoop(); });
        m_writer = std::thread([this] { writeLoop(); });
    } catch (const std::system_error& failure) {
        // The destructor kills and reaps the child it cannot watch.
        return std::unexpected(systemErrorText(failure.code().value()));
    }
    return {};
}

bool StreamingProcess::isRunning() const { return m_started && !m_exitReported && !m_shared->ended.load(); }

qsizetype StreamingProcess::unwrittenInputBytes() const { return m_shared->unwritten.load(); }

void StreamingProcess::write(QByteArray bytes, std::function<void(WriteResult)> completion) {
    enqueue(std::move(bytes), std::move(completion));
}

void StreamingProcess::closeInput() {
    if (m_inputClosed) return;
    m_inputClosed = true;
    enqueue(std::nullopt, {});
}

void StreamingProcess::enqueue(std::optional<QByteArray> bytes, std::function<void(WriteResult)> completion) {
    if (!m_started || (bytes && m_inputClosed)) {
        if (completion) completion(std::unexpected(systemErrorText(EPIPE)));
        return;
    }
    {
        std::lock_guard guard(m_shared->lock);
        if (bytes) m_shared->unwritten += bytes->size() + queuedWriteCost;
        m_shared->jobs.push_back({std::move(bytes), std::move(completion)});
    }
    m_shared->jobsChanged.notify_one();
}

void StreamingProcess::terminate(Nanoseconds killDelay) {
    if (!m_started || m_exitReported) return;
    closeInput();
    signal(SIGTERM);
    m_killTimer.start(killDelay, [this] { signal(SIGKILL); });
}

void StreamingProcess::signal(int number) const {
    if (m_pidfd >= 0) {
        // After the reap the descriptor answers ESRCH: it never names another process.
        ::syscall(SYS_pidfd_send_signal, m_pidfd, number, nullptr, 0);
        return;
    }
    std::lock_guard guard(m_shared->reapLock);
    if (!m_shared->reaped) ::kill(m_pid, number);
}

void StreamingProcess::post(std::function<void()> step) {
    // Held while posting, so that the application is not destroyed meanwhile.
    const std::lock_guard guard(postTarget().lock);
    QCoreApplication* app = postTarget().application;
    if (app == nullptr) return;
    std::weak_ptr<Shared> alive = m_shared;
    QMetaObject::invokeMethod(
        app,
        [alive, step = std::move(step)] {
            // Locked for the whole step: a callback may destroy the owner.
            if (const auto shared = alive.lock()) step();
        },
        Qt::QueuedConnection);
}

void StreamingProcess::readLoop() {
    std::vector<char> buffer(readChunkBytes);
    int output = m_output;
    int error = m_error;
    bool watchingExit = true;

    enum class Stream : bool { standardError, standardOutput };
    enum class Reading : bool { once, untilEmpty };
    // Reads what is there now; false once the stream has ended (reported once).
    const auto drain = [&](int& fd, Stream stream, Reading reading) {
        const bool isOutput = stream == Stream::standardOutput;
        for (;;) {
            const ssize_t count = ::read(fd, buffer.data(), buffer.size());
            if (count < 0 && errno == EINTR) continue;
            if (count < 0 && errno == EAGAIN) return;
            const QByteArray chunk = count > 0 ? QByteArray(buffer.data(), count) : QByteArray();
            m_shared->undelivered += chunk.size();
            post([this, chunk, isOutput] {
                // Taken before the callback, which may destroy the owner and its descriptors.
                const qsizetype before = m_shared->undelivered.fetch_sub(chunk.size());
                if (before >= readAheadBytes && before - chunk.size() < readAheadBytes) {
                    const std::uint64_t one = 1;
                    (void)!::write(m_room, &one, sizeof one);
                }
                const auto& deliver = isOutput ? onStandardOutput : onStandardError;
                if (deliver) deliver(chunk);
            });
            if (count <= 0) {
                fd = -1;  // the destructor closes the descriptor itself
                return;
            }
            if (reading == Reading::once) return;
        }
    };
    const auto reap = [&] {
        std::optional<std::int32_t> status;
        {
            std::lock_guard guard(m_shared->reapLock);
            int raw = 0;
            pid_t collected;
            do {
                collected = ::waitpid(m_pid, &raw, 0);
            } while (collected < 0 && errno == EINTR);
            m_shared->reaped = true;
            if (collected == m_pid) status = statusOf(raw);
        }
        m_shared->ended = true;
        post([this, status] {
            if (m_exitReported) return;
            m_exitReported = true;
            m_killTimer.cancel();
            if (onExit) onExit(status);
        });
    };

    while (output >= 0 || error >= 0 || watchingExit) {
        std::array<pollfd, 5> fds{};
        nfds_t count = 0;
        const auto add = [&](int fd) {
            if (fd < 0) return -1;
            fds[count] = {fd, POLLIN, 0};
            return static_cast<int>(count++);
        };
        const int wakeIndex = add(m_wake);
        const int roomIndex = add(m_room);
        // Read against the room's wake-up: taken output between the two wakes the poll.
        const bool room = m_shared->undelivered.load() < readAheadBytes;
        const int outputIndex = room ? add(output) : -1;
        const int errorIndex = room ? add(error) : -1;
        const int exitIndex = watchingExit ? add(m_pidfd) : -1;
        const int timeout = watchingExit && m_pidfd < 0 ? kExitPollWithoutPidfdMs : -1;
        const int ready = ::poll(fds.data(), count, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            timespec pause{0, 10'000'000};
            ::nanosleep(&pause, nullptr);
            continue;
        }
        if (fds[wakeIndex].revents != 0) return;
        if (fds[roomIndex].revents != 0) {
            std::uint64_t taken = 0;
            (void)!::read(m_room, &taken, sizeof taken);
        }
        if (outputIndex >= 0 && fds[outputIndex].revents != 0) drain(output, Stream::standardOutput, Reading::once);
        if (errorIndex >= 0 && fds[errorIndex].revents != 0) drain(error, Stream::standardError, Reading::once);
        bool exited = exitIndex >= 0 && fds[exitIndex].revents != 0;
        if (watchingExit && m_pidfd < 0) {
            siginfo_t info;
            std::memset(&info, 0, sizeof info);
            exited = ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                     info.si_pid == m_pid;
        }
        if (exited) {
            // What the child wrote before it ended goes first; a grandchild holding
            // the pipes does not hold up the exit.
            if (output >= 0) drain(output, Stream::standardOutput, Reading::untilEmpty);
            if (error >= 0) drain(error, Stream::standardError, Reading::untilEmpty);
            watchingExit = false;
            reap();
        }
    }
}

void StreamingProcess::writeLoop() {
    // A write to a child that closed its input fails with EPIPE instead of a signal
    // to the whole application; the mask is this thread's alone.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    for (;;) {
        Shared::Job job;
        {
            std::unique_lock guard(m_shared->lock);
            m_shared->jobsChanged.wait(guard, [&] { return m_shared->stopping || !m_shared->jobs.empty(); });
            if (m_shared->stopping) return;
            job = std::move(m_shared->jobs.front());
            m_shared->jobs.pop_front();
        }
        if (!job.bytes) {
            std::lock_guard guard(m_shared->lock);
            closeDescriptor(m_shared->input);
            continue;
        }
        WriteResult result;
        const char* data = job.bytes->constData();
        qsizetype left = job.bytes->size();
        while (left > 0) {
            const ssize_t written = ::write(m_shared->input, data, static_cast<std::size_t>(left));
            if (written < 0) {
                const int error = errno;
                if (error == EINTR) continue;
                if (error == EAGAIN) {
                    std::array<pollfd, 2> fds{{{m_shared->input, POLLOUT, 0}, {m_wake, POLLIN, 0}}};
                    if (::poll(fds.data(), fds.size(), -1) > 0 && fds[1].revents != 0) return;
                    continue;
                }
                if (error == EPIPE) {
                    // Take the pending SIGPIPE off this thread so it is never delivered.
                    const timespec zero{0, 0};
                    while (::sigtimedwait(&pipeSignal, nullptr, &zero) < 0 && errno == EINTR) {}
                }
                result = std::unexpected(systemErrorText(error));
                m_shared->unwritten -= left;
                break;
            }
            data += written;
            left -= written;
            m_shared->unwritten -= written;
        }
        m_shared->unwritten -= queuedWriteCost;
        if (job.completion) post([completion = std::move(job.completion), result] { completion(result); });
    }
}

}  // namespace qm
