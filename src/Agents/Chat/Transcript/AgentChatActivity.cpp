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

}  // namespace qm
