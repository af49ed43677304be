#pragma once

#include <memory>

#include <QString>

#include <QCoro/QCoroTask>
#include <QJsonObject>

#include "Core/Execution/EffectCancellationToken.h"
#include "Orchestrator/Tools/ToolRouter.h"

namespace qm {

// install_terminal_agent and update_terminal_agent: run the reviewed installer or the
// agent's own updater on what the gate bound, then prove the result on their own by
// finding the program again and probing its version. A provider's word is never proof.
// Main thread.
class TerminalAgentInstallTools {
public:
    // `services` and `router` outlive these tools; the router gives the installer host.
    TerminalAgentInstallTools(const ToolRouter::Services& services, const ToolRouter& router);

    // Installs the handlers when the terminals and the canvas exist.
    void install(ToolRouter& router);

    QCoro::Task<QJsonObject> installTerminalAgent(QJsonObject args, EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> updateTerminalAgent(QJsonObject args, EffectCancellationTokenPtr token);

private:
    const ToolRouter::Services& m_services;
    const ToolRouter& m_router;
    // Coroutines check it after each wait: the router may be gone by then.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};

}  // namespace qm
