#pragma once

#include <expected>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "Agents/Kinds/AgentKind.h"
#include "Agents/Kinds/ComputerUseMCPServer.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"

namespace qm {

class ScreenTools;
class TerminalSession;
class ToolRouter;

// The two ends of a computer-use task. delegate_computer_use hands a goal to a coding
// agent in a new card of the active workspace, lent only the named applications through
// a private control daemon of its own; finish_computer_use completes a task the voice
// session drives itself, only on a fresh observation bound to a one-use goal token and,
// unless the planner judged the finish reversible, an independent judgement of the goal.
// Both answer with results, never throw. Main thread.
class ComputerUseDelegation : public std::enable_shared_from_this<ComputerUseDelegation> {
public:
    // One application the agent may control, in the order the call named it.
    struct Target {
        QString displayName;
        QString appId;
        qint64 processIdentifier = 0;
    };

    // `tools` and `router` outlive this.
    ComputerUseDelegation(ScreenTools& tools, ToolRouter& router);

    // Installs both handlers; the delegation only with the background daemons, the
    // terminals and the canvas.
    static void install(ToolRouter& router, ScreenTools& tools);

    QCoro::Task<QJsonObject> delegate(QJsonObject args, ToolExecutionContext context, EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> finish(QJsonObject args, ToolExecutionContext context, EffectCancellationTokenPtr token);

    // The plain failure: nothing was made.
    static QJsonObject failure(const QString& message);
    // A failure once the card exists: the card stays.
    static QJsonObject failureAfterCard(const QString& message, const QString& title);

private:
    struct Request {
        AgentKind agent = AgentKind::claude;
        QString goal;
        QStringList apps;
        std::optional<QString> title;
        QString folder;
    };

    std::expected<Request, QJsonObject> request(const QJsonObject& args) const;
    QCoro::Task<std::expected<QList<Target>, QJsonObject>> openTargets(QStringList apps,
                                                                       EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> launchAgent(Request request, QList<Target> targets, ComputerUseMCPServer server,
                                         EffectCancellationTokenPtr token);
    QJsonObject handOver(TerminalSession& session, const Request& request, const QList<Target>& targets);

    ScreenTools& m_tools;
    ToolRouter& m_router;
};

}  // namespace qm
