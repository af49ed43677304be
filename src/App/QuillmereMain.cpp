#include "App/QuillmereMain.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMetaObject>
#include <QTimer>
#include <QWindow>

#include "App/AppDelegate.h"
#include "App/AppServices.h"
#include "App/ApplicationIdentity.h"
#include "App/SignalTermination.h"
#include "Canvas/Browser/Proxy/PinnedBrowserProxy.h"
#include "Core/Execution/WorkerThread.h"
#include "Core/Stores/MemoryStore.h"
#include "Foundation/Runtime/AllocatorThresholds.h"
#include "Foundation/Runtime/ApplicationLog.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/Logging.h"
#include "Foundation/Runtime/NetworkThreads.h"
#include "Foundation/Runtime/SystemLibraryLeaks.h"
#include "Platform/InstanceActivation.h"
#include "UI/Browser/WebEngineEnvironment.h"
#include "UI/Window/FramePacing.h"

QM_LOGGING_CATEGORY(lcEntry, "app")

namespace qm::QuillmereMain {

namespace {

int terminationPipe[2] = {-1, -1};

void doNothing(int) {}

void forwardTermination(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(terminationPipe[1], &byte, 1);
    errno = saved;
}

void installHandler(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

// Where a termination request goes once the application can act on it. A signal
// that comes before then waits here.
std::mutex terminationMutex;
std::function<void()> terminationTarget;
bool terminationPending = false;

void deliverTermination() {
    const std::lock_guard lock(terminationMutex);
    auto* app = QCoreApplication::instance();
    if (!terminationTarget || !app) {
        terminationPending = true;
        return;
    }
    QMetaObject::invokeMethod(app, terminationTarget, Qt::QueuedConnection);
}

// Runs on its own thread so that the hard exit fires even while the main thread
// is stuck in a shutdown step, or has not reached the event loop yet.
void watchTermination(int readEnd) {
    using Steady = std::chrono::steady_clock;
    bool requested = false;
    Steady::time_point hardExitAt;
    for (;;) {
        int timeout = -1;
        if (requested) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(hardExitAt - Steady::now());
            if (left.count() <= 0) {
                std::fflush(nullptr);
                _exit(0);
            }
            timeout = static_cast<int>(left.count());
        }
        pollfd waiter{readEnd, POLLIN, 0};
        const int ready = poll(&waiter, 1, timeout);
        if (ready <= 0) continue;
        char buffer[64];
        while (read(readEnd, buffer, sizeof buffer) > 0) {}
        if (requested) continue;
        requested = true;
        hardExitAt = Steady::now() + std::chrono::seconds(kHardExitSeconds);
        deliverTermination();
    }
}

void closeModalUi() {
    // Modal windows first, each closed at most once so a window that refuses to
    // close cannot hold the loop.
    QList<QWindow*> closed;
    while (QWindow* modal = QGuiApplication::modalWindow()) {
        if (closed.contains(modal)) break;
        closed.append(modal);
        modal->close();
    }
}

}  // namespace

void installNoOpSignalHandler(int signal) { installHandler(signal, doNothing); }

void raiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, openFileLimit);
    if (limit.rlim_cur >= wanted) return;
    limit.rlim_cur = wanted;
    // Failing leaves the limit as it was: nothing to undo.
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

int acquireSingleInstanceLock(const QString& supportDirectory) {
    const mode_t previous = umask(0077);
    const bool made = QDir().mkpath(supportDirectory);
    umask(previous);
    if (!made) return -1;
    const QByteArray path = QFile::encodeName(supportDirectory + QStringLiteral("/instance.lock"));
    const int fd = open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void installTerminationSignalHandler() {
    if (terminationPipe[0] >= 0) return;
    if (pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        // Started with SIGTERM still held, so the watcher never takes it itself.
        std::thread(watchTermination, terminationPipe[0]).detach();
        installHandler(SIGTERM, forwardTermination);
    } else {
        qCWarning(lcEntry, "event=termination_pipe_failed errno=%d", errno);
    }
    // Held since before the libraries started (main.cpp): one that came meanwhile is taken
    // now, by the handler or, without one, as the default ending.
    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &termination, nullptr);
}

void setTerminationTarget(std::function<void()> onMainThread) {
    bool pending = false;
    {
        const std::lock_guard lock(terminationMutex);
        terminationTarget = std::move(onMainThread);
        pending = std::exchange(terminationPending, false);
    }
    if (pending) deliverTermination();
}

int main(int argc, char** argv) {
    // Before any thread has a heap of its own: what voice off frees goes back to the system.
    AllocatorThresholds::fix();
    // OpenBLAS sizes its pool as it loads (on the speech model's first use), one thread per
    // core unless told: the recogniser runs on two, and a count the user set stands.
    ::setenv("OPENBLAS_NUM_THREADS", "2", 0);
    // Before anything logs: the terminal gets warnings and errors, the log file everything.
    ApplicationLog::install();
    // Before anything opens a file: cards, agents and phones each hold descriptors, and a
    // start with the usual 1,024 already spent could take no phone and no card.
    raiseOpenFileLimit();
    // First of all: a SIGTERM from here on ends the process in order, with status 0.
    installTerminationSignalHandler();
    installNoOpSignalHandler(SIGPIPE);

    // The memory store owns the folder: first use moves a legacy folder in and secures it.
    const QString supportDirectory = MemoryStore::supportDirectory();
    static int instanceLockFD = -1;  // held, never closed: the lock lasts as long as the process
    instanceLockFD = acquireSingleInstanceLock(supportDirectory);
    const QString activationSocket =
        supportDirectory + QLatin1Char('/') + QLatin1String(InstanceActivation::kSocketName);
    // The desktop's own voice shortcut starts this with the voice command: the running
    // instance toggles voice. Without one, the application simply starts.
    const bool togglesVoice = std::any_of(argv + 1, argv + argc, [](const char* argument) {
        return std::strcmp(argument, InstanceActivation::kToggleVoiceArgument) == 0;
    });
    if (instanceLockFD < 0) {
        if (togglesVoice)
            InstanceActivation::requestVoiceToggle(activationSocket, std::chrono::seconds(1));
        else
            InstanceActivation::requestForeground(activationSocket, std::chrono::seconds(1));
        return 0;
    }

    qm::FramePacing::drawRequestedFramesSooner();
    // Chromium's flags and shared context come before the application object, and the proxy
    // they name listens before them; without it browser cards load nothing.
    const PinnedBrowserProxy* proxy = PinnedBrowserProxy::shared();
    WebEngineEnvironment::prepare(proxy ? std::optional<quint16>(proxy->endpoint().port) : std::nullopt);
    std::optional<qm::SystemLibraryLeakScope> startingQt(std::in_place);
    QGuiApplication app(argc, argv);
    startingQt.reset();
    ApplicationIdentity::apply();
    QGuiApplication::setQuitOnLastWindowClosed(true);

    AppDelegate delegate([]() -> AppServices& { return AppServices::shared(); });

    InstanceActivationServer activation;
    QObject::connect(&activation, &InstanceActivationServer::activationRequested, &delegate, [&delegate] {
        qCInfo(lcEntry, "event=activation_requested");
        delegate.bringToFront();
    });
    QObject::connect(&activation, &InstanceActivationServer::voiceToggleRequested, &delegate, [&delegate] {
        qCInfo(lcEntry, "event=voice_toggle_requested");
        delegate.toggleVoiceFromDesktopShortcut();
    });
    activation.listen(activationSocket);
    if (togglesVoice) {
        qCInfo(lcEntry, "event=voice_toggle_at_launch");
        delegate.toggleVoiceOnceStarted();
    }

    SignalTermination termination(Clock::system(),
                                  {
                                      .closeModalUi = closeModalUi,
                                      .requestQuit = [] { QCoreApplication::quit(); },
                                      .willTerminate = [&delegate] { delegate.applicationWillTerminate(); },
                                      .exitProcess =
                                          [](int status) {
                                              std::fflush(nullptr);
                                              _exit(status);
                                          },
                                  });
    setTerminationTarget([&termination] { termination.terminateForSignal(); });

    QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
    const int status = QGuiApplication::exec();
    delegate.applicationWillTerminate();
    // Waits the shutdown cancelled resume through queued calls, and blocking work still
    // running on its threads resumes the same way: run them, so that no task is left
    // suspended when the process ends.
    qm::WorkerThread::finishPending(std::chrono::seconds(3));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    NetworkThreads::releaseAll(std::chrono::seconds(1));
    return status;
}

}  // namespace qm::QuillmereMain
