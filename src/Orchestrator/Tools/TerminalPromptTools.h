#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include "Core/Execution/EffectCancellationToken.h"
#include "Core/Tools/ToolName.h"
#include "Orchestrator/Tools/ToolRouter.h"
#include "Terminal/Sessions/Launch/AgentKind.h"

namespace qm {

// The handlers of send_prompt, append_terminal_prompt and submit_terminal_prompt:
// they hand the call's text to the one terminal session the gate bound, through the
// session's injection, and say how far the delivery is proven. They read only the
// gate's bound keys, never the model's own reference, and retarget nothing. The write
// commits under the call's token. Main thread.
class TerminalPromptTools {
public:
    // `services` is the router's and outlives these tools.
    explicit TerminalPromptTools(const ToolRouter::Services& services);

    // Installs the three handlers when the terminals, the canvas and the clock exist.
    void install(ToolRouter& router);

    // A delivery refused with nothing written; the card's title only when given.
    static QJsonObject failure(const QString& message, const QString& code, const QString& title = {});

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
};

}  // namespace qm
