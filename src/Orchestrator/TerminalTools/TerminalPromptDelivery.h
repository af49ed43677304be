#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include "Agents/Kinds/AgentKind.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Orchestrator/Tools/ToolRouter.h"
#include "Terminal/Sessions/Delivery/TerminalInjectionComposerRequirement.h"

namespace qm {

// Puts text into the one terminal card the gate bound: through its native chat when the
// card shows one, else through the terminal session's injection. It reads only the gate's
// bound keys, re-checks the binding and never retargets; it says in the result how far
// the delivery is proven, and records a submitted prompt as one tracked task. A prompt
// left in the terminal's readiness queue outlives the call: its later write records the
// task, its failure reaches the user as a toast. Main thread.
class TerminalPromptDelivery {
public:
    using Requirement = TerminalInjectionComposerRequirement;

    // `services` is the router's and outlives this.
    explicit TerminalPromptDelivery(const ToolRouter::Services& services);

    // One delivery; never throws, every refusal is a result.
    QCoro::Task<QJsonObject> sendPrompt(QJsonObject args, Requirement requirement, EffectCancellationTokenPtr token);

    // A delivery refused with nothing written; the card's title only when given.
    static QJsonObject failure(const QString& message, const QString& code, const QString& title = {});
    // The card's agent has exited: nothing was taken, and the user is offered to start it again.
    static QJsonObject agentExitedFailure(AgentKind agent, const QString& title);

private:
    struct Call;
    QCoro::Task<QJsonObject> deliverToTerminal(Call call);
    QCoro::Task<QJsonObject> deliverToChat(Call call);

    const ToolRouter::Services& m_services;
};

}  // namespace qm
