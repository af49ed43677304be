#include "ComputerUse/Driver/BackgroundComputerUseDrivers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSaveFile>

#include "ComputerUse/Runtime/ComputerUseDriverLaunchPolicy.h"
#include "ComputerUse/Runtime/CuaDaemonProcess.h"
#include "ComputerUse/Runtime/CuaDaemonReadiness.h"
#include "ComputerUse/Runtime/CuaDaemonResources.h"
#include "ComputerUse/Runtime/CuaDriverProcesses.h"
#include "DispatchAuthority/Driver/BackgroundComputerUsePolicy.h"
#include "DispatchAuthority/Driver/CuaSessionManifest.h"
#include "Foundation/Runtime/Logging.h"

namespace qm {

QM_LOGGING_CATEGORY(lcBackgroundComputerUse, "computer-control")

namespace {

using Error = ComputerUseDriverError;
using ErrorKind = ComputerUseDriverError::Kind;

// A Unix socket's path must fit the address with room to spare on every system.
constexpr qsizetype kSocketPathBytesLimit = 104;

std::unexpected<Error> backgroundFailure(ErrorKind kind, QString detail = {}) {
    return std::unexpected(Error::make(kind, std::move(detail)));
}

void removeBackgroundFolder(const QString& path) { (void)CuaDriverProcesses::removeRuntimeFolder(path); }

const QString& notLimited() {
    static const QString text = QStringLiteral("The background task could not be limited to those apps.");
    return text;
}

}  // namespace

// Everything a start has settled before the daemon is launched.
struct BackgroundComputerUseDrivers::Launch {
    QString executable;
    QString directory;
    QString socket;
    QStringList arguments;
    QMap<QString, QString> environment;
    QString host;
};

BackgroundComputerUseDrivers::BackgroundComputerUseDrivers(Services services, QObject* parent)
    : QObject(parent),
      m_services(std::move(services)),
      m_clock(m_services.clock ? *m_services.clock : Clock::system()),
      m_reaper(m_clock) {}

BackgroundComputerUseDrivers::~BackgroundComputerUseDrivers() { stopAll(); }

QCoro::Task<BackgroundComputerUseDrivers::StartOutcome> BackgroundComputerUseDrivers::start(QStringList appIds,
                                                                                            std::stop_token stop) {
    std::expected<Launch, Error> launch = prepare(appIds);
    if (!launch) co_return std::unexpected(launch.error());

    auto process = std::make_shared<CuaDaemonProcess>(m_clock);
    // Its output goes nowhere: nothing of it is shown or kept.
    if (const auto launched =
            process->start(launch->executable, launch->arguments, launch->directory, launch->environment);
        !launched) {
        removeBackgroundFolder(launch->directory);
        co_return backgroundFailure(ErrorKind::failedToStart, launched.error());
    }
    (void)m_lifeline.registerProcess(process->pid());  // the watchdog is a second line; the stop is the first
    const ComputerUseMCPServer server{launch->executable, launch->socket, launch->host};
    m_drivers[launch->socket] = Driver{process, launch->directory, server, std::nullopt, m_clock.uptime()};
    qCInfo(lcBackgroundComputerUse, "background_driver launched pid=%d apps=%ld", int(process->pid()),
           long(appIds.size()));

    auto waiting = awaitReady(server, process, stop);
    co_return co_await waiting;
}

std::expected<BackgroundComputerUseDrivers::Launch, ComputerUseDriverError> BackgroundComputerUseDrivers::prepare(
    const QStringList& appIds) const {
    if (!m_services.accessibilityTrusted || !m_services.accessibilityTrusted())
        return backgroundFailure(ErrorKind::permissionMissing, QStringLiteral("Accessibility"));
    const QString daemonName = QStringLiteral("cua-driver");
    const auto executable = CuaDaemonResources::resource(m_services.applicationDirectory, daemonName, std::nullopt);
    if (!executable) return backgroundFailure(ErrorKind::resourceMissing, daemonName);
    const QString policyName = QStringLiteral("ComputerControlPolicy");
    const QString policyExtension = QStringLiteral("yaml");
    const auto policyFile = CuaDaemonResources::resource(m_services.applicationDirectory, policyName, policyExtension);
    if (!policyFile) return backgroundFailure(ErrorKind::resourceMissing, policyName + u'.' + policyExtension);

    Launch launch;
    launch.executable = *executable;
    launch.host = hostIdentity();
    const auto directory = makeRuntimeDirectory();
    if (!directory) return std::unexpected(directory.error());
    launch.directory = *directory;
    launch.socket = launch.directory + QStringLiteral("/driver.sock");
    const auto manifest = BackgroundComputerUsePolicy::manifest(appIds, launch.directory, m_services.runtimeRoot);
    if (launch.socket.toUtf8().size() >= kSocketPathBytesLimit || !manifest) {
        removeBackgroundFolder(launch.directory);
        return backgroundFailure(ErrorKind::failedToStart, notLimited());
    }
    const QString sessionFile = launch.directory + QStringLiteral("/session.yaml");
    QSaveFile file(sessionFile);
    const bool written = file.open(QIODevice::WriteOnly) && file.write(manifest->toUtf8()) >= 0 && file.commit() &&
                         ::chmod(QFile::encodeName(sessionFile).constData(), 0600) == 0;
    if (!written) {
        // A folder without its policy is of no use to anyone: it goes at once.
        const QString reason = file.errorString();
        removeBackgroundFolder(launch.directory);
        return backgroundFailure(ErrorKind::fileSystem,
                                 QStringLiteral("The session policy file could not be written: %1").arg(reason));
    }
    launch.arguments = ComputerUseDriverLaunchPolicy::serveArguments(
        launch.socket, launch.directory + QStringLiteral("/driver.pid"), launch.host, sessionFile);
    launch.environment = ComputerUseDriverLaunchPolicy::sanitizedEnvironment(CuaDaemonResources::processEnvironment(),
                                                                             launch.host, *policyFile);
    return launch;
}

QCoro::Task<BackgroundComputerUseDrivers::StartOutcome> BackgroundComputerUseDrivers::awaitReady(
    ComputerUseMCPServer server, std::shared_ptr<CuaDaemonProcess> process, std::stop_token stop) {
    QPointer<BackgroundComputerUseDrivers> self(this);
    const QString socket = server.socketPath;
    // Still this start's daemon: a stop meanwhile took it away, and then the start is over.
    const auto ours = [self, socket, process] { return self && self->runs(socket, process); };
    CuaDaemonReadiness readiness;
    readiness.firstQuestion = CuaDaemonReadiness::FirstQuestion::isItStillOurs;
    readiness.goodProbe = CuaDaemonReadiness::GoodProbe::isReady;
    readiness.ownerAlive = ours;
    readiness.stillOurs = ours;
    // Nobody waits for this daemon any more, and no agent will ever be given it.
    readiness.stopOurs = [self, socket] {
        if (self) self->stop(socket);
    };
    readiness.exitDetail = [] { return QString(); };
    readiness.lateDetail = [] { return QStringLiteral("The background Computer Use driver did not start in time."); };
    auto waiting = CuaDaemonReadiness::wait(std::move(readiness), &m_clock, process, socket, std::move(stop));
    const auto ready = co_await waiting;
    if (!ready) co_return std::unexpected(ready.error());
    if (!ours()) co_return backgroundFailure(ErrorKind::cancelled);
    armReaper();
    qCInfo(lcBackgroundComputerUse, "Background Computer Use driver is ready");
    co_return server;
}

void BackgroundComputerUseDrivers::stop(const QString& socketPath) {
    const auto found = m_drivers.find(socketPath);
    if (found == m_drivers.end()) return;
    const Driver driver = std::move(found->second);
    m_drivers.erase(found);
    const QString directory = driver.directory;
    if (driver.process->hasExited()) {
        m_lifeline.unregisterProcess(driver.process->pid());
    } else {
        // The folder goes now and, should the ending daemon still write in it, once it ended.
        driver.process->retire(m_lifeline, terminationGrace, [directory] { removeBackgroundFolder(directory); });
    }
    removeBackgroundFolder(directory);
    qCInfo(lcBackgroundComputerUse, "background_driver stopped bound=%d", int(driver.sessionID.has_value()));
}

void BackgroundComputerUseDrivers::stopAll() {
    QStringList sockets;
    for (const auto& [socket, driver] : m_drivers) sockets.append(socket);
    for (const QString& socket : sockets) stop(socket);
    m_reaper.cancel();
}

void BackgroundComputerUseDrivers::bindSession(const QString& socketPath, const QUuid& sessionID) {
    const auto found = m_drivers.find(socketPath);
    if (found != m_drivers.end()) found->second.sessionID = sessionID;
}

QStringList BackgroundComputerUseDrivers::socketPaths() const {
    QStringList sockets;
    for (const auto& [socket, driver] : m_drivers) sockets.append(socket);
    return sockets;
}

bool BackgroundComputerUseDrivers::runs(const QString& socketPath,
                                        const std::shared_ptr<CuaDaemonProcess>& process) const {
    const auto found = m_drivers.find(socketPath);
    return found != m_drivers.end() && found->second.process == process;
}

std::optional<QUuid> BackgroundComputerUseDrivers::boundSession(const QString& socketPath) const {
    const auto found = m_drivers.find(socketPath);
    if (found == m_drivers.end()) return std::nullopt;
    return found->second.sessionID;
}

std::optional<qint64> BackgroundComputerUseDrivers::processIdentifier(const QString& socketPath) const {
    const auto found = m_drivers.find(socketPath);
    if (found == m_drivers.end()) return std::nullopt;
    return qint64(found->second.process->pid());
}

void BackgroundComputerUseDrivers::armReaper() {
    if (m_reaper.isActive()) return;
    // A timer of this object: cancelled with it and by `stopAll`, so a pass never outlives
    // the reaper it belongs to.
    m_reaper.start(reaperInterval, [this] { reap(); });
}

void BackgroundComputerUseDrivers::reap() {
    const Nanoseconds now = m_clock.uptime();
    QStringList ended;
    for (const auto& [socket, driver] : m_drivers) {
        const bool running = !driver.process->hasExited() && driver.process->isRunning();
        bool claimed = false;
        if (driver.sessionID)
            claimed = m_services.sessionIsAlive && m_services.sessionIsAlive(*driver.sessionID);
        else
            claimed = now - driver.startedAt <= unboundGrace;
        if (!running || !claimed) ended.append(socket);
    }
    for (const QString& socket : ended) stop(socket);
    if (!ended.isEmpty()) qCInfo(lcBackgroundComputerUse, "background_driver reaped count=%ld", long(ended.size()));
    if (!m_drivers.empty()) m_reaper.start(reaperInterval, [this] { reap(); });
}

std::expected<QString, ComputerUseDriverError> BackgroundComputerUseDrivers::makeRuntimeDirectory() const {
    return CuaDriverProcesses::makeRuntimeFolder(m_services.runtimeRoot);
}

QString BackgroundComputerUseDrivers::hostIdentity() const {
    return CuaDriverProcesses::hostIdentity(m_services.hostAppId);
}

}  // namespace qm
