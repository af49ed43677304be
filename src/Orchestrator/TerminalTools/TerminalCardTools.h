#pragma once

#include <optional>
#include <utility>

#include <QJsonObject>
#include <QString>

#include "Canvas/Store/CanvasNode.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Orchestrator/Tools/ToolRouter.h"

namespace qm {

class TerminalSession;

// The terminal tools that read or act on one existing card: read_terminal (the tail of its
// output, its state and task), answer_terminal_question (the user's answer to a native chat's
// pending question), interrupt_terminal, new_terminal_conversation and
// set_terminal_presentation, with the
// card receipt and name list they answer with. read_terminal reads only the terminal the
// gate bound and re-checks that binding; the two card actions name their card by the call's
// "terminal" reference and commit under the call's token. Main thread.
class TerminalCardTools {
public:
    // `services` is the router's and outlives these tools.
    explicit TerminalCardTools(const ToolRouter::Services& services);

    // Installs the handlers when the terminals and the canvas exist.
    void install(ToolRouter& router);

    // The card the call's "terminal" names on the active canvas; none when it names none.
    std::optional<std::pair<TerminalSession*, CanvasNode>> liveCodingAgentSession(const QJsonObject& args) const;
    // The card as the voice model is told of it, with `extra`'s keys laid over it.
    QJsonObject terminalCardReceipt(const TerminalSession& session, const CanvasNode& node,
                                    const QJsonObject& extra) const;
    // "Build (codex), Notes (claude)", or "none open".
    QString terminalNames() const;
    // The answer for a call whose "terminal" names no card: only "error", with the names.
    QJsonObject noSuchCard() const;
    // Text another program wrote, made safe to hand the model: control and bidirectional
    // characters go (line feeds and tabs stay), and it is cut to `maximum` characters.
    static QString outsideText(const QString& text, qsizetype maximum);

    QJsonObject readTerminal(const QJsonObject& args, const EffectCancellationTokenPtr& token) const;
    QJsonObject interruptTerminal(const QJsonObject& args, const EffectCancellationTokenPtr& token) const;
    QJsonObject newTerminalConversation(const QJsonObject& args, const EffectCancellationTokenPtr& token) const;
    QJsonObject setTerminalPresentation(const QJsonObject& args, const EffectCancellationTokenPtr& token) const;
    QJsonObject answerTerminalQuestion(const QJsonObject& args, const EffectCancellationTokenPtr& token) const;

private:
    const ToolRouter::Services& m_services;
};

}  // namespace qm
