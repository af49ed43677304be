#pragma once

#include <QString>

#include "Terminal/Sessions/Launch/AgentKind.h"

namespace qm {

// Why no terminal was created, or why finding an agent's program stopped.
class TerminalLaunchError {
public:
    enum class Kind {
        executableUnavailable,  // carries the agent
        invalidDirectory,       // carries the folder as the caller wrote it
        cancelled,              // the caller's token fired; nothing to show the user
    };

    static TerminalLaunchError executableUnavailable(AgentKind agent) { return {Kind::executableUnavailable, {}, agent}; }
    static TerminalLaunchError invalidDirectory(QString folder) {
        return {Kind::invalidDirectory, std::move(folder), AgentKind::shell};
    }
    static TerminalLaunchError cancelled() { return {Kind::cancelled, {}, AgentKind::shell}; }

    Kind kind() const { return kind_; }
    AgentKind agent() const { return agent_; }           // executableUnavailable
    const QString& folder() const { return folder_; }    // invalidDirectory

    bool operator==(const TerminalLaunchError&) const = default;

private:
    TerminalLaunchError(Kind kind, QString folder, AgentKind agent)
        : kind_(kind), folder_(std::move(folder)), agent_(agent) {}
    Kind kind_;
    QString folder_;
    AgentKind agent_;
};

QString describe(const TerminalLaunchError& error);

}  // namespace qm
