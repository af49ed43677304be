#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include "Foundation/Runtime/Clock.h"

namespace qm {

// A long-lived child fed through its standard input and read as its output arrives,
// without time limit or output cap (an agent of a chat card). Spawned like every
// other child (ProcessSpawn), reaped by its pid only, ended through a process
// descriptor so that no signal can reach a recycled pid. One reader thread per child
// watches both output pipes and the exit; one writer thread performs every write
// and the closing of input, in submission order. Every callback runs on the thread
// that created the object (the main thread), in the order the events happened: the
// output already readable when the child ended is handed on before its exit, and
// the exit never waits for the end of the pipes (a grandchild may hold them).
//
// The reader runs at most `readAheadBytes` ahead of the owning thread: a child that
// writes faster than its output is handled waits in its own write, instead of its output
// piling up in the owner's event queue and being handled in one long turn.
class StreamingProcess {
public:
    using Environment = QMap<QString, QString>;
    using WriteResult = std::expected<void, QString>;

    // The output read and handed to the owning thread but not yet taken by a callback;
    // the reader stops reading above it, so it is passed by one read of each stream at most.
    static constexpr qsizetype readAheadBytes = qsizetype(256) << 10;
    // The most one read takes from one pipe.
    static constexpr qsizetype readChunkBytes = qsizetype(64) << 10;
    // What each queued write holds beside its bytes, counted in unwrittenInputBytes.
    static constexpr qsizetype queuedWriteCost = 128;

    explicit StreamingProcess(Clock& clock);
    StreamingProcess(const StreamingProcess&) = delete;
    StreamingProcess& operator=(const StreamingProcess&) = delete;
    // A child still running is killed and reaped; no callback runs afterwards.
    ~StreamingProcess();

    // A chunk of standard output or error as it was read; an empty chunk is the end
    // of that stream, reported once.
    std::function<void(const QByteArray&)> onStandardOutput;
    std::function<void(const QByteArray&)> onStandardError;
    // The exit code, or 128 plus the signal that ended the child; called once.
    std::function<void(std::optional<std::int32_t>)> onExit;

    // Starts `executable` (a path, also the first argument) in `directory` with the
    // exact `environment`. The system's text on failure. Once only.
    std::expected<void, QString> start(const QString& executable, const QStringList& arguments,
                                       const QString& directory, const Environment& environment);

    // Started, its end not yet reported, and not seen to have ended.
    bool isRunning() const;
    // The child's pid once started; -1 before. For registering it with a watchdog only:
    // signals go through terminate(), which cannot reach a recycled pid.
    pid_t pid() const { return m_pid; }

    // Queues `bytes` for the child's input; `completion`, if given, gets the write's
    // outcome on the owning thread. Nothing is queued once input was closed.
    void write(QByteArray bytes, std::function<void(WriteResult)> completion = {});
    // Closes the child's input after every write queued before.
    void closeInput();
    // What the writes queued by `write` hold until the child's input has taken them: the
    // bytes not taken yet, those of the write under way included, and `queuedWriteCost` for
    // each write not finished, so that many small writes count for what they hold. A failed
    // write no longer counts.
    qsizetype unwrittenInputBytes() const;
    // SIGTERM now and SIGKILL `killDelay` later on the clock if the child is still
    // there. Neither waits nor reports: the exit comes through onExit.
    void terminate(Nanoseconds killDelay);

private:
    struct Shared;
    void readLoop();
    void writeLoop();
    void post(std::function<void()> step);
    void signal(int number) const;
    void enqueue(std::optional<QByteArray> bytes, std::function<void(WriteResult)> completion);

    std::shared_ptr<Shared> m_shared;
    ScopedTimer m_killTimer;
    pid_t m_pid = -1;
    int m_pidfd = -1;
    int m_output = -1;
    int m_error = -1;
    int m_wake = -1;  // an eventfd that ends the reader early
    int m_room = -1;  // an eventfd that wakes the reader when its output was taken
    bool m_started = false;
    bool m_exitReported = false;
    bool m_inputClosed = false;
    std::thread m_reader;
    std::thread m_writer;
};

}  // namespace qm
