#pragma once

#include <QJsonObject>
#include <QString>

// Who the client is, for agents that ask (their initialize requests).
namespace qm::AgentChatClientInfo {

// `applicationVersion` when it is not empty, else "dev".
QString version(const QString& applicationVersion);
// {"name": "Quillmere", "title": "Quillmere", "version": version(applicationVersion)}.
QJsonObject payload(const QString& applicationVersion);

}  // namespace qm::AgentChatClientInfo
