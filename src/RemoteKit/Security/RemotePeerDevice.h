#pragma once

#include <QString>

#include "RemoteKit/Protocol/RemoteCoding.h"

// A phone as it named itself in an accepted hello. A value; any thread.
namespace qm {

struct RemotePeerDevice {
    QString id;
    QString name;
    // Exactly as received in the hello, not re-encoded.
    QString publicKey;

    bool operator==(const RemotePeerDevice&) const = default;
    void encode(RemoteObjectWriter& writer) const;
    static RemotePeerDevice decode(RemoteObjectReader& reader);
};

}  // namespace qm
