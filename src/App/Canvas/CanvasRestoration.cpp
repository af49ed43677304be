#include "App/Canvas/CanvasRestoration.h"

#include <algorithm>
#include <chrono>

#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/AppShell/AppState.h"
#include "Core/Attention/ErrorCenter.h"

namespace qm {

using namespace std::chrono_literals;

namespace {

Toast indexNoticeToast(const WorkspaceIndexNotice& notice) {
    if (notice.unreadableRecords == 0)
        return Toast::make(ToastStyle::warning, QStringLiteral("Your workspaces couldn't be read"),
                           QStringLiteral("The list was kept as ") + notice.keptPath +
                               QStringLiteral(", and a new Personal workspace was made."));
    const QString title = notice.unreadableRecords == 1 ? QStringLiteral("A workspace couldn't be read")
                                                        : QString::number(notice.unreadableRecords) +
                                                              QStringLiteral(" workspaces couldn't be read");
    return Toast::make(ToastStyle::warning, title,
                       QStringLiteral("The list as it was is kept as ") + notice.keptPath +
                           QStringLiteral("; every other workspace is here as before."));
}

}  // namespace

CanvasRestoration::CanvasRestoration(AppState& state, WorkspaceStore& workspaces, ErrorCenter& errors, Restore restore,
                                     QObject* parent)
    : QObject(parent), m_state(state), m_workspaces(workspaces), m_errors(errors), m_restore(std::move(restore)) {}

void CanvasRestoration::restoreCanvasIfNeeded() {
    if (m_started || m_state.phase() != AppPhase::ready) return;
    m_started = true;
    // Told when the canvas first shows, not while onboarding could hide it.
    if (const std::optional<WorkspaceIndexNotice> notice = m_workspaces.takeIndexNotice())
        m_errors.post(indexNoticeToast(*notice), 12s);
    m_stop.emplace();
    run(QPointer<CanvasRestoration>(this), m_stop->get_token());
}

void CanvasRestoration::cancel() {
    if (m_stop) m_stop->request_stop();
}

QCoro::Task<void> CanvasRestoration::run(QPointer<CanvasRestoration> self, std::stop_token stop) {
    if (!self) co_return;
    auto restoring = self->m_restore(stop);
    const QStringList warnings = co_await restoring;
    if (!self) co_return;
    self->finish(stop, warnings);
}

void CanvasRestoration::finish(std::stop_token stop, const QStringList& warnings) {
    // A cancelled restoration, or one replaced since, leaves no trace.
    const bool current = m_stop && m_stop->get_token() == stop;
    if (stop.stop_requested()) {
        if (current) {
            m_started = false;
            m_stop.reset();
        }
        return;
    }
    if (!current) return;
    m_completed = true;
    m_stop.reset();
    for (qsizetype i = 0; i < std::min<qsizetype>(3, warnings.size()); ++i)
        m_errors.post(Toast::make(ToastStyle::warning, QStringLiteral("A saved agent wasn't reopened"), warnings[i]),
                      6s);
    if (warnings.size() >= 4)
        m_errors.post(
            Toast::make(ToastStyle::warning, QStringLiteral("Some saved agents weren't reopened"),
                        QString::number(warnings.size() - 3) + QStringLiteral(" more installed-agent checks failed.")),
            6s);
}

}  // namespace qm
