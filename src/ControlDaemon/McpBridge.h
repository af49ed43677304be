#pragma once

#include <cstdio>
#include <expected>

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace qm::ControlDaemon {

// A coding agent's MCP server over standard input and output (newline-delimited
// JSON-RPC 2.0), relaying the tools of one per-task daemon reached on its socket: the
// agent is offered only the tools that daemon's session allows, and every call is one
// socket exchange. Blocking, single-threaded; ends at the end of its input.
class McpBridge {
public:
    explicit McpBridge(QString socketPath);

    // Serves until `input` ends; returns the process's exit status.
    int run(std::FILE* input, std::FILE* output);
    // The answer to one message, or an empty array for a notification.
    QByteArray handle(const QByteArray& line);

    // Newline-free compact JSON, as MCP's stdio framing needs.
    static QByteArray encoded(const QJsonObject& message);

private:
    QJsonObject dispatch(const QString& method, const QJsonValue& id, const QJsonObject& params);
    QJsonObject listTools(const QJsonValue& id);
    QJsonObject callTool(const QJsonValue& id, const QJsonObject& params);
    // One request line to the daemon and its envelope, from a peer of this user only.
    std::expected<QJsonObject, QString> exchange(const QJsonObject& request) const;

    QString m_socketPath;
};

}  // namespace qm::ControlDaemon
