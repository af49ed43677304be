// The start-up sweep of daemons and runtime folders an earlier run left behind, and the
// pid-file reader it uses.
#include "ComputerUse/Runtime/CuaDriverLifeline.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QDir>
#include <QFile>

#include "ComputerUse/Runtime/CuaDriverProcesses.h"
#include "DispatchAuthority/Driver/CuaSessionManifest.h"
#include "Foundation/Runtime/Logging.h"

namespace qm {
namespace {

QM_LOGGING_CATEGORY(lcCuaDriverSweep, "computer-control")

using SweepClock = std::chrono::steady_clock;

constexpr qint64 kSweepPidFileBytes = 32;
constexpr qint64 kSweepUnclaimedFolderSeconds = 120;
constexpr auto kSweepEscalationPoll = std::chrono::milliseconds(50);

// A daemon sent SIGTERM, held by its process descriptor so that no later signal can reach
// another process given its pid.
struct SweptDaemon {
    pid_t pid = -1;
    int processDescriptor = -1;
};

QStringList sweepListedNames(const QString& root) {
    QStringList names;
    DIR* folder = ::opendir(QFile::encodeName(root).constData());
    if (folder == nullptr) return names;
    while (const dirent* entry = ::readdir(folder)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") names.append(QFile::decodeName(name));
    }
    ::closedir(folder);
    return names;
}

std::optional<pid_t> sweepParsedPid(const QByteArray& bytes) {
    const QString text = QString::fromUtf8(bytes).trimmed();
    if (text.isEmpty()) return std::nullopt;
    qsizetype digits = 0;
    if (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'))) digits = 1;
    if (digits == text.size()) return std::nullopt;
    for (qsizetype i = digits; i < text.size(); ++i)
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9')) return std::nullopt;
    bool parsed = false;
    const int value = text.toInt(&parsed, 10);
    if (!parsed) return std::nullopt;
    return pid_t(value);
}

// SIGKILL for the daemons that outlived `grace` after their SIGTERM and are still orphaned
// daemons; the number of signals delivered.
int sweepEscalateOrphans(std::vector<SweptDaemon> daemons, std::chrono::milliseconds grace,
                         const QString& configuredDaemonPath) {
    int killed = 0;
    const auto deadline = SweepClock::now() + grace;
    while (!daemons.empty() && SweepClock::now() < deadline) {
        std::this_thread::sleep_for(kSweepEscalationPoll);
        std::erase_if(daemons, [](const SweptDaemon& daemon) {
            if (CuaDriverProcesses::liveProcess(daemon.pid)) return false;
            ::close(daemon.processDescriptor);
            return true;
        });
    }
    for (const SweptDaemon& daemon : daemons) {
        const auto process = CuaDriverProcesses::liveProcess(daemon.pid);
        if (process && CuaDriverProcesses::isDaemon(*process, configuredDaemonPath) &&
            CuaDriverProcesses::isOrphan(*process) && CuaDriverProcesses::sendSignal(daemon.processDescriptor, SIGKILL))
            ++killed;
        ::close(daemon.processDescriptor);
    }
    return killed;
}

enum class SweepDecision { leave, remove };

// What becomes of one matching runtime folder; a live orphaned daemon in it is sent SIGTERM
// and added to `terminated`.
SweepDecision sweepDecide(const QString& folder, qint64 ageSeconds, const QString& configuredDaemonPath,
                          std::vector<SweptDaemon>& terminated) {
    const std::optional<pid_t> recorded = CuaDriverLifeline::readRecordedPID(folder + QStringLiteral("/driver.pid"));
    if (!recorded || *recorded < 2)
        return ageSeconds < kSweepUnclaimedFolderSeconds ? SweepDecision::leave : SweepDecision::remove;
    // Opened before the process is looked at: the signal goes to the process that was judged.
    const int processDescriptor = CuaDriverProcesses::openProcessDescriptor(*recorded);
    const auto process = CuaDriverProcesses::liveProcess(*recorded);
    if (processDescriptor < 0 || !process || !CuaDriverProcesses::isDaemon(*process, configuredDaemonPath)) {
        if (processDescriptor >= 0) ::close(processDescriptor);
        return SweepDecision::remove;
    }
    if (!CuaDriverProcesses::isOrphan(*process)) {
        ::close(processDescriptor);
        return SweepDecision::leave;
    }
    if (CuaDriverProcesses::sendSignal(processDescriptor, SIGTERM))
        terminated.push_back({*recorded, processDescriptor});
    else
        ::close(processDescriptor);
    return SweepDecision::remove;
}

}  // namespace

CuaDriverLifeline::SweepResult CuaDriverLifeline::sweepStaleRuntimes(const QString& root, uid_t uid,
                                                                     const QDateTime& now,
                                                                     std::chrono::milliseconds grace,
                                                                     const QString& configuredDaemonPath) {
    SweepResult result;
    const QString prefix =
        QLatin1String(CuaSessionManifest::runtimeFolderPrefix) + QString::number(uid) + QLatin1Char('-');
    std::vector<SweptDaemon> terminated;
    for (const QString& name : sweepListedNames(root)) {
        if (!name.startsWith(prefix)) continue;
        const QString folder = root + QLatin1Char('/') + name;
        struct stat status {};
        if (::lstat(QFile::encodeName(folder).constData(), &status) != 0 || !S_ISDIR(status.st_mode) ||
            status.st_uid != uid || (status.st_mode & 07777) != 0700)
            continue;
        // Wall time: the folder's date is a wall-clock date.
        const qint64 ageSeconds = now.toSecsSinceEpoch() - qint64(status.st_mtim.tv_sec);
        if (sweepDecide(folder, ageSeconds, configuredDaemonPath, terminated) == SweepDecision::leave) continue;
        if (CuaDriverProcesses::removeRuntimeFolder(folder)) ++result.foldersRemoved;
    }
    result.processesTerminated = int(terminated.size());
    const int killed = sweepEscalateOrphans(std::move(terminated), grace, configuredDaemonPath);
    if (result.processesTerminated + result.foldersRemoved >= 1)
        qCInfo(lcCuaDriverSweep,
               "Computer Control stopped %d orphaned drivers (%d needed SIGKILL) and removed %d runtime directories",
               result.processesTerminated, killed, result.foldersRemoved);
    return result;
}

std::optional<pid_t> CuaDriverLifeline::readRecordedPID(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    QByteArray bytes;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= kSweepPidFileBytes) {
        bytes.resize(kSweepPidFileBytes);
        ssize_t got = -1;
        while ((got = ::read(fd, bytes.data(), std::size_t(kSweepPidFileBytes))) < 0 && errno == EINTR) {}
        bytes.truncate(got > 0 ? got : 0);
    }
    ::close(fd);
    if (bytes.isEmpty()) return std::nullopt;
    return sweepParsedPid(bytes);
}

}  // namespace qm
