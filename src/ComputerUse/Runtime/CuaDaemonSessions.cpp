#include "ComputerUse/Runtime/CuaDaemonSessions.h"

#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "ComputerUse/Runtime/CuaDaemonProcess.h"
#include "ComputerUse/Runtime/CuaDriverLifeline.h"

namespace qm {

CuaDaemonSessions::CuaDaemonSessions(const ComputerUseDriverServices& services, Hooks hooks, QObject* parent)
    : QObject(parent),
      m_services(services),
      m_hooks(std::move(hooks)),
      m_lifeline(std::make_unique<CuaDriverLifeline>()),
      m_idleSweep(std::make_unique<ScopedTimer>(clock())) {}

CuaDaemonSessions::~CuaDaemonSessions() {
    // No daemon outlives its sessions; the lifeline's watchdog ends what is still registered.
    m_idleSweep->cancel();
    if (m_startTask) m_startTask->cancel();
    if (m_daemon) m_daemon->retire(*m_lifeline, terminationGrace);
    for (const auto& [key, session] : m_warmSessions) session.process->retire(*m_lifeline, terminationGrace);
}

Clock& CuaDaemonSessions::clock() const { return m_services.clock ? *m_services.clock : Clock::system(); }

void CuaDaemonSessions::publishState(State state) {
    if (m_state == state) return;
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

void CuaDaemonSessions::publishLastError(std::optional<QString> text) {
    if (m_lastError == text) return;
    m_lastError = std::move(text);
    Q_EMIT lastErrorChanged();
}

std::optional<qint64> CuaDaemonSessions::activeDaemonProcessIdentifier() const {
    if (!m_daemon) return std::nullopt;
    return m_daemon->pid();
}

void CuaDaemonSessions::stop() {
    ++m_stopRevision;
    if (m_startTask) m_startTask->cancel();
    m_idleSweep->cancel();
    m_idleSweepDeadline.reset();
    stopActiveSession();
    const auto parked = std::exchange(m_warmSessions, {});
    for (const auto& [key, session] : parked) dispose(session);
}

void CuaDaemonSessions::resetSession(const Target& target) {
    if (m_activeTargetAppId == target.appId && m_activeTargetProcessIdentifier == target.processIdentifier)
        stopActiveSession();
    const QString key = target.appId + u'|' + QString::number(target.processIdentifier);
    if (const auto found = m_warmSessions.find(key); found != m_warmSessions.end()) {
        const WarmSession session = found->second;
        m_warmSessions.erase(found);
        dispose(session);
    }
}

}  // namespace qm
