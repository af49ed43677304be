#pragma once

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QUuid>

#include "Core/Execution/EffectCancellationToken.h"
#include "Orchestrator/Tools/ToolRouter.h"

namespace qm {

struct AgentWorkStatusRecord;
class TerminalSession;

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
    // What opening the match's workspace did: a result to answer with at once, or the
    // warnings of a switch (none when the workspace was already shown).
    struct Opening {
        std::optional<QJsonObject> answer;
        bool switched = false;
        QStringList warnings;
    };

    // Every tracked task of a coding-agent terminal, then every such terminal that no
    // live task describes, read without waiting.
    QList<AgentWorkStatusRecord> records() const;
    AgentWorkStatusRecord sessionIdentity(const TerminalSession& session) const;
    // The report with the single match focused, or with what kept it from being focused.
    QCoro::Task<QJsonObject> focusMatch(QJsonObject report, AgentWorkStatusRecord match,
                                        EffectCancellationTokenPtr token);
    // None once no other switch holds the canvas; else the answer.
    QCoro::Task<std::optional<QJsonObject>> waitForSettledSwitch(QJsonObject report, EffectCancellationTokenPtr token);
    QCoro::Task<Opening> openWorkspace(QJsonObject report, QUuid workspaceID, EffectCancellationTokenPtr token);
    // Brings the card forward and focuses it, then waits for the focus to take hold.
    QCoro::Task<QJsonObject> focusCard(QJsonObject report, AgentWorkStatusRecord match, Opening opening,
                                       EffectCancellationTokenPtr token);

    const ToolRouter::Services& m_services;
    // Coroutines check it after each wait: the router may be gone by then.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};

}  // namespace qm
