#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>

#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "ComputerUse/Runtime/ComputerUseDriverLaunchPolicy.h"
#include "ComputerUse/Runtime/CuaDaemonProcess.h"
#include "ComputerUse/Runtime/CuaDaemonReadiness.h"
#include "ComputerUse/Runtime/CuaDaemonResources.h"
#include "ComputerUse/Runtime/CuaDaemonSessions.h"
#include "ComputerUse/Runtime/CuaDriverLifeline.h"
#include "ComputerUse/Runtime/CuaDriverProcesses.h"
#include "DispatchAuthority/ComputerControl/ComputerControlPolicy.h"
#include "DispatchAuthority/Driver/CuaSessionManifest.h"

namespace qm {

namespace {

using Error = ComputerUseDriverError;
using ErrorKind = ComputerUseDriverError::Kind;

constexpr qsizetype kMaximumSocketPathBytes = 103;
constexpr qsizetype kDaemonLogBytes = 32000;
constexpr qsizetype kDaemonLogKeptCharacters = 16000;

std::unexpected<Error> startFailure(ErrorKind kind, QString detail = {}) {
    return std::unexpected(Error::make(kind, std::move(detail)));
}

void removeRuntimeFolder(const QString& path) { (void)CuaDriverProcesses::removeRuntimeFolder(path); }

}  // namespace

QCoro::Task<CuaDaemonSessions::StartOutcome> CuaDaemonSessions::start(StartRequest request,
                                                                      ComputerControlEffectContext context) {
    if (chooseSession(request) == SessionChoice::finished) co_return StartOutcome{};
    auto joining = joinOrLaunch(std::move(request), std::move(context));
    co_return co_await joining;
}

QCoro::Task<CuaDaemonSessions::StartOutcome> CuaDaemonSessions::joinOrLaunch(StartRequest request,
                                                                             ComputerControlEffectContext context) {
    QPointer<CuaDaemonSessions> self(this);
    // A start for another target waits for the one in flight, then goes on; one for the
    // same target shares its outcome.
    while (m_startTask) {
        const SharedTask<StartOutcome> running = *m_startTask;
        const bool sameTarget = m_startTaskTargetAppId == request.targetAppId &&
                                m_startTaskTargetProcessIdentifier == request.targetProcessIdentifier;
        auto waiting = running.wait(context.stop);
        const std::optional<StartOutcome> outcome = co_await waiting;
        if (!self || !outcome) co_return startFailure(ErrorKind::cancelled);
        if (sameTarget) co_return *outcome;
        if (m_startTask && !m_startTask->isDone()) continue;
        break;
    }
    const QUuid id = QUuid::createUuid();
    m_startTaskID = id;
    m_startTaskTargetAppId = request.targetAppId;
    m_startTaskTargetProcessIdentifier = request.targetProcessIdentifier;
    SharedTask<StartOutcome> task([self, request, context](std::stop_token stop) -> QCoro::Task<StartOutcome> {
        if (!self) co_return startFailure(ErrorKind::cancelled);
        auto starting = self->performStart(request, context, stop);
        co_return co_await starting;
    });
    if (!task.isDone()) m_startTask = task;
    auto waiting = task.wait(context.stop);
    const std::optional<StartOutcome> outcome = co_await waiting;
    if (!self) co_return startFailure(ErrorKind::cancelled);
    if (m_startTaskID == id) {
        m_startTask.reset();
        m_startTaskID.reset();
        m_startTaskTargetAppId.reset();
        m_startTaskTargetProcessIdentifier.reset();
    }
    if (!outcome) co_return startFailure(ErrorKind::cancelled);
    co_return *outcome;
}

CuaDaemonSessions::StartOutcome CuaDaemonSessions::failStart(ComputerUseDriverError error) {
    // A plain cancellation is no failure to show: the driver simply did not start.
    if (error.isCancellation()) {
        if (m_state.kind == State::Kind::starting) publishState({State::Kind::stopped, {}});
        return std::unexpected(std::move(error));
    }
    const QString text = error.description();
    publishState({State::Kind::failed, text});
    publishLastError(text);
    return std::unexpected(std::move(error));
}

QCoro::Task<CuaDaemonSessions::StartOutcome> CuaDaemonSessions::performStart(StartRequest request,
                                                                             ComputerControlEffectContext context,
                                                                             std::stop_token stop) {
    if (!request.accessibilityGranted)
        co_return failStart(Error::make(ErrorKind::permissionMissing, QStringLiteral("Accessibility")));
    const quint64 revision = m_stopRevision;
    parkActiveSession();
    publishState({State::Kind::starting, {}});
    publishLastError(std::nullopt);
    m_recentDaemonLog.clear();

    const auto executable = bundledResource(QStringLiteral("cua-driver"), std::nullopt);
    if (!executable) co_return failStart(executable.error());
    const auto policyFile = bundledResource(QStringLiteral("ComputerControlPolicy"), QStringLiteral("yaml"));
    if (!policyFile) co_return failStart(policyFile.error());
    const QFileInfo binary(*executable);
    if (!binary.isFile() || !binary.isExecutable())
        co_return failStart(Error::make(ErrorKind::resourceMissing, QStringLiteral("Computer Control component")));
    // No cursor theme ships on this system: the daemon keeps its own pointer and gets
    // no "--cursor-theme".
    if (!context.checkCancellation() || stop.stop_requested() || revision != m_stopRevision)
        co_return failStart(Error::make(ErrorKind::cancelled));

    QPointer<CuaDaemonSessions> self(this);
    auto launching = launchDaemon(request, *executable, *policyFile, stop);
    StartOutcome outcome = co_await launching;
    if (!self) co_return startFailure(ErrorKind::cancelled);
    if (!outcome) co_return failStart(outcome.error());
    co_return outcome;
}

QCoro::Task<CuaDaemonSessions::StartOutcome> CuaDaemonSessions::launchDaemon(StartRequest request, QString executable,
                                                                             QString policyFile, std::stop_token stop) {
    const auto directory = makeRuntimeDirectory();
    if (!directory) co_return std::unexpected(directory.error());
    const QString socket = *directory + QStringLiteral("/driver.sock");
    const QString pidFile = *directory + QStringLiteral("/driver.pid");
    const QString sessionFile = *directory + QStringLiteral("/session.yaml");

    const auto manifest = ComputerControlPolicy::boundedManifest(request.targetAppId.value_or(QString()), *directory,
                                                                 m_services.runtimeRoot);
    if (!manifest) {
        removeRuntimeFolder(*directory);
        co_return startFailure(ErrorKind::callFailed,
                               QStringLiteral("That app does not expose a stable identity for Computer Control."));
    }
    QSaveFile file(sessionFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(manifest->toUtf8()) < 0 || !file.commit() ||
        ::chmod(QFile::encodeName(sessionFile).constData(), 0600) != 0)
        co_return startFailure(
            ErrorKind::fileSystem,
            QStringLiteral("The session policy file could not be written: %1").arg(file.errorString()));
    if (socket.toUtf8().size() > kMaximumSocketPathBytes) {
        removeRuntimeFolder(*directory);
        co_return startFailure(ErrorKind::failedToStart,
                               QStringLiteral("The private socket path is too long for this system."));
    }

    const QString host = hostIdentity();
    const QStringList arguments = ComputerUseDriverLaunchPolicy::serveArguments(socket, pidFile, host, sessionFile);
    const auto environment =
        ComputerUseDriverLaunchPolicy::sanitizedEnvironment(CuaDaemonResources::processEnvironment(), host, policyFile);

    auto process = std::make_shared<CuaDaemonProcess>(clock());
    attachDaemonHandlers(process);
    if (const auto launched = process->start(executable, arguments, *directory, environment); !launched) {
        removeRuntimeFolder(*directory);
        co_return startFailure(ErrorKind::failedToStart, launched.error());
    }
    (void)m_lifeline->registerProcess(process->pid());  // the watchdog is a second line; the stop is the first
    m_daemon = process;
    m_runtimeDirectory = *directory;
    m_socketPath = socket;
    m_activeTargetAppId = request.targetAppId;
    m_activeTargetProcessIdentifier = request.targetProcessIdentifier;

    QPointer<CuaDaemonSessions> self(this);
    auto waiting = waitUntilReady(socket, process, stop);
    StartOutcome ready = co_await waiting;
    if (!self) co_return startFailure(ErrorKind::cancelled);
    if (!ready) co_return ready;
    if (m_daemon != process) co_return startFailure(ErrorKind::cancelled);
    const Nanoseconds now = clock().uptime();
    m_sessionClock.insert(socket, {now, now});
    publishState({State::Kind::ready, {}});
    armIdleSweep();
    co_return StartOutcome{};
}

QCoro::Task<CuaDaemonSessions::StartOutcome> CuaDaemonSessions::waitUntilReady(
    QString socket, std::shared_ptr<CuaDaemonProcess> process, std::stop_token stop) {
    QPointer<CuaDaemonSessions> self(this);
    CuaDaemonReadiness readiness;
    // The start itself asks, once the wait is over, whether its daemon is still the active one.
    readiness.firstQuestion = CuaDaemonReadiness::FirstQuestion::hasItExited;
    readiness.goodProbe = CuaDaemonReadiness::GoodProbe::isReady;
    readiness.ownerAlive = [self] { return bool(self); };
    readiness.stillOurs = [self] { return bool(self); };
    readiness.stopOurs = [self, process] {
        if (self && self->m_daemon == process) self->stopActiveSession();
    };
    readiness.exitDetail = [self] { return self ? self->m_recentDaemonLog.trimmed() : QString(); };
    // The daemon's own words, when it said anything, tell more than the timeout.
    readiness.lateDetail = [self] {
        if (self && !self->m_recentDaemonLog.isEmpty()) return self->m_recentDaemonLog;
        return QStringLiteral("The private socket was not ready in time.");
    };
    auto waiting = CuaDaemonReadiness::wait(std::move(readiness), &clock(), process, socket, std::move(stop));
    co_return co_await waiting;
}

std::expected<QString, ComputerUseDriverError> CuaDaemonSessions::bundledResource(
    const QString& name, const std::optional<QString>& extension) const {
    if (auto found = CuaDaemonResources::resource(m_services.applicationDirectory, name, extension)) return *found;
    return startFailure(ErrorKind::resourceMissing, extension ? name + u'.' + *extension : name);
}

std::expected<QString, ComputerUseDriverError> CuaDaemonSessions::makeRuntimeDirectory() const {
    return CuaDriverProcesses::makeRuntimeFolder(m_services.runtimeRoot);
}

QString CuaDaemonSessions::hostIdentity() const { return CuaDriverProcesses::hostIdentity(m_services.ownAppId); }

void CuaDaemonSessions::attachDaemonHandlers(const std::shared_ptr<CuaDaemonProcess>& process) {
    QPointer<CuaDaemonSessions> self(this);
    process->setOutputHandler([self](const QString& text) {
        if (self) self->appendDaemonLog(text);
    });
    std::weak_ptr<CuaDaemonProcess> weak = process;
    process->setExitHandler([self, weak](int status) {
        const auto exited = weak.lock();
        if (self && exited) self->daemonDidExit(exited, status);
    });
}

void CuaDaemonSessions::appendDaemonLog(const QString& text) {
    m_recentDaemonLog += text;
    if (m_recentDaemonLog.toUtf8().size() > kDaemonLogBytes)
        m_recentDaemonLog = m_recentDaemonLog.right(kDaemonLogKeptCharacters);
}

void CuaDaemonSessions::daemonDidExit(const std::shared_ptr<CuaDaemonProcess>& process, int status) {
    m_lifeline->unregisterProcess(process->pid());
    for (auto entry = m_warmSessions.begin(); entry != m_warmSessions.end(); ++entry) {
        if (entry->second.process != process) continue;
        const WarmSession session = entry->second;
        m_warmSessions.erase(entry);
        dispose(session);
        return;
    }
    if (process != m_daemon) return;
    m_daemon->clearHandlers();
    m_daemon.reset();
    m_socketPath.reset();
    if (m_runtimeDirectory) removeRuntimeFolder(*std::exchange(m_runtimeDirectory, std::nullopt));
    m_activeTargetAppId.reset();
    m_activeTargetProcessIdentifier.reset();
    if (m_hooks.daemonExited) m_hooks.daemonExited();
    publishState({State::Kind::failed, QStringLiteral("Computer Control stopped unexpectedly (%1).").arg(status)});
    publishLastError(
        QStringLiteral("Computer Control stopped unexpectedly. Try again; if it repeats, restart Quillmere."));
}

}  // namespace qm
