#include "ComputerUse/Runtime/CuaDriverLifeline.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <QFile>

#include "ComputerUse/Runtime/CuaDriverProcesses.h"
#include "Core/Execution/ProcessSpawn.h"
#include "Foundation/Runtime/Logging.h"

namespace qm {
namespace {

QM_LOGGING_CATEGORY(lcCuaDriverLifeline, "computer-control")

using ProcessSpawn::closeDescriptor;
using LifelineClock = std::chrono::steady_clock;

constexpr auto kLifelineRestartWindow = std::chrono::seconds(10);

// Stops every registered daemon once standard input ends: SIGTERM, up to 20 polls of
// 0.1 s, then SIGKILL. Only processes whose command name begins "cua-driver" are signalled.
// The name is the kernel's, read by the shell itself: a ps per daemon and poll would
// stretch the two seconds by a second or more. Its standard error is the null device.
constexpr auto kLifelineWatchdogScript = R"zsh(trap '' INT HUP
typeset -A registered
while IFS= read -r line; do
  case $line in
    (+<->) registered[${line#+}]=1 ;;
    (-<->) unset "registered[${line#-}]" ;;
  esac
done
(( ${#registered} )) || exit 0
for pid in ${(k)registered}; do
  if [[ "$(</proc/$pid/comm)" == (cua-driver*) ]]; then
    kill -TERM $pid 2>/dev/null
  fi
done
for attempt in {1..20}; do
  alive=0
  for pid in ${(k)registered}; do
    if [[ "$(</proc/$pid/comm)" == (cua-driver*) ]]; then
      alive=1
    fi
  done
  (( alive )) || exit 0
  /bin/sleep 0.1
done
for pid in ${(k)registered}; do
  if [[ "$(</proc/$pid/comm)" == (cua-driver*) ]]; then
    kill -KILL $pid 2>/dev/null
  fi
done)zsh";

// Writes every byte; false on any failure but an interrupted write. A watchdog that is
// gone fails the write with EPIPE rather than a SIGPIPE to the application: the signal
// is blocked on this thread for the write and a pending one is taken off.
bool writeLifelineLines(int fd, const QByteArray& bytes) {
    if (fd < 0) return false;
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    bool written = true;
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<std::size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0 && errno == EPIPE && !sigismember(&previous, SIGPIPE)) {
                const timespec zero{0, 0};
                while (::sigtimedwait(&pipeSignal, nullptr, &zero) < 0 && errno == EINTR) {}
            }
            written = false;
            break;
        }
        data += n;
        left -= n;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written;
}

QByteArray lifelineLine(char sign, pid_t pid) { return sign + QByteArray::number(pid) + '\n'; }

}  // namespace

// One watchdog process; its watcher thread reaps it and marks it ended.
struct CuaDriverLifelineWatchdog {
    pid_t pid = -1;
    std::atomic<bool> ended{false};
};

struct CuaDriverLifeline::Shared : std::enable_shared_from_this<Shared> {
    std::mutex lock;
    QString shellPath;
    int writeDescriptor = -1;
    std::shared_ptr<CuaDriverLifelineWatchdog> watchdog;
    std::set<pid_t> registered;
    std::optional<LifelineClock::time_point> lastUnexpectedWatchdogExit;

    bool ensureWatchdogLocked();
    std::shared_ptr<CuaDriverLifelineWatchdog> launchWatchdog(int input);
    void watchdogDidExit(const std::shared_ptr<CuaDriverLifelineWatchdog>& ended);
    void unregister(pid_t pid);
    void dropWatchdogLocked() {
        closeDescriptor(writeDescriptor);
        watchdog.reset();
    }
};

bool CuaDriverLifeline::Shared::ensureWatchdogLocked() {
    if (writeDescriptor >= 0 && watchdog && !watchdog->ended.load()) return true;
    dropWatchdogLocked();
    int error = 0;
    // Close-on-exec: no other child may hold either end, or the pipe would never end.
    std::optional<ProcessSpawn::Pipe> pipe = ProcessSpawn::makePipe(error);
    if (!pipe) return false;
    std::shared_ptr<CuaDriverLifelineWatchdog> started = launchWatchdog(pipe->readEnd);
    closeDescriptor(pipe->readEnd);
    if (!started) {
        closeDescriptor(pipe->writeEnd);
        return false;
    }
    writeDescriptor = pipe->writeEnd;
    watchdog = std::move(started);
    QByteArray feed;
    for (const pid_t pid : registered) feed.append(lifelineLine('+', pid));
    return feed.isEmpty() || writeLifelineLines(writeDescriptor, feed);
}

std::shared_ptr<CuaDriverLifelineWatchdog> CuaDriverLifeline::Shared::launchWatchdog(int input) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return nullptr;
    ProcessSpawn::Request request;
    request.path = QFile::encodeName(shellPath);
    request.arguments = {QStringLiteral("-f"), QStringLiteral("-c"), QString::fromLatin1(kLifelineWatchdogScript)};
    request.environment = ProcessSpawn::renderEnvironment(std::nullopt, {});
    request.input = input;
    request.output = null;
    request.error = null;
    pid_t pid = -1;
    const int spawnError = ProcessSpawn::spawn(request, pid);
    ::close(null);
    if (spawnError != 0) {
        qCWarning(lcCuaDriverLifeline, "watchdog_start_failed error=%d", spawnError);
        return nullptr;
    }
    auto started = std::make_shared<CuaDriverLifelineWatchdog>();
    started->pid = pid;
    std::weak_ptr<Shared> owner = weak_from_this();
    const auto watch = [owner, started] {
        int status = 0;
        // Reaped by its pid only: the daemons are their owners' to reap.
        while (::waitpid(started->pid, &status, 0) < 0 && errno == EINTR) {}
        started->ended.store(true);
        if (const auto shared = owner.lock()) shared->watchdogDidExit(started);
    };
    try {
        std::thread(watch).detach();
    } catch (const std::system_error&) {
        // Unwatched it could not be restarted. It has been told of no daemon yet, so it
        // is stopped and reaped here.
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        return nullptr;
    }
    return started;
}

void CuaDriverLifeline::Shared::watchdogDidExit(const std::shared_ptr<CuaDriverLifelineWatchdog>& ended) {
    std::lock_guard guard(lock);
    // A watchdog that was replaced meanwhile ended late.
    if (ended != watchdog) return;
    dropWatchdogLocked();
    if (registered.empty()) return;
    const auto now = LifelineClock::now();
    if (lastUnexpectedWatchdogExit && now - *lastUnexpectedWatchdogExit < kLifelineRestartWindow) {
        qCWarning(lcCuaDriverLifeline,
                  "Computer Control driver watchdog exited again within 10 s; the next driver registration "
                  "restarts it");
        return;
    }
    lastUnexpectedWatchdogExit = now;
    const bool restarted = ensureWatchdogLocked();
    qCInfo(lcCuaDriverLifeline, "Computer Control driver watchdog exited unexpectedly; restarted: %s",
           restarted ? "true" : "false");
}

CuaDriverLifeline::CuaDriverLifeline(QString shellPath) : m_shared(std::make_shared<Shared>()) {
    m_shared->shellPath = std::move(shellPath);
}

CuaDriverLifeline::~CuaDriverLifeline() {
    std::lock_guard guard(m_shared->lock);
    m_shared->dropWatchdogLocked();
}

bool CuaDriverLifeline::registerProcess(pid_t pid) {
    if (pid < 1) return false;
    std::lock_guard guard(m_shared->lock);
    m_shared->registered.insert(pid);
    if (m_shared->ensureWatchdogLocked() && writeLifelineLines(m_shared->writeDescriptor, lifelineLine('+', pid)))
        return true;
    // A fresh watchdog is fed every registered daemon, this one too.
    m_shared->dropWatchdogLocked();
    return m_shared->ensureWatchdogLocked();
}

void CuaDriverLifeline::Shared::unregister(pid_t pid) {
    if (pid < 1) return;
    std::lock_guard guard(lock);
    if (registered.erase(pid) == 0 || writeDescriptor < 0) return;
    // A watchdog that missed the line only signals a pid whose command name is a daemon's.
    (void)writeLifelineLines(writeDescriptor, lifelineLine('-', pid));
}

void CuaDriverLifeline::unregisterProcess(pid_t pid) { m_shared->unregister(pid); }

void CuaDriverLifeline::terminate(pid_t pid, std::chrono::milliseconds grace) {
    const int processDescriptor = CuaDriverProcesses::openProcessDescriptor(pid);
    const auto process = CuaDriverProcesses::liveProcess(pid);
    // Gone, ended, or no longer our child (its pid handed on): nothing to stop.
    if (processDescriptor < 0 || !process || process->parentProcessIdentifier != ::getpid() ||
        CuaDriverProcesses::hasEnded(processDescriptor)) {
        if (processDescriptor >= 0) ::close(processDescriptor);
        unregisterProcess(pid);
        return;
    }
    CuaDriverProcesses::sendSignal(processDescriptor, SIGTERM);
    std::weak_ptr<Shared> owner = m_shared;
    const auto escalate = [owner, pid, processDescriptor, grace] {
        pollfd ended{processDescriptor, POLLIN, 0};
        const auto deadline = LifelineClock::now() + grace;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - LifelineClock::now()).count();
            if (left <= 0 || ::poll(&ended, 1, static_cast<int>(left)) > 0) break;
        }
        if (!CuaDriverProcesses::hasEnded(processDescriptor) &&
            CuaDriverProcesses::sendSignal(processDescriptor, SIGKILL))
            qCInfo(lcCuaDriverLifeline, "Computer Control killed driver %d after it ignored SIGTERM", int(pid));
        ::close(processDescriptor);
        if (const auto shared = owner.lock()) shared->unregister(pid);
    };
    try {
        std::thread(escalate).detach();
    } catch (const std::system_error&) {
        escalate();
    }
}

}  // namespace qm
