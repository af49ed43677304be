#include "Terminal/Attention/AgentAttentionEvent.h"

#include <QStringList>

namespace qm {

QString rawValue(AgentAttentionKind kind) {
    switch (kind) {
    case AgentAttentionKind::finished: return QStringLiteral("finished");
    case AgentAttentionKind::failed: return QStringLiteral("failed");
    case AgentAttentionKind::needsYou: return QStringLiteral("needsYou");
    }
    return {};
}

namespace {

QString attentionKindPhrase(AgentAttentionKind kind) {
    switch (kind) {
    case AgentAttentionKind::finished: return QStringLiteral("finished");
    case AgentAttentionKind::failed: return QStringLiteral("stopped with an error");
    case AgentAttentionKind::needsYou: return QStringLiteral("needs you");
    }
    return {};
}

}  // namespace

QString AgentAttentionEvent::accessibilityDescription() const {
    QStringList parts{displayName(agent) + u' ' + attentionKindPhrase(kind), terminalTitle};
    // The active workspace goes unsaid: the user is looking at it.
    if (workspaceName && !isInActiveWorkspace) parts.append(QStringLiteral("in ") + *workspaceName);
    // Always last, even empty, so the sentence keeps its shape.
    parts.append(detail);
    return parts.join(QStringLiteral(". "));
}

std::optional<AgentAttentionKind> AgentAttentionKinds::fromRawValue(const QString& text) {
    for (const AgentAttentionKind kind :
         {AgentAttentionKind::finished, AgentAttentionKind::failed, AgentAttentionKind::needsYou}) {
        if (rawValue(kind) == text) return kind;
    }
    return std::nullopt;
}

}  // namespace qm
