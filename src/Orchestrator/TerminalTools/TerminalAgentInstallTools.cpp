#include "Orchestrator/TerminalTools/TerminalAgentInstallTools.h"

#include "Orchestrator/Tools/ToolResults.h"

namespace qm {

TerminalAgentInstallTools::TerminalAgentInstallTools(const ToolRouter::Services& services) : m_services(services) {}

void TerminalAgentInstallTools::install(ToolRouter&) {}

QCoro::Task<QJsonObject> TerminalAgentInstallTools::installTerminalAgent(QJsonObject, EffectCancellationTokenPtr) {
    co_return ToolResults::notAvailable();
}

QCoro::Task<QJsonObject> TerminalAgentInstallTools::updateTerminalAgent(QJsonObject, EffectCancellationTokenPtr) {
    co_return ToolResults::notAvailable();
}

}  // namespace qm
