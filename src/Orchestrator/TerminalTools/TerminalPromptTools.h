#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include "Agents/Kinds/AgentKind.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Core/Tools/ToolName.h"
#include "Orchestrator/TerminalTools/TerminalPromptDelivery.h"
#include "Orchestrator/Tools/ToolRouter.h"

namespace qm {

// The handlers of send_prompt, append_terminal_prompt, submit_terminal_prompt and
// handoff_terminal_output: each hands its text to the one card the gate bound through
// the prompt delivery, which reads only the gate's bound keys and retargets nothing.
// Main thread.
class TerminalPromptTools {
public:
    // `services` is the router's and outlives these tools.
    explicit TerminalPromptTools(const ToolRouter::Services& services);

    // Installs the three handlers when the terminals, the canvas and the clock exist.
    void install(ToolRouter& router);

    // What one agent's card produced, for another agent, as one line: the user's purpose, then
    // the output fenced as untrusted data between two markers that carry `marker`. The output
    // loses control and format characters but tabs and line feeds, is trimmed and keeps at most
    // its last 24000 characters; none when nothing is left of it.
    struct Handoff {
        QString message;
        qsizetype outputCharacters = 0;
    };
    static std::optional<Handoff> handoffMessage(const QString& sourceTitle, AgentKind sourceAgent,
                                                 const QString& instruction, const QString& output,
                                                 const QString& marker);

private:
    QCoro::Task<QJsonObject> deliver(ToolName tool, QJsonObject args, EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> handoff(QJsonObject args, EffectCancellationTokenPtr token);

    const ToolRouter::Services& m_services;
    TerminalPromptDelivery m_delivery;
};

}  // namespace qm
