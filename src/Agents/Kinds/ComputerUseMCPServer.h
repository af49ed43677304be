#pragma once

#include <QString>

namespace qm {

// The computer-control tool server one coding agent is given for a run. It lives
// here, below computer use, because the agent's command line carries it.
struct ComputerUseMCPServer {
    QString driverPath;  // the daemon executable the agent starts as its tool server
    QString socketPath;  // the per-task daemon's Unix socket
    QString hostAppId;   // the application the daemon serves

    bool operator==(const ComputerUseMCPServer&) const = default;
};

}  // namespace qm
