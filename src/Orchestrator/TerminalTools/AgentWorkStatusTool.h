#pragma once

#include <memory>

#include <QCoro/QCoroTask>
#include <QJsonObject>

#include "Core/Execution/EffectCancellationToken.h"
#include "Orchestrator/Tools/ToolRouter.h"

namespace qm {

// agent_work_status: what every coding agent in every workspace is working on, for all
// of them or the ones the user's words name; for one named agent it also opens that
// agent's workspace and focuses its card. Reporting changes nothing. Main thread.
class AgentWorkStatusTool {
public:
    // `services` outlives the tool.
    explicit AgentWorkStatusTool(const ToolRouter::Services& services);

    // Installs the handler when the terminals, the canvas and the workspaces exist.
    void install(ToolRouter& router);

    QCoro::Task<QJsonObject> agentWorkStatus(QJsonObject args, EffectCancellationTokenPtr token);

private:
    const ToolRouter::Services& m_services;
    // Coroutines check it after each wait: the router may be gone by then.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};

}  // namespace qm
