#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include "Agents/Kinds/AgentKind.h"
#include "Agents/Kinds/TerminalLaunchError.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Orchestrator/Tools/ToolRouter.h"

namespace qm {

struct CanvasNode;

// open_agent_suite: one card of every coding agent without a live card on the visible
// canvas, in the fixed order of the kinds. All or nothing at the install step: when one
// still to open is not installed, nothing opens and each missing one gets an install
// offer. Once cards open, a failure or cancellation stops there and the cards already
// open are reported. Main thread.
class AgentSuiteTool {
public:
    using ExecutableResult = std::expected<std::optional<QString>, TerminalLaunchError>;
    // What the card-opening tools do for the suite.
    struct Host {
        // Opens a card of the default launch settings and no title inside the token's
        // commit section; a failed lookup or a cancelled token opens nothing.
        std::function<std::expected<CanvasNode, TerminalLaunchError>(AgentKind, const ExecutableResult&,
                                                                     const QString& folder, EffectCancellationToken&)>
            openCard;
        // The answer and install offer for an agent whose program is not found.
        std::function<QCoro::Task<QJsonObject>(AgentKind, QString directory, ToolExecutionContext,
                                               EffectCancellationTokenPtr)>
            missingAgentResult;
    };

    // `services` and `router` outlive the tool.
    AgentSuiteTool(const ToolRouter::Services& services, const ToolRouter& router, Host host);

    QCoro::Task<QJsonObject> openAgentSuite(ToolExecutionContext context, EffectCancellationTokenPtr token);

private:
    // The coding agents with a live card on the visible canvas.
    QSet<AgentKind> liveProviders() const;
    // Of `missing`, those whose program is not found, in order; or the answer that ends the call.
    QCoro::Task<std::expected<QList<AgentKind>, QJsonObject>> uninstalledProviders(QList<AgentKind> missing,
                                                                                   EffectCancellationTokenPtr token);
    // Opens a card of each in order, stopping at the first that cannot open.
    QCoro::Task<QJsonObject> openSuiteCards(QList<AgentKind> missing, QString folder, EffectCancellationTokenPtr token);
    // Every missing card opened: liveness is measured again, not assumed.
    QJsonObject completedSuiteResult(const QList<AgentKind>& missing, const QList<AgentKind>& opened) const;

    const ToolRouter::Services& m_services;
    const ToolRouter& m_router;
    Host m_host;
    // Coroutines check it after each wait: the router may be gone by then.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};

}  // namespace qm
