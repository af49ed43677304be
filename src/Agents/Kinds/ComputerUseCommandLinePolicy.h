#pragma once

#include <QString>
#include <QStringList>

#include "Agents/Kinds/ComputerUseMCPServer.h"

// How the computer-control tool server is written into an agent's command line.
namespace qm::ComputerUseCommandLinePolicy {

// The daemon's own arguments in tool-server mode.
QStringList mcpArguments(const ComputerUseMCPServer& server);
// Appended to a Claude Code command line: an inline, strict tool-server config and
// the one tool pattern it may use.
QStringList claudeArguments(const ComputerUseMCPServer& server);
// Appended to a Codex command line: three "--config" overrides for the server.
QStringList codexArguments(const ComputerUseMCPServer& server);

// A value in double quotes with backslash, double quote, line feed and carriage
// return escaped by a backslash, as config values expect.
QString quoted(const QString& value);

}  // namespace qm::ComputerUseCommandLinePolicy
