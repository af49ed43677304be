// The container's wiring for the canvas: the default card presentation and the
// continuity of agent cards.
#include "App/AppServices.h"

#include <QPointer>

#include "Canvas/Store/CanvasStore.h"
#include "Core/AppShell/SettingsStore.h"
#include "Terminal/Sessions/TerminalManager.h"

namespace qm {

void AppServices::wireCanvas() {
    m_canvas->setDefaultAgentPresentationProvider([settings = QPointer<SettingsStore>(m_settings.get())] {
        return settings ? settings->defaultAgentPresentation() : TerminalPresentationMode::terminal;
    });
    // A session that found its live conversation has the card's continuity saved.
    TerminalSession::Services sessionServices = m_terminals->sessionServices();
    sessionServices.scheduleContinuityPersistence =
        [canvas = QPointer<CanvasStore>(m_canvas.get())](const QUuid& sessionID) {
            if (canvas) canvas->persistence().scheduleContinuityPersistence(sessionID);
        };
    m_terminals->setSessionServices(std::move(sessionServices));
}

}  // namespace qm
