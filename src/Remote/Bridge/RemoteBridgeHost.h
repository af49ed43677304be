#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QUuid>

#include "RemoteKit/Protocol/RemoteResponse.h"
#include "RemoteKit/Protocol/RemoteSnapshot.h"

namespace qm {

class TerminalSession;

// Whether a push pass builds a snapshot at once or only when its turn comes.
enum class RemoteSnapshotPass { whenDue, forced };

// What the bridge's request operations ask of the bridge itself: pushing, snapshots and
// the members that several operations share. Main thread only.
class RemoteBridgeHost {
public:
    virtual ~RemoteBridgeHost() = default;

    virtual void pushChanges(RemoteSnapshotPass pass) = 0;
    virtual RemoteSnapshot makeSnapshot() = 0;
    // A forced push, then ok with a snapshot built after it.
    virtual RemoteResponse okWithSnapshot(qint64 id) = 0;
    // The open card whose identifier's text is `id`; none for absent or non-UUID text.
    virtual TerminalSession* session(const std::optional<QString>& id) const = 0;
    // A card shown as a native chat gets its chat session started; nothing else.
    virtual void ensureChatStarted(const QUuid& id) = 0;
    // True when that workspace is active at the end.
    virtual QCoro::Task<bool> switchWorkspace(QUuid id) = 0;
    // True when the card's workspace is active at the end, or it belongs to none.
    virtual QCoro::Task<bool> bringWorkspaceForward(QUuid sessionID) = 0;
};

}  // namespace qm
