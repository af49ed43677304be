#include "ControlDaemon/ToolTargets.h"

#include <unistd.h>

#include <chrono>

#include <QFile>
#include <QFileInfo>

#include "ControlDaemon/ToolResults.h"
#include "DispatchAuthority/ComputerControl/ComputerControlPolicy.h"
#include "Platform/ApplicationCatalog.h"

namespace qm::ControlDaemon::ToolTargets {
namespace {

// The process's program as the kernel knows it: the name of its executable, else its
// command name (at most 15 bytes), for processes the running list does not name.
QString programOf(qint64 pid) {
    const QString executable = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    if (!executable.isEmpty()) return QFileInfo(executable).fileName();
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(comm.readAll()).trimmed();
}

// How long a listing answers for the calls after it. A process or app it lacks makes it
// read again at once, so a new one is never missed.
constexpr std::chrono::milliseconds kRunningKept{1500};
constexpr std::chrono::milliseconds kInstalledKept{10000};
// A listing this young is read again for nothing it lacks.
constexpr std::chrono::milliseconds kListingStands{100};

const QList<RunningApplication>& runningNow(ToolContext& context, bool refresh) {
    if (refresh || context.running.fresh.hasExpired()) {
        context.running.entries.clear();
        if (context.desktop.running) {
            if (auto listed = context.desktop.running->runningApplications())
                context.running.entries = std::move(*listed);
        }
        context.running.fresh.setRemainingTime(kRunningKept);
    }
    return context.running.entries;
}

const QList<InstalledApplication>& installedNow(ToolContext& context, bool refresh) {
    if (refresh || context.installed.fresh.hasExpired()) {
        context.installed.entries.clear();
        if (context.desktop.applications) {
            if (auto listed = context.desktop.applications->installedApplications())
                context.installed.entries = std::move(*listed);
        }
        context.installed.fresh.setRemainingTime(kInstalledKept);
    }
    return context.installed.entries;
}

std::optional<InstalledApplication> findInstalled(const QList<InstalledApplication>& all, const QString& id) {
    for (const InstalledApplication& entry : all)
        if (entry.id.compare(id, Qt::CaseInsensitive) == 0) return entry;
    for (const InstalledApplication& entry : all)
        if (entry.name.compare(id, Qt::CaseInsensitive) == 0) return entry;
    return std::nullopt;
}

// The installed application with that id, or failing that that name.
std::optional<InstalledApplication> installed(ToolContext& context, const QString& application) {
    QString id = application.trimmed();
    if (id.endsWith(QLatin1String(".desktop"))) id.chop(8);
    if (auto found = findInstalled(installedNow(context, false), id)) return found;
    if (context.installed.fresh.remainingTime() < kInstalledKept.count() - kListingStands.count())
        return findInstalled(installedNow(context, true), id);
    return std::nullopt;
}

bool isProtectedEntry(const QString& id, const QStringList& categories, const QString& executable) {
    return ComputerControlPolicy::isOwnApplication(id) ||
           ComputerControlPolicy::isProtectedApplication(id, categories) ||
           ComputerControlPolicy::isProtectedExecutable(executable);
}

}  // namespace

std::optional<RunningApplication> applicationOf(ToolContext& context, qint64 pid) {
    if (pid <= 0) return std::nullopt;
    const auto find = [pid](const QList<RunningApplication>& running) -> std::optional<RunningApplication> {
        for (const RunningApplication& application : running)
            if (application.pid == pid) return application;
        return std::nullopt;
    };
    if (auto found = find(runningNow(context, false))) return found;
    // A listing of the last moment stands: a window list of many unlisted processes reads it once.
    if (context.running.fresh.remainingTime() >= kRunningKept.count() - kListingStands.count()) return std::nullopt;
    return find(runningNow(context, true));
}

std::optional<DesktopWindow> windowWithId(ToolContext& context, quint64 window) {
    if (!context.desktop.windows) return std::nullopt;
    const auto windows = context.desktop.windows->windows();
    if (!windows) return std::nullopt;
    for (const DesktopWindow& listed : *windows)
        if (listed.id == window) return listed;
    return std::nullopt;
}

std::optional<qint64> processOf(ToolContext& context, const QJsonObject& args) {
    if (const auto pid = ToolResults::integer(args, "pid")) return *pid;
    if (const auto window = ToolResults::integer(args, "window_id"); window && *window > 0) {
        if (const auto listed = windowWithId(context, quint64(*window))) return listed->ownerPid;
    }
    const auto token = context.tokens.find(args.value("element_token").toString());
    if (token != context.tokens.end()) return token->second.pid;
    return std::nullopt;
}

QList<qint64> processesNamed(ToolContext& context, const QJsonObject& args) {
    QList<qint64> pids;
    if (const auto pid = ToolResults::integer(args, "pid")) pids.append(*pid);
    if (const auto window = ToolResults::integer(args, "window_id"); window && *window > 0) {
        if (const auto listed = windowWithId(context, quint64(*window))) pids.append(listed->ownerPid);
    }
    const auto token = context.tokens.find(args.value("element_token").toString());
    if (token != context.tokens.end()) pids.append(token->second.pid);
    return pids;
}

bool isProtectedProcess(ToolContext& context, qint64 pid) {
    if (pid == qint64(::getpid())) return true;
    if (const auto application = applicationOf(context, pid)) {
        QStringList categories;
        if (!application->id.isEmpty()) {
            if (const auto entry = installed(context, application->id)) categories = entry->categories;
        }
        return isProtectedEntry(application->id, categories, application->executable);
    }
    // A process the list does not name (a prompt or locker without a desktop entry) by its program.
    return ComputerControlPolicy::isProtectedExecutable(programOf(pid));
}

bool isProtectedApplicationNamed(ToolContext& context, const QString& application) {
    if (isProtectedEntry(application, {}, {})) return true;
    const auto entry = installed(context, application);
    return entry && isProtectedEntry(entry->id, entry->categories, entry->executable);
}

QJsonObject protectedRefusal() {
    return ToolResults::refused(
        "protected_application",
        QStringLiteral("That app is protected: its windows can hold passwords or run commands, so they are never read "
                       "or controlled."));
}

}  // namespace qm::ControlDaemon::ToolTargets
