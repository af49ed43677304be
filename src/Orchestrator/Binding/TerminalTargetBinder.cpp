#include "Orchestrator/Binding/TerminalTargetBinder.h"

namespace qm {

TerminalTargetBinder::TerminalTargetBinder(TerminalManager* terminals, CanvasStore* canvas, AgentChatManager* chats)
    : m_terminals(terminals), m_canvas(canvas), m_chats(chats) {}

QString TerminalTargetBinder::idText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

std::optional<TerminalTargetBinder::Resolved> TerminalTargetBinder::resolvedTerminalSession(const QString&,
                                                                                            bool) const {
    return std::nullopt;
}

std::optional<QJsonObject> TerminalTargetBinder::bindTerminalReference(const QJsonObject&, bool,
                                                                       const std::optional<QString>&,
                                                                       const std::optional<QString>&) const {
    return std::nullopt;
}

std::optional<QJsonObject> TerminalTargetBinder::bindTerminalTarget(const QJsonObject&, const QString&,
                                                                    const QString&) const {
    return std::nullopt;
}

std::optional<QJsonObject> TerminalTargetBinder::bindVerifiedTerminalDraft(const QJsonObject&, bool) const {
    return std::nullopt;
}

std::optional<QJsonObject> TerminalTargetBinder::bindTerminalAttachmentTarget(const QJsonObject&,
                                                                              const QString&) const {
    return std::nullopt;
}

QJsonObject TerminalTargetBinder::locallyBindingCloseReference(const QJsonObject& args,
                                                               const ToolExecutionContext&) const {
    return args;
}

std::optional<AgentKind> TerminalTargetBinder::agentOfReferencedTerminal(const QString&) const { return std::nullopt; }

QList<TerminalSessionReferenceCandidate> TerminalTargetBinder::liveReferenceCandidates() const { return {}; }

QList<TerminalSessionReferenceCandidate> TerminalTargetBinder::referenceCandidates() const { return {}; }

TerminalSessionReferenceCandidate TerminalTargetBinder::candidate(const TerminalSession&) { return {}; }

TerminalSession* TerminalTargetBinder::session(const QUuid&) const { return nullptr; }

AgentChatSession* TerminalTargetBinder::chatSession(const QUuid&) const { return nullptr; }

std::optional<QUuid> TerminalTargetBinder::focusedNodeID() const { return std::nullopt; }

}  // namespace qm
