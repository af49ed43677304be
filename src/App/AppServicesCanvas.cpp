// The container's wiring for the canvas: the default card presentation and the
// restoration of saved cards at start.
#include "App/AppServices.h"

#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/AppShell/AppState.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Terminal/Sessions/TerminalManager.h"

namespace qm {

using namespace std::chrono_literals;

void AppServices::wireCanvas() {
    m_canvas->setDefaultAgentPresentationProvider([settings = QPointer<SettingsStore>(m_settings.get())] {
        return settings ? settings->defaultAgentPresentation() : TerminalPresentationMode::terminal;
    });
    // A session that found its live conversation has the card's continuity saved.
    m_terminals->sessionServices.scheduleContinuityPersistence =
        [canvas = QPointer<CanvasStore>(m_canvas.get())](const QUuid& sessionID) {
            if (canvas) canvas->persistence().scheduleContinuityPersistence(sessionID);
        };
}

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

QCoro::Task<void> runCanvasRestore(QPointer<AppServices> self, std::stop_token stop) {
    if (!self) co_return;
    const QStringList warnings = co_await self->canvas().restore(stop);
    if (!self) co_return;
    self->finishCanvasRestore(stop, warnings);
}

void AppServices::restoreCanvasIfNeeded() {
    if (m_didRestoreCanvas || m_state->phase() != AppPhase::ready) return;
    m_didRestoreCanvas = true;
    // Told when the canvas first shows, not while onboarding could hide it.
    if (const std::optional<WorkspaceIndexNotice> notice = m_workspaces->takeIndexNotice())
        m_errors->post(indexNoticeToast(*notice), 12s);
    m_canvasRestoreStop.emplace();
    runCanvasRestore(QPointer<AppServices>(this), m_canvasRestoreStop->get_token());
}

void AppServices::finishCanvasRestore(std::stop_token stop, const QStringList& warnings) {
    // A cancelled restoration, or one replaced since, leaves no trace.
    const bool current = m_canvasRestoreStop && m_canvasRestoreStop->get_token() == stop;
    if (stop.stop_requested()) {
        if (current) {
            m_didRestoreCanvas = false;
            m_canvasRestoreStop.reset();
        }
        return;
    }
    if (!current) return;
    m_canvasRestoreCompleted = true;
    m_canvasRestoreStop.reset();
    for (qsizetype i = 0; i < std::min<qsizetype>(3, warnings.size()); ++i)
        m_errors->post(Toast::make(ToastStyle::warning, QStringLiteral("A saved agent wasn't reopened"), warnings[i]),
                       6s);
    if (warnings.size() >= 4)
        m_errors->post(
            Toast::make(ToastStyle::warning, QStringLiteral("Some saved agents weren't reopened"),
                        QString::number(warnings.size() - 3) + QStringLiteral(" more installed-agent checks failed.")),
            6s);
}

}  // namespace qm
