#include "ControlDaemon/DaemonTermination.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>

namespace qm::ControlDaemon {
namespace {

constexpr auto kTerminationGrace = std::chrono::milliseconds(1500);
constexpr char kSignalled = 's';
constexpr char kFinished = 'f';

int terminationPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const int saved = errno;
    const char byte = kSignalled;
    (void)!::write(terminationPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

DaemonTermination::DaemonTermination(const QStringList& files) {
    for (const QString& file : files) m_files.push_back(QFile::encodeName(file).toStdString());
    if (::pipe2(terminationPipe, O_CLOEXEC) != 0) return;
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    m_watcher = std::thread([this] { watch(); });
}

DaemonTermination::~DaemonTermination() {
    if (!m_watcher.joinable()) return;
    {
        const std::lock_guard lock(m_mutex);
        m_done = true;
    }
    m_finished.notify_all();
    const char byte = kFinished;
    (void)!::write(terminationPipe[1], &byte, 1);
    m_watcher.join();
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
}

void DaemonTermination::watch() {
    char byte = 0;
    for (;;) {
        const ssize_t got = ::read(terminationPipe[0], &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || byte == kFinished) return;
        break;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    std::unique_lock lock(m_mutex);
    if (m_finished.wait_for(lock, kTerminationGrace, [this] { return m_done; })) return;
    for (const std::string& file : m_files) ::unlink(file.c_str());
    ::_exit(0);
}

}  // namespace qm::ControlDaemon
