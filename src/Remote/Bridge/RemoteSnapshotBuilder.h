#pragma once

#include <functional>
#include <optional>

#include <QString>

#include "Remote/Bridge/RemoteBridgeServices.h"
#include "RemoteKit/Protocol/RemoteSnapshot.h"

namespace qm {

class TerminalSession;

// The whole computer at a glance for the phone's home screen: workspaces, every card with
// its state, everything waiting on the user, and the agents' load and limits. Reads live
// state and changes nothing. Main thread.
class RemoteSnapshotBuilder {
public:
    struct Sources {
        const RemoteBridgeServices& services;
        // This computer's identifier and name, as the server holds them.
        QString macId;
        QString macName;
        // The conversation's title kept by the history mirror.
        std::function<std::optional<QString>(const TerminalSession&, const std::optional<QString>&)> title;
    };

    explicit RemoteSnapshotBuilder(Sources sources);

    RemoteSnapshot makeSnapshot() const;

private:
    Sources m_sources;
};

}  // namespace qm
