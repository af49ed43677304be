#include <algorithm>

#include <QDir>

#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "ComputerUse/Runtime/CuaDaemonProcess.h"
#include "ComputerUse/Runtime/CuaDaemonSessions.h"
#include "ComputerUse/Runtime/CuaDriverLifeline.h"
#include "ComputerUse/Runtime/CuaDriverProcesses.h"
#include "Foundation/Runtime/Logging.h"

namespace qm {

namespace {

QM_LOGGING_CATEGORY(lcComputerControlSessions, "computer-control")

constexpr auto kSweepSlack = std::chrono::milliseconds(500);
constexpr auto kMinimumSweepDelay = std::chrono::seconds(1);

QString warmSessionKey(const QString& bundle, qint64 pid) { return bundle + u'|' + QString::number(pid); }

void removeWarmFolder(const QString& path) { (void)CuaDriverProcesses::removeRuntimeFolder(path); }

}  // namespace

bool CuaDaemonSessions::activeDaemonRunning() const { return m_daemon && m_daemon->isRunning(); }

bool CuaDaemonSessions::activeTargetIs(const std::optional<QString>& bundle, const std::optional<qint64>& pid) const {
    return m_activeTargetAppId == bundle && m_activeTargetProcessIdentifier == pid;
}

bool CuaDaemonSessions::sessionIsFresh(const std::optional<QString>& socketPath) const {
    if (!socketPath) return false;
    const auto entry = m_sessionClock.constFind(*socketPath);
    if (entry == m_sessionClock.constEnd()) return false;
    const Nanoseconds now = clock().uptime();
    return now - entry->startedAt < maximumSessionAge && now - entry->lastUsed < freshnessIdleLimit;
}

std::optional<Nanoseconds> CuaDaemonSessions::retirementDate(const QString& socketPath,
                                                             std::optional<Nanoseconds> parkedAt) const {
    const auto entry = m_sessionClock.constFind(socketPath);
    if (entry == m_sessionClock.constEnd()) return std::nullopt;
    const Nanoseconds lastActivity = std::max(parkedAt.value_or(Nanoseconds::min()), entry->lastUsed);
    const Nanoseconds idleLimit = parkedAt ? Nanoseconds(parkedIdleLimit) : Nanoseconds(activeIdleLimit);
    return std::min(lastActivity + idleLimit, entry->startedAt + Nanoseconds(maximumSessionAge));
}

CuaDaemonSessions::SessionChoice CuaDaemonSessions::chooseSession(const StartRequest& request) {
    const bool sameTarget = activeTargetIs(request.targetAppId, request.targetProcessIdentifier);
    if (m_state.kind == State::Kind::ready && activeDaemonRunning() && sameTarget) {
        if (sessionIsFresh(m_socketPath)) {
            if (auto entry = m_sessionClock.find(*m_socketPath); entry != m_sessionClock.end())
                entry->lastUsed = clock().uptime();
            return SessionChoice::finished;
        }
        stopActiveSession();
    }
    if (!request.targetAppId || !request.targetProcessIdentifier) return SessionChoice::goOn;
    const auto found = m_warmSessions.find(warmSessionKey(*request.targetAppId, *request.targetProcessIdentifier));
    if (found == m_warmSessions.end()) return SessionChoice::goOn;
    const WarmSession session = found->second;
    m_warmSessions.erase(found);
    const auto retirement = retirementDate(session.socket, session.parkedAt);
    if (!session.process->isRunning() || !retirement || *retirement <= clock().uptime() ||
        !sessionIsFresh(session.socket)) {
        dispose(session);
        return SessionChoice::goOn;
    }
    parkActiveSession();
    m_daemon = session.process;
    m_runtimeDirectory = session.directory;
    m_socketPath = session.socket;
    m_activeTargetAppId = request.targetAppId;
    m_activeTargetProcessIdentifier = request.targetProcessIdentifier;
    if (auto entry = m_sessionClock.find(session.socket); entry != m_sessionClock.end())
        entry->lastUsed = clock().uptime();
    publishState({State::Kind::ready, {}});
    armIdleSweep();
    return SessionChoice::finished;
}

void CuaDaemonSessions::parkActiveSession() {
    if (!activeDaemonRunning() || !m_runtimeDirectory || !m_socketPath || !m_activeTargetAppId ||
        !m_activeTargetProcessIdentifier) {
        stopActiveSession();
        return;
    }
    const QString key = warmSessionKey(*m_activeTargetAppId, *m_activeTargetProcessIdentifier);
    WarmSession parked{
        m_daemon,        *m_runtimeDirectory, *m_socketPath, *m_activeTargetAppId, *m_activeTargetProcessIdentifier,
        clock().uptime()};
    if (const auto replaced = m_warmSessions.find(key); replaced != m_warmSessions.end()) {
        const WarmSession old = replaced->second;
        m_warmSessions.erase(replaced);
        if (old.process != parked.process) dispose(old);
    }
    m_warmSessions.emplace(key, std::move(parked));
    m_daemon.reset();
    m_runtimeDirectory.reset();
    m_socketPath.reset();
    m_activeTargetAppId.reset();
    m_activeTargetProcessIdentifier.reset();
    if (m_hooks.sessionParked) m_hooks.sessionParked();
    if (static_cast<int>(m_warmSessions.size()) > maximumParkedSessions) {
        const auto earliest =
            std::min_element(m_warmSessions.begin(), m_warmSessions.end(),
                             [](const auto& a, const auto& b) { return a.second.parkedAt < b.second.parkedAt; });
        const WarmSession evicted = earliest->second;
        m_warmSessions.erase(earliest);
        dispose(evicted);
    }
    armIdleSweep();
}

void CuaDaemonSessions::stopActiveSession() {
    if (m_daemon) retire(std::exchange(m_daemon, nullptr), m_runtimeDirectory.value_or(QString()));
    if (m_socketPath) m_sessionClock.remove(*m_socketPath);
    m_socketPath.reset();
    m_activeTargetAppId.reset();
    m_activeTargetProcessIdentifier.reset();
    if (m_hooks.sessionStopped) m_hooks.sessionStopped();
    if (m_runtimeDirectory) removeWarmFolder(*std::exchange(m_runtimeDirectory, std::nullopt));
    publishState({State::Kind::stopped, {}});
}

void CuaDaemonSessions::retire(const std::shared_ptr<CuaDaemonProcess>& process, const QString& directory) {
    // Handlers first: an end this driver causes is never an unexpected exit. The folder
    // goes now and, should the ending daemon still have written to it, again once it ended.
    std::function<void()> removal;
    if (!directory.isEmpty()) removal = [directory] { removeWarmFolder(directory); };
    process->retire(*m_lifeline, terminationGrace, std::move(removal));
}

void CuaDaemonSessions::dispose(const WarmSession& session) {
    m_sessionClock.remove(session.socket);
    retire(session.process, session.directory);
    removeWarmFolder(session.directory);
}

void CuaDaemonSessions::retireIdleSessions(Nanoseconds now) {
    const auto parked = m_warmSessions;
    for (const auto& [key, session] : parked) {
        const auto retirement = retirementDate(session.socket, session.parkedAt);
        if (session.process->isRunning() && retirement && now < *retirement) continue;
        m_warmSessions.erase(key);
        // Which application the user worked in is theirs: the line names none.
        qCInfo(lcComputerControlSessions, "Computer Control retired an idle parked driver");
        dispose(session);
    }
    if (!m_startTask && m_activeCallsInFlight == 0 && m_state.kind == State::Kind::ready && m_socketPath &&
        activeDaemonRunning()) {
        const auto retirement = retirementDate(*m_socketPath, std::nullopt);
        if (retirement && now >= *retirement) {
            qCInfo(lcComputerControlSessions, "Computer Control retired the idle active driver");
            stopActiveSession();
        }
    }
    armIdleSweep();
}

void CuaDaemonSessions::armIdleSweep() {
    std::optional<Nanoseconds> earliest;
    const auto consider = [&earliest](std::optional<Nanoseconds> date) {
        if (date && (!earliest || *date < *earliest)) earliest = date;
    };
    for (const auto& [key, session] : m_warmSessions) consider(retirementDate(session.socket, session.parkedAt));
    if (activeDaemonRunning() && m_socketPath) consider(retirementDate(*m_socketPath, std::nullopt));
    if (!earliest) return;
    if (m_idleSweep->isActive() && m_idleSweepDeadline && *m_idleSweepDeadline <= *earliest) return;
    m_idleSweepDeadline = earliest;
    const Nanoseconds delay = std::max(*earliest + kSweepSlack - clock().uptime(), Nanoseconds(kMinimumSweepDelay));
    // A timer of these sessions: cancelled with it, so a cancelled sweep never retires anything.
    m_idleSweep->start(delay, [this] {
        m_idleSweepDeadline.reset();
        retireIdleSessions(clock().uptime());
    });
}

bool CuaDaemonSessions::prewarmWanted(const QString& appId, qint64 processIdentifier) const {
    if (m_activeCallsInFlight != 0 || m_startTask) return false;
    if (activeDaemonRunning() && sessionIsFresh(m_socketPath) && m_activeTargetProcessIdentifier == processIdentifier)
        return false;
    return !m_warmSessions.contains(warmSessionKey(appId, processIdentifier));
}

std::optional<QString> CuaDaemonSessions::sessionDirectory(const Target& target) const {
    if (m_activeTargetAppId == target.appId && m_activeTargetProcessIdentifier == target.processIdentifier &&
        activeDaemonRunning())
        return m_runtimeDirectory;
    const auto found = m_warmSessions.find(warmSessionKey(target.appId, target.processIdentifier));
    if (found != m_warmSessions.end() && found->second.process->isRunning()) return found->second.directory;
    return std::nullopt;
}

std::optional<QString> CuaDaemonSessions::sessionSocket(const Target& target) const {
    if (m_activeTargetAppId == target.appId && m_activeTargetProcessIdentifier == target.processIdentifier &&
        activeDaemonRunning())
        return m_socketPath;
    const auto found = m_warmSessions.find(warmSessionKey(target.appId, target.processIdentifier));
    if (found != m_warmSessions.end() && found->second.process->isRunning()) return found->second.socket;
    return std::nullopt;
}

}  // namespace qm
