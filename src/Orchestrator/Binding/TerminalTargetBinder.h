#pragma once

#include <optional>

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include "Agents/Kinds/AgentKind.h"
#include "Core/Tools/ToolName.h"
#include "Orchestrator/Gate/GateBindings.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Terminal/Sessions/TerminalSessionReferencePolicy.h"

namespace qm {

class AgentChatManager;
class AgentChatSession;
class CanvasStore;
class TerminalManager;
class TerminalSession;

// Ties a terminal tool call to exactly one terminal session before anything is typed,
// read, attached or closed. Each binder returns the bound target, or none to refuse; the
// keyed forms return a copy of the arguments carrying it under "_resolved_terminal_" keys.
// It changes no terminal, card or stored state. Reads the sessions, native chats, the active canvas
// and its focus at the moment of the call. Main thread only.
class TerminalTargetBinder {
public:
    // The session a reference names and how: "exact", "focused" or "sole".
    struct Resolved {
        TerminalSession* session = nullptr;
        QString referenceKind;
    };

    // Any pointer may be null: nothing then binds.
    TerminalTargetBinder(TerminalManager* terminals, CanvasStore* canvas, AgentChatManager* chats);

    // Session identifiers in arguments: upper-case UUID text without braces.
    static QString idText(const QUuid& id);

    std::optional<Resolved> resolvedTerminalSession(const QString& reference, bool requiresRunning) const;
    // The coding-agent card the arguments' "terminal" names exactly, when its agent has exited
    // and no native chat of it runs; null otherwise.
    TerminalSession* exitedAgentCard(const QJsonObject& args) const;
    std::optional<BoundTerminal> boundTerminalReference(const QJsonObject& args, bool requiresRunning,
                                                        const std::optional<QString>& userIntent,
                                                        std::optional<ToolName> authorityTool) const;
    // Always requires a running target, and a non-empty "text".
    std::optional<BoundTerminal> boundTerminalTarget(const QJsonObject& args, const QString& userIntent,
                                                     ToolName authorityTool) const;
    // The draft the bound terminal lets this call continue: none to refuse, an absent
    // identity when there is no draft to continue.
    std::optional<std::optional<QString>> verifiedTerminalDraftIdentity(const QJsonObject& args,
                                                                        const BoundTerminal& terminal,
                                                                        bool allowsImmediateAuthoredSubmission) const;
    std::optional<BoundTerminal> boundTerminalAttachmentTarget(const QJsonObject& args,
                                                               const QString& userIntent) const;

    // The keyed forms of the binders above. A binding replaces every "_resolved_terminal_"
    // key the arguments carried: bound keys come only from a binding.
    std::optional<QJsonObject> bindTerminalReference(const QJsonObject& args, bool requiresRunning,
                                                     const std::optional<QString>& userIntent,
                                                     std::optional<ToolName> authorityTool) const;
    std::optional<QJsonObject> bindTerminalTarget(const QJsonObject& args, const QString& userIntent,
                                                  ToolName authorityTool) const;
    std::optional<QJsonObject> bindVerifiedTerminalDraft(const QJsonObject& args,
                                                         bool allowsImmediateAuthoredSubmission) const;
    std::optional<QJsonObject> bindTerminalAttachmentTarget(const QJsonObject& args, const QString& userIntent) const;
    // Never refuses: without a target the model's "reference" stands.
    QJsonObject locallyBindingCloseReference(const QJsonObject& args, const ToolExecutionContext& context) const;
    // The title of the active canvas's card whose id the reference is; none for any other text.
    std::optional<QString> cardTitle(const QString& reference) const;
    // The agent of the terminal a reference names; none for blank text or no session.
    std::optional<AgentKind> agentOfReferencedTerminal(const QString& reference) const;

    // One candidate per live session with a card on the active canvas.
    QList<TerminalSessionReferenceCandidate> liveReferenceCandidates() const;
    // One candidate per session with a card on the active canvas, running or not.
    QList<TerminalSessionReferenceCandidate> referenceCandidates() const;
    static TerminalSessionReferenceCandidate candidate(const TerminalSession& session);

    TerminalSession* session(const QUuid& id) const;
    // The native chat of that card, none when it has none.
    AgentChatSession* chatSession(const QUuid& id) const;
    std::optional<QUuid> focusedNodeID() const;

private:
    // The sessions of the active canvas's terminal cards in card order, only the live ones
    // when `liveOnly`.
    QList<TerminalSession*> activeSessions(bool liveOnly) const;

    TerminalManager* m_terminals;
    CanvasStore* m_canvas;
    AgentChatManager* m_chats;
};

}  // namespace qm
