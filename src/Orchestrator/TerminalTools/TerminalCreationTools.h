#pragma once

#include <expected>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "Agents/Kinds/AgentKind.h"
#include "Agents/Kinds/TerminalAgentLaunchConfiguration.h"
#include "Agents/Kinds/TerminalLaunchError.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Orchestrator/Tools/ToolRouter.h"

namespace qm {

class AgentInstallOffers;
class AgentSuiteTool;
struct CanvasNode;

// The terminal tools that open agent cards: create_terminal opens one card of one named
// agent in the active workspace's folder, open_agent_suite one card of every coding agent
// still without a live card. A missing agent's program gets a one-use install offer
// instead of a card. Main thread.
class TerminalCreationTools {
public:
    // Exactly one of the two is present.
    struct PreparedLaunch {
        std::optional<TerminalAgentLaunchConfiguration> configuration;
        std::optional<QJsonObject> failure;
    };

    // `services`, `offers` and `router` outlive these tools.
    TerminalCreationTools(const ToolRouter::Services& services, AgentInstallOffers& offers, const ToolRouter& router);
    ~TerminalCreationTools();

    // Installs the handlers when the terminals, the canvas and the workspaces exist.
    void install(ToolRouter& router);

    QCoro::Task<QJsonObject> createTerminal(QJsonObject args, ToolExecutionContext context,
                                            EffectCancellationTokenPtr token);
    // The call's launch settings, checked and normalised, or the refusal that answers it.
    // Changes nothing: the batch check runs it for every member before any starts.
    QCoro::Task<PreparedLaunch> preparedTerminalLaunchConfiguration(AgentKind agent, QJsonObject args,
                                                                    ToolExecutionContext context);
    // The answer for an agent whose program is not found, with a stored install offer
    // when a reviewed install is possible here.
    QCoro::Task<QJsonObject> missingTerminalAgentResult(AgentKind agent, QString directory,
                                                        std::optional<QString> title, ToolExecutionContext context,
                                                        EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> openAgentSuite(QJsonObject args, ToolExecutionContext context,
                                            EffectCancellationTokenPtr token);

private:
    QDateTime now() const;
    QString activeWorkspaceName() const;
    QStringList listedSelectors() const;
    // Opens the card of the program found inside the token's commit section; a failed
    // lookup or a cancelled token opens nothing.
    std::expected<CanvasNode, TerminalLaunchError> openCard(
        AgentKind agent, const std::expected<std::optional<QString>, TerminalLaunchError>& executable,
        const QString& folder, const std::optional<QString>& title,
        const TerminalAgentLaunchConfiguration& configuration, EffectCancellationToken& token);

    const ToolRouter::Services& m_services;
    AgentInstallOffers& m_offers;
    const ToolRouter& m_router;
    std::unique_ptr<AgentSuiteTool> m_suite;
    // Coroutines check it after each wait: the router may be gone by then.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};

}  // namespace qm
