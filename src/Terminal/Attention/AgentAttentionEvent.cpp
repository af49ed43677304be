#include "Terminal/Attention/AgentAttentionEvent.h"

namespace qm {

QString rawValue(AgentAttentionKind kind) {
    switch (kind) {
    case AgentAttentionKind::finished: return QStringLiteral("finished");
    case AgentAttentionKind::failed: return QStringLiteral("failed");
    case AgentAttentionKind::needsYou: return QStringLiteral("needsYou");
    }
    return {};
}

std::optional<AgentAttentionKind> AgentAttentionKinds::fromRawValue(const QString& text) {
    for (const AgentAttentionKind kind :
         {AgentAttentionKind::finished, AgentAttentionKind::failed, AgentAttentionKind::needsYou}) {
        if (rawValue(kind) == text) return kind;
    }
    return std::nullopt;
}

}  // namespace qm
