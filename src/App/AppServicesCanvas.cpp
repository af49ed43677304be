// The container's wiring for the canvas: the default card presentation, the
// continuity of agent cards and the files dropped on their terminals.
#include "App/AppServices.h"

#include <QPointer>

#include "Canvas/Store/CanvasStore.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Terminal/Sessions/TerminalManager.h"

namespace qm {

void AppServices::wireCanvas() {
    m_canvas->setDefaultAgentPresentationProvider([settings = QPointer<SettingsStore>(m_settings.get())] {
        return settings ? settings->defaultAgentPresentation() : TerminalPresentationMode::terminal;
    });
    // A session that found its live conversation has the card's continuity saved.
    TerminalSession::Services sessionServices = terminals().sessionServices();
    sessionServices.scheduleContinuityPersistence =
        [canvas = QPointer<CanvasStore>(m_canvas.get())](const QUuid& sessionID) {
            if (canvas) canvas->persistence().scheduleContinuityPersistence(sessionID);
        };
    // Files dropped on a card's terminal go to its agent; a card's id is its session's.
    sessionServices.handleFileDrop = [canvas = QPointer<CanvasStore>(m_canvas.get()),
                                      errors = QPointer<ErrorCenter>(m_errors.get())](const QUuid& sessionID,
                                                                                      const QList<QUrl>& urls) {
        if (canvas) canvas->handleTerminalFileDrop(urls, sessionID, errors);
    };
    sessionServices.updateDropHover =
        [canvas = QPointer<CanvasStore>(m_canvas.get())](const std::optional<QUuid>& hoveredSessionID) {
            if (canvas) canvas->fileDrops().updateDropHover(hoveredSessionID);
        };
    terminals().setSessionServices(std::move(sessionServices));
}

}  // namespace qm
