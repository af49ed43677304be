#include "Agents/Kinds/ComputerUseCommandLinePolicy.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace qm::ComputerUseCommandLinePolicy {
namespace {

const QString kServerName = QStringLiteral("quillmere_computer");

}  // namespace

QStringList mcpArguments(const ComputerUseMCPServer& server) {
    return {"mcp", "--embedded", "--socket", server.socketPath, "--host-bundle-id", server.hostAppId};
}

QStringList claudeArguments(const ComputerUseMCPServer& server) {
    const QJsonObject definition{
        {"type", "stdio"},
        {"command", server.driverPath},
        {"args", QJsonArray::fromStringList(mcpArguments(server))},
    };
    const QJsonObject config{{"mcpServers", QJsonObject{{kServerName, definition}}}};
    // Compact output with sorted keys; slashes escaped as the agent has always been given them.
    QString json = QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact));
    json.replace(QLatin1Char('/'), QStringLiteral("\\/"));
    return {"--mcp-config", json, "--strict-mcp-config", "--allowedTools", "mcp__" + kServerName};
}

QStringList codexArguments(const ComputerUseMCPServer& server) {
    QStringList arguments;
    for (const QString& argument : mcpArguments(server)) arguments.append(quoted(argument));
    const QString prefix = "mcp_servers." + kServerName;
    return {
        "--config", prefix + ".command=" + quoted(server.driverPath),
        "--config", prefix + ".args=[" + arguments.join(QLatin1Char(',')) + "]",
        "--config", prefix + ".tool_timeout_sec=120",
    };
}

QString quoted(const QString& value) {
    QString escaped = value;
    // Backslashes first, so the ones added below are not doubled.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    escaped.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    escaped.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

}  // namespace qm::ComputerUseCommandLinePolicy
