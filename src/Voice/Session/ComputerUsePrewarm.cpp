#include "Voice/Session/ComputerUsePrewarm.h"

#include <QCoreApplication>
#include <QPointer>

#include "Core/AppShell/SettingsStore.h"
#include "Foundation/Runtime/Logging.h"
#include "Platform/FrontmostAppMonitor.h"
#include "Voice/Session/VoiceSessionServices.h"
#include "Voice/Session/VoiceSessionTasks.h"

QM_LOGGING_CATEGORY(lcComputerUsePrewarm, "voice")

namespace qm {

ComputerUsePrewarm::ComputerUsePrewarm(Clock& clock, const VoiceSessionServices& services, Queries queries,
                                       QObject* parent)
    : QObject(parent), m_clock(clock), m_services(services), m_queries(std::move(queries)) {
    if (!m_services.frontmost) return;
    if (const auto front = m_services.frontmost->frontmost();
        front && front->pid != QCoreApplication::applicationPid()) {
        m_lastExternalApplicationPID = front->pid;
        m_lastExternalApplicationID = front->id;
    }
    connect(m_services.frontmost.get(), &FrontmostAppMonitor::activated, this, &ComputerUsePrewarm::frontmostActivated);
}

void ComputerUsePrewarm::frontmostActivated(const RunningApplication& application) {
    if (application.pid <= 0 || application.pid == QCoreApplication::applicationPid()) return;
    m_lastExternalApplicationPID = application.pid;
    m_lastExternalApplicationID = application.id;
    schedule(std::chrono::milliseconds(1500));
}

void ComputerUsePrewarm::schedule(Nanoseconds delay) {
    m_task.cancel();
    if (!m_queries.sessionActive() || !m_services.settings || !m_services.settings->computerControlEnabled() ||
        m_services.deterministicHarnessRun || !m_lastExternalApplicationPID)
        return;
    // The delay drops a target that quit or changed meanwhile.
    const qint64 pid = *m_lastExternalApplicationPID;
    const std::stop_token stop = m_task.start();
    VoiceSessionTasks::runAfter(m_clock, delay, stop, [self = QPointer(this), pid] {
        if (!self || !self->m_queries.sessionActive() || self->m_queries.privacyPurgeInProgress() ||
            self->m_lastExternalApplicationPID != pid)
            return;
        // An application without a desktop id has no identity a daemon could be bound to.
        if (!self->m_services.prewarmComputerUse || self->m_lastExternalApplicationID.isEmpty()) return;
        qCDebug(lcComputerUsePrewarm, "computer use warm-up target %lld", static_cast<long long>(pid));
        self->m_services.prewarmComputerUse(self->m_lastExternalApplicationID, pid);
    });
}

}  // namespace qm
