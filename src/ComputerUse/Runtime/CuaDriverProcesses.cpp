#include "ComputerUse/Runtime/CuaDriverProcesses.h"
#include "DispatchAuthority/Driver/CuaSessionManifest.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>

#include <sys/stat.h>

#include <cstring>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QUuid>

namespace qm::CuaDriverProcesses {
namespace {

constexpr auto kProcessesDaemonSuffix = "/libexec/quillmere/cua-driver";
constexpr auto kProcessesDaemonCommand = "cua-driver";
constexpr std::size_t kProcessesStatBytes = 4096;

std::optional<QByteArray> readStat(pid_t pid) {
    const QByteArray path = "/proc/" + QByteArray::number(pid) + "/stat";
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    QByteArray bytes(static_cast<qsizetype>(kProcessesStatBytes), Qt::Uninitialized);
    ssize_t got = -1;
    while ((got = ::read(fd, bytes.data(), kProcessesStatBytes)) < 0 && errno == EINTR) {}
    ::close(fd);
    if (got <= 0) return std::nullopt;
    bytes.truncate(got);
    return bytes;
}

// Empties the folder `directory` names (opened by the caller, closed here); entries gone
// meanwhile count as removed. False when something could not be removed.
bool emptyRuntimeFolder(int directory, int depth) {
    DIR* listing = ::fdopendir(directory);
    if (!listing) {
        ::close(directory);
        return false;
    }
    bool emptied = true;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..") continue;
        if (::unlinkat(::dirfd(listing), name.constData(), 0) == 0 || errno == ENOENT) continue;
        if ((errno != EISDIR && errno != EPERM) || depth >= 4) {
            emptied = false;
            continue;
        }
        const int child = ::openat(::dirfd(listing), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            emptied = emptied && errno == ENOENT;
            continue;
        }
        const bool childEmptied = emptyRuntimeFolder(child, depth + 1);
        if (!childEmptied || (::unlinkat(::dirfd(listing), name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT))
            emptied = false;
    }
    ::closedir(listing);
    return emptied;
}

}  // namespace

bool removeRuntimeFolder(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    for (int pass = 0; pass < 3; ++pass) {
        const int directory = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (directory < 0) return errno == ENOENT;
        (void)emptyRuntimeFolder(directory, 0);
        if (::rmdir(path.constData()) == 0 || errno == ENOENT) return true;
        if (errno != ENOTEMPTY && errno != EEXIST) return false;
    }
    return false;
}

std::optional<ComputerUseDriverLaunchPolicy::LiveProcess> liveProcess(pid_t pid) {
    if (pid < 1) return std::nullopt;
    const std::optional<QByteArray> stat = readStat(pid);
    if (!stat) return std::nullopt;
    // "pid (comm) state ppid …": the command name may hold spaces and parentheses itself.
    const qsizetype open = stat->indexOf('(');
    const qsizetype close = stat->lastIndexOf(')');
    if (open < 0 || close < open) return std::nullopt;
    const QList<QByteArray> fields = stat->mid(close + 1).simplified().split(' ');
    if (fields.size() < 2 || fields[0].isEmpty()) return std::nullopt;
    const char state = fields[0].at(0);
    // Ended, waiting to be reaped: nothing left to stop.
    if (state == 'Z' || state == 'X' || state == 'x') return std::nullopt;
    bool parsed = false;
    const int parent = fields[1].toInt(&parsed);
    if (!parsed) return std::nullopt;
    ComputerUseDriverLaunchPolicy::LiveProcess process;
    process.parentProcessIdentifier = parent;
    process.executablePath = executableOf(pid);
    process.commandName = QString::fromUtf8(stat->mid(open + 1, close - open - 1));
    return process;
}

QString executableOf(pid_t pid) {
    const QByteArray link =
        pid == ::getpid() ? QByteArray("/proc/self/exe") : "/proc/" + QByteArray::number(pid) + "/exe";
    char target[4096];
    const ssize_t length = ::readlink(link.constData(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return {};
    QString path = QFile::decodeName(QByteArray(target, length));
    if (path.endsWith(QLatin1String(" (deleted)"))) path.chop(10);
    return path;
}

bool isDaemon(const ComputerUseDriverLaunchPolicy::LiveProcess& process, const QString& configuredDaemonPath) {
    if (!process.commandName.startsWith(QLatin1String(kProcessesDaemonCommand))) return false;
    if (process.executablePath.isEmpty()) return false;
    return process.executablePath.endsWith(QLatin1String(kProcessesDaemonSuffix)) ||
           (!configuredDaemonPath.isEmpty() && process.executablePath == configuredDaemonPath);
}

bool isOrphan(const ComputerUseDriverLaunchPolicy::LiveProcess& process) {
    if (process.parentProcessIdentifier == 1) return true;
    static const QString own = executableOf(::getpid());
    // Without our own path only init's adoption can be told.
    if (own.isEmpty()) return false;
    const auto parent = liveProcess(process.parentProcessIdentifier);
    return !parent || parent->executablePath != own;
}

int openProcessDescriptor(pid_t pid) {
    if (pid < 1) return -1;
    // Through syscall: glibc 2.36's header declares the wrapper without C linkage. A pidfd
    // is close-on-exec from birth.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool sendSignal(int processDescriptor, int signal) {
    return processDescriptor >= 0 && ::syscall(SYS_pidfd_send_signal, processDescriptor, signal, nullptr, 0) == 0;
}

bool hasEnded(int processDescriptor) {
    if (processDescriptor < 0) return true;
    // A pidfd turns readable once its process has ended.
    pollfd ended{processDescriptor, POLLIN, 0};
    int ready = -1;
    while ((ready = ::poll(&ended, 1, 0)) < 0 && errno == EINTR) {}
    return ready > 0;
}

std::expected<QString, ComputerUseDriverError> makeRuntimeFolder(const QString& runtimeRoot) {
    using Kind = ComputerUseDriverError::Kind;
    if (runtimeRoot.isEmpty())
        return std::unexpected(ComputerUseDriverError::make(
            Kind::failedToStart, QStringLiteral("This system has no private runtime folder.")));
    const QString name = QString::fromLatin1(CuaSessionManifest::runtimeFolderPrefix) + QString::number(::getuid()) +
                         u'-' + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString path = QDir(runtimeRoot).filePath(name);
    const QByteArray encoded = QFile::encodeName(path);
    // mkdir, not mkpath: the root must already be there; the mode is set again past the umask.
    if (::mkdir(encoded.constData(), 0700) != 0 || ::chmod(encoded.constData(), 0700) != 0) {
        const int error = errno;
        return std::unexpected(ComputerUseDriverError::make(
            Kind::fileSystem, QStringLiteral("The private runtime folder could not be made: %1")
                                  .arg(QString::fromLocal8Bit(std::strerror(error)))));
    }
    return path;
}

QString hostIdentity(const QString& appId) {
    return appId.isEmpty() ? QStringLiteral("com.quillmere.app.debug") : appId;
}

}  // namespace qm::CuaDriverProcesses
