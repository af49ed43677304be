#include "Orchestrator/TerminalTools/TerminalCreationTools.h"

#include "Orchestrator/TerminalTools/AgentInstallOffers.h"
#include "Orchestrator/Tools/ToolResults.h"

namespace qm {

TerminalCreationTools::TerminalCreationTools(const ToolRouter::Services& services, AgentInstallOffers& offers,
                                             const ToolRouter& router)
    : m_services(services), m_offers(offers), m_router(router) {}

void TerminalCreationTools::install(ToolRouter&) {}

QCoro::Task<QJsonObject> TerminalCreationTools::createTerminal(QJsonObject, ToolExecutionContext,
                                                               EffectCancellationTokenPtr) {
    co_return ToolResults::notAvailable();
}

QCoro::Task<TerminalCreationTools::PreparedLaunch> TerminalCreationTools::preparedTerminalLaunchConfiguration(
    AgentKind, QJsonObject, ToolExecutionContext) {
    co_return PreparedLaunch{std::nullopt, ToolResults::notAvailable()};
}

QCoro::Task<QJsonObject> TerminalCreationTools::missingTerminalAgentResult(AgentKind, QString,
                                                                           std::optional<QString>,
                                                                           ToolExecutionContext,
                                                                           EffectCancellationTokenPtr) {
    co_return ToolResults::notAvailable();
}

QCoro::Task<QJsonObject> TerminalCreationTools::openAgentSuite(QJsonObject, ToolExecutionContext,
                                                               EffectCancellationTokenPtr) {
    co_return ToolResults::notAvailable();
}

}  // namespace qm
