#include "Orchestrator/TerminalTools/AgentWorkStatusTool.h"

#include "Orchestrator/Tools/ToolResults.h"

namespace qm {

AgentWorkStatusTool::AgentWorkStatusTool(const ToolRouter::Services& services) : m_services(services) {}

void AgentWorkStatusTool::install(ToolRouter&) {}

QCoro::Task<QJsonObject> AgentWorkStatusTool::agentWorkStatus(QJsonObject, EffectCancellationTokenPtr) {
    co_return ToolResults::notAvailable();
}

}  // namespace qm
