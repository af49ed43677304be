#pragma once

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include "Agents/Kinds/AgentKind.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Orchestrator/Tools/ToolRouter.h"

namespace qm {

class TerminalCardTools;

// configure_terminal_agent: changes the model, reasoning effort, permission mode or fast mode
// of one card's agent, in place where its native chat can take it, else by a restart that
// keeps the conversation. Every refusal comes before the one change and leaves the card as
// it was. Main thread.
class TerminalAgentConfigurationTool {
public:
    // A model the user named, as one of the agent's identifiers: both absent means no
    // change; `error` is the sentence for the model.
    struct RequestedModel {
        std::optional<QString> model;
        std::optional<QString> error;
        bool operator==(const RequestedModel&) const = default;
    };

    // `services` and `cards` outlive the tool.
    TerminalAgentConfigurationTool(const ToolRouter::Services& services, const TerminalCardTools& cards);

    // Installs the handler when the terminals, the canvas and the catalog exist.
    void install(ToolRouter& router);

    QCoro::Task<QJsonObject> configureTerminalAgent(QJsonObject args, EffectCancellationTokenPtr token);
    // The agent's identifier for the spoken or typed `requested`; "default" (any case) is no
    // change. Only a listed model, or a well-formed one of a listed family, unless
    // `allowsCustomID`.
    QCoro::Task<RequestedModel> resolvedRequestedModel(std::optional<QString> requested, AgentKind agent,
                                                       bool allowsCustomID) const;

private:
    const ToolRouter::Services& m_services;
    const TerminalCardTools& m_cards;
    // Coroutines check it after each wait: the router may be gone by then.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};

}  // namespace qm
