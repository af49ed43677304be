#include "Platform/FrontmostAppMonitor.h"

#include <QThread>

namespace qm {

FrontmostAppMonitor::~FrontmostAppMonitor() = default;

PollingFrontmostAppMonitor::PollingFrontmostAppMonitor(std::shared_ptr<WindowServer> windows,
                                                       std::shared_ptr<RunningApplications> running, Clock& clock)
    : m_windows(std::move(windows)), m_running(std::move(running)), m_timer(clock) {
    if (m_windows && !m_windows->answersAtOnce()) {
        m_thread = std::make_unique<QThread>();
        m_thread->setObjectName(QStringLiteral("frontmost-app"));
        m_reader = new QObject;
        m_reader->moveToThread(m_thread.get());
        QObject::connect(m_thread.get(), &QThread::finished, m_reader, &QObject::deleteLater);
        m_thread->start();
        poll();
        return;
    }
    m_lastPid = read(m_windows.get(), m_running.get()).activePid;
    m_timer.start(pollInterval, [this] { poll(); });
}

PollingFrontmostAppMonitor::~PollingFrontmostAppMonitor() {
    if (!m_thread) return;
    // A read under way ends within its own deadline; its answer, posted to this monitor, goes with it.
    m_thread->quit();
    m_thread->wait();
}

PollingFrontmostAppMonitor::Reading PollingFrontmostAppMonitor::read(WindowServer* windows,
                                                                     RunningApplications* running) {
    Reading reading;
    std::optional<std::expected<std::optional<DesktopWindow>, DesktopError>> active;
    if (windows) active = windows->activeWindow();
    if (active && *active) {
        // A window server that answers decides; one that cannot leaves the application list to.
        if (**active && (**active)->ownerPid > 0) reading.activePid = (**active)->ownerPid;
    } else if (running) {
        if (const auto front = running->frontmostApplication(); front && *front) {
            reading.activePid = (*front)->pid;
            if (active) reading.front = **front;
        }
    }
    if (!reading.front && reading.activePid) reading.front = application(running, *reading.activePid);
    return reading;
}

std::optional<RunningApplication> PollingFrontmostAppMonitor::application(RunningApplications* running, qint64 pid) {
    if (running) {
        if (const auto listed = running->runningApplications()) {
            for (const RunningApplication& candidate : *listed)
                if (candidate.pid == pid) return candidate;
        }
    }
    // A process the application list does not know is still the frontmost one.
    RunningApplication unknown;
    unknown.pid = pid;
    unknown.active = true;
    return unknown;
}

std::optional<RunningApplication> PollingFrontmostAppMonitor::frontmost() {
    if (m_thread) return m_front;
    return read(m_windows.get(), m_running.get()).front;
}

void PollingFrontmostAppMonitor::poll() {
    if (!m_thread) {
        take(read(m_windows.get(), m_running.get()));
        m_timer.start(pollInterval, [this] { poll(); });
        return;
    }
    if (m_reading) return;
    m_reading = true;
    QMetaObject::invokeMethod(
        m_reader,
        [this, windows = m_windows, running = m_running] {
            const Reading reading = read(windows.get(), running.get());
            // This monitor outlives the thread, which its destructor waits for.
            QMetaObject::invokeMethod(this, [this, reading] {
                m_reading = false;
                if (!std::exchange(m_read, true)) {
                    m_lastPid = reading.activePid;
                } else {
                    take(reading);
                }
                m_front = reading.front;
                m_timer.start(pollInterval, [this] { poll(); });
            });
        },
        Qt::QueuedConnection);
}

void PollingFrontmostAppMonitor::take(const Reading& reading) {
    if (reading.activePid == m_lastPid) return;
    m_lastPid = reading.activePid;
    if (!reading.activePid) return;
    if (reading.front && reading.front->pid == *reading.activePid) {
        Q_EMIT activated(*reading.front);
    } else if (const auto front = application(m_running.get(), *reading.activePid)) {
        Q_EMIT activated(*front);
    }
}

}  // namespace qm
