#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <QStringList>

namespace qm::ControlDaemon {

// Ends the daemon on SIGTERM or SIGINT: the main event loop is asked to quit, and when it
// has not returned within the grace (a tool call may hold the main thread), the files
// are removed and the process exits anyway, so a stop never takes longer than 2 seconds.
// One per process, made on the main thread before the event loop runs.
class DaemonTermination {
public:
    // `files` are removed at a forced exit; a clean quit removes them itself.
    explicit DaemonTermination(const QStringList& files);
    ~DaemonTermination();
    DaemonTermination(const DaemonTermination&) = delete;
    DaemonTermination& operator=(const DaemonTermination&) = delete;

private:
    void watch();

    std::vector<std::string> m_files;
    std::mutex m_mutex;
    std::condition_variable m_finished;
    bool m_done = false;
    std::thread m_watcher;
};

}  // namespace qm::ControlDaemon
