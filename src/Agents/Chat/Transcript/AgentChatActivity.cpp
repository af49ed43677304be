#include "Agents/Chat/Transcript/AgentChatActivity.h"

namespace qm {

std::optional<QString> AgentChatActivity::detail() const {
    switch (kind) {
    case Kind::retrying: {
        QString line = QStringLiteral("Provider retry %1 of %2 in %3s").arg(attempt).arg(maximum).arg(delaySeconds);
        if (statusCode) line += QStringLiteral(" \u00B7 HTTP ") + QString::number(*statusCode);
        return line + u'.';
    }
    case Kind::diagnostic: return text;
    default: return std::nullopt;
    }
}

const char* AgentChatActivity::stageName(Kind kind) {
    switch (kind) {
    case Kind::retrying: return "Retrying connection";
    case Kind::diagnostic: return "Provider notice";
    case Kind::waiting: return "Waiting for response";
    case Kind::thinking: return "Thinking";
    case Kind::responding: return "Responding";
    case Kind::tool: return "Running tool";
    case Kind::compacting: return "Compacting conversation";
    case Kind::reconnecting: return "Reconnecting";
    }
    return "";
}

}  // namespace qm
