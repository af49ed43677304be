#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include <QMap>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "Core/Execution/EffectCancellationToken.h"

// The one way the application runs an external program: started directly (no shell
// unless one is named), leading a process group of its own, its output captured up
// to a cap, stopped on its time limit or its token, and whatever it leaves running
// in its group killed as soon as it ends. It gets no descriptor of the application's
// beyond its three standard ones, and its standard input is /dev/null. It never
// waits without bound and never fails: every outcome is a Result.
namespace qm::BoundedProcessRunner {

// Judge a run by launchError, then timedOut and cancelled, then terminationStatus
// (absent counts as failure). A caller that vouches for a clean run also requires
// descendantInspectionComplete and neither of the other two descendant/reader flags.
struct Result {
    // The first bytes up to the cap, as UTF-8 with invalid sequences replaced by U+FFFD.
    QString standardOutput;
    QString standardError;
    // The exit code, or 128 plus the signal that ended the program.
    std::optional<std::int32_t> terminationStatus;
    bool timedOut = false;
    bool cancelled = false;
    bool processStarted = false;
    bool survivingDescendantsWereTerminated = false;
    bool descendantInspectionComplete = true;
    bool outputReadersWereForceClosed = false;
    std::optional<QString> launchError;

    friend bool operator==(const Result&, const Result&) = default;
};

using Environment = QMap<QString, QString>;

struct Options {
    // From the SIGTERM of a time limit or a cancellation to the SIGKILL of the group.
    std::chrono::milliseconds killDelay = std::chrono::seconds(2);
};

// `executable` is a path (no search of PATH) and also the argument vector's first
// element. `timeout` is in seconds from the spawn; 0 or less fires at once.
// `maximumRetainedBytes` applies to each stream; 0 or less keeps none. With no
// `baseEnvironment` the program gets the application's own environment; the
// overrides replace same-named variables. A working directory that is missing, not a
// directory or cannot be entered is reported as such, and nothing is started. Only
// the token stops the run: dropping the awaiting task does not reach the program.
// Await on the main thread.
QCoro::Task<Result> run(QString executable, QStringList arguments, double timeout, qint64 maximumRetainedBytes,
                        std::optional<QString> currentDirectory, Environment environmentOverrides,
                        std::optional<Environment> baseEnvironment, EffectCancellationTokenPtr cancellationToken,
                        Options options = {});

// The same run, blocking the calling thread until it has answered; for callers that
// are already off the main thread.
Result runBlocking(const QString& executable, const QStringList& arguments, double timeout, qint64 maximumRetainedBytes,
                   const std::optional<QString>& currentDirectory, const Environment& environmentOverrides,
                   const std::optional<Environment>& baseEnvironment,
                   const EffectCancellationTokenPtr& cancellationToken, const Options& options = {});

}  // namespace qm::BoundedProcessRunner
