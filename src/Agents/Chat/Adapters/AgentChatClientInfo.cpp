#include "Agents/Chat/Adapters/AgentChatClientInfo.h"

namespace qm::AgentChatClientInfo {

QString version(const QString& applicationVersion) {
    return applicationVersion.isEmpty() ? QStringLiteral("dev") : applicationVersion;
}

QJsonObject payload(const QString& applicationVersion) {
    return {{QStringLiteral("name"), QStringLiteral("Quillmere")},
            {QStringLiteral("title"), QStringLiteral("Quillmere")},
            {QStringLiteral("version"), version(applicationVersion)}};
}

}  // namespace qm::AgentChatClientInfo
