#include "Platform/Linux/ProcRunningApplications.h"

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QSet>

#include "Platform/ApplicationCatalog.h"
#include "Platform/Linux/X11WindowServer.h"

namespace qm {
namespace {

bool isNumber(const QString& text) {
    if (text.isEmpty()) return false;
    for (const QChar c : text)
        if (c < u'0' || c > u'9') return false;
    return true;
}

// A small /proc file, never through a link, at most `cap` bytes.
QByteArray readSmall(const QString& path, qsizetype cap) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {};
    QByteArray bytes(cap, Qt::Uninitialized);
    const ssize_t got = ::read(fd, bytes.data(), size_t(cap));
    ::close(fd);
    bytes.truncate(got > 0 ? qsizetype(got) : 0);
    return bytes;
}

// A /proc file read whole, never through a link, at most `cap` bytes: such files hand out
// a page per read.
QByteArray readCapped(const QString& path, qsizetype cap) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {};
    QByteArray bytes;
    char chunk[4096];
    while (bytes.size() < cap) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0) break;
        bytes.append(chunk, qsizetype(got));
    }
    ::close(fd);
    return bytes.left(cap);
}

// ":1", ":1.0" and "unix:1" name one display; the screen number is no part of it.
QString displayNumber(const QString& display) {
    const qsizetype colon = display.lastIndexOf(u':');
    if (colon < 0) return {};
    const QString rest = display.mid(colon + 1);
    return rest.section(u'.', 0, 0);
}

// The Wayland compositor's socket that WAYLAND_DISPLAY and XDG_RUNTIME_DIR name; empty
// without a runtime folder for a relative name.
QString compositorSocket(const QString& display, const QString& runtime) {
    const QString name = display.isEmpty() ? QStringLiteral("wayland-0") : display;
    if (name.startsWith(u'/')) return name;
    return runtime.isEmpty() ? QString() : runtime + u'/' + name;
}

// The desktop session the process's environment names: its X display's number, or on
// Wayland its compositor's socket; empty when it names none.
QString processSession(const QString& directory, bool wayland) {
    constexpr qsizetype kEnvironmentCap = 256 * 1024;
    const QByteArray environment = readCapped(directory + QStringLiteral("/environ"), kEnvironmentCap);
    QString display;
    QString runtime;
    bool named = false;
    for (const QByteArray& entry : environment.split('\0')) {
        if (!wayland && entry.startsWith("DISPLAY=")) return displayNumber(QString::fromUtf8(entry.mid(8)));
        if (entry.startsWith("WAYLAND_DISPLAY=")) {
            display = QString::fromUtf8(entry.mid(16));
            named = true;
        }
        if (entry.startsWith("XDG_RUNTIME_DIR=")) runtime = QString::fromUtf8(entry.mid(16));
    }
    return wayland && named ? compositorSocket(display, runtime) : QString();
}

// The program a process runs: the target of its exe link (read, not followed).
QString processProgram(const QString& directory) {
    char target[4096];
    const ssize_t length =
        ::readlink(QFile::encodeName(directory + QStringLiteral("/exe")).constData(), target, sizeof target - 1);
    if (length <= 0) return {};
    QString path = QFile::decodeName(QByteArray(target, qsizetype(length)));
    path.remove(QStringLiteral(" (deleted)"));
    return path;
}

}  // namespace

ProcRunningApplications::ProcRunningApplications(std::shared_ptr<ApplicationCatalog> catalog,
                                                 std::shared_ptr<WindowServer> windows, QString processRoot)
    : m_catalog(std::move(catalog)), m_windows(std::move(windows)), m_processRoot(std::move(processRoot)) {}

std::expected<QList<RunningApplication>, DesktopError> ProcRunningApplications::runningApplications() {
    auto installed = m_catalog->installedApplications();
    if (!installed) return std::unexpected(installed.error());
    // An application's settings dialog runs its program too (mousepad --preferences): the
    // program's process is the application's own unless only its dialog is installed.
    const auto settingsDialog = [](const InstalledApplication& application) {
        return application.categories.contains(QStringLiteral("Settings"));
    };
    QHash<QString, InstalledApplication> byProgram;
    for (const InstalledApplication& application : std::as_const(*installed)) {
        const QString name = QFileInfo(application.executable).fileName();
        if (name.isEmpty()) continue;
        const auto found = byProgram.find(name);
        if (found == byProgram.end())
            byProgram.insert(name, application);
        else if (settingsDialog(*found) && !settingsDialog(application))
            *found = application;
    }
    qint64 activePid = 0;
    if (m_windows) {
        if (const auto active = m_windows->activeWindow(); active && *active) activePid = (*active)->ownerPid;
    }
    // This desktop session's processes only: those with a window on this display, or started
    // for it. The same user's applications on another display are that session's.
    // On Wayland the session is this process's compositor, and the window list is the
    // session's own accessibility bus's.
    const auto* x11 = dynamic_cast<const X11WindowServer*>(m_windows.get());
    const bool wayland = m_windows && !x11;
    const QString ownDisplay = x11 ? displayNumber(x11->display())
                                   : (wayland ? compositorSocket(qEnvironmentVariable("WAYLAND_DISPLAY"),
                                                                 qEnvironmentVariable("XDG_RUNTIME_DIR"))
                                              : QString());
    QSet<qint64> windowOwners;
    if (!ownDisplay.isEmpty()) {
        if (const auto windows = m_windows->windows())
            for (const DesktopWindow& window : *windows)
                if (window.ownerPid > 0) windowOwners.insert(window.ownerPid);
    }
    QList<RunningApplication> result;
    const uid_t me = ::getuid();
    const QStringList entries = QDir(m_processRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        if (!isNumber(entry)) continue;
        const QString directory = m_processRoot + u'/' + entry;
        struct stat info {};
        if (::lstat(QFile::encodeName(directory).constData(), &info) != 0 || info.st_uid != me) continue;
        const QString program = processProgram(directory);
        auto match = byProgram.constFind(QFileInfo(program).fileName());
        // A script's exe is its interpreter; its command name is the script's.
        if (match == byProgram.cend())
            match =
                byProgram.constFind(QString::fromUtf8(readSmall(directory + QStringLiteral("/comm"), 64)).trimmed());
        if (match == byProgram.cend()) continue;
        const qint64 pid = entry.toLongLong();
        if (!ownDisplay.isEmpty() && !windowOwners.contains(pid) && processSession(directory, wayland) != ownDisplay)
            continue;
        RunningApplication application;
        application.pid = pid;
        application.id = match->id;
        application.name = match->name;
        application.executable = program.isEmpty() ? match->executable : program;
        application.active = application.pid == activePid;
        result.append(std::move(application));
    }
    return result;
}

std::expected<std::optional<RunningApplication>, DesktopError> ProcRunningApplications::frontmostApplication() {
    auto running = runningApplications();
    if (!running) return std::unexpected(running.error());
    for (const RunningApplication& application : std::as_const(*running))
        if (application.active) return application;
    return std::optional<RunningApplication>();
}

std::expected<void, DesktopError> ProcRunningApplications::activate(qint64 pid) {
    if (!m_windows) return std::unexpected(DesktopError::notSupported);
    auto windows = m_windows->windows();
    if (!windows) return std::unexpected(windows.error());
    for (const DesktopWindow& window : std::as_const(*windows))
        if (window.ownerPid == pid && window.onScreen) return m_windows->requestActivation(window.id);
    return std::unexpected(DesktopError::noSuchWindow);
}

std::expected<void, DesktopError> ProcRunningApplications::quit(qint64 pid) {
    if (pid <= 1 || pid == ::getpid()) return std::unexpected(DesktopError::noSuchApplication);
    auto running = runningApplications();
    if (!running) return std::unexpected(running.error());
    const bool known = std::any_of(running->cbegin(), running->cend(),
                                   [pid](const RunningApplication& application) { return application.pid == pid; });
    if (!known) return std::unexpected(DesktopError::noSuchApplication);
    if (::kill(pid_t(pid), SIGTERM) != 0) return std::unexpected(DesktopError::noSuchApplication);
    return {};
}

std::expected<void, DesktopError> ProcRunningApplications::forceQuit(qint64 pid) {
    if (pid <= 1 || pid == ::getpid()) return std::unexpected(DesktopError::noSuchApplication);
    // The descriptor names this process for good; the check below is then about it.
    const int pidfd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (pidfd < 0) return std::unexpected(DesktopError::noSuchApplication);
    const auto close = qScopeGuard([pidfd] { ::close(pidfd); });
    auto running = runningApplications();
    if (!running) return std::unexpected(running.error());
    const bool known = std::any_of(running->cbegin(), running->cend(),
                                   [pid](const RunningApplication& application) { return application.pid == pid; });
    if (!known) return std::unexpected(DesktopError::noSuchApplication);
    if (::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) != 0)
        return std::unexpected(DesktopError::noSuchApplication);
    return {};
}

bool ProcRunningApplications::isAlive(qint64 pid) {
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0) return false;
    const QByteArray stat = readSmall(m_processRoot + u'/' + QString::number(pid) + QStringLiteral("/stat"), 512);
    // The state follows the command name's closing parenthesis.
    const qsizetype close = stat.lastIndexOf(')');
    return close < 0 || close + 2 >= stat.size() || stat.at(close + 2) != 'Z';
}

}  // namespace qm
