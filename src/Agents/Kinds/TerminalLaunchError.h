#pragma once

#include <QString>

#include "Agents/Kinds/AgentKind.h"

namespace qm {

// Why no terminal was created, or why finding an agent's program stopped.
class TerminalLaunchError {
public:
    enum class Kind {
        executableUnavailable,  // carries the agent
        invalidDirectory,       // carries the folder as the caller wrote it
        cancelled,              // the caller's token fired; nothing to show the user
    };

    static TerminalLaunchError executableUnavailable(AgentKind agent) {
        return {Kind::executableUnavailable, {}, agent};
    }
    static TerminalLaunchError invalidDirectory(QString folder) {
        return {Kind::invalidDirectory, std::move(folder), AgentKind::shell};
    }
    static TerminalLaunchError cancelled() { return {Kind::cancelled, {}, AgentKind::shell}; }

    Kind kind() const { return m_kind; }
    AgentKind agent() const { return m_agent; }         // executableUnavailable
    const QString& folder() const { return m_folder; }  // invalidDirectory

    bool operator==(const TerminalLaunchError&) const = default;

private:
    TerminalLaunchError(Kind kind, QString folder, AgentKind agent)
        : m_kind(kind), m_folder(std::move(folder)), m_agent(agent) {}
    Kind m_kind;
    QString m_folder;
    AgentKind m_agent;
};

QString describe(const TerminalLaunchError& error);

}  // namespace qm
