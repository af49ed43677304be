#pragma once

#include <optional>

#include <QString>

#include "RemoteKit/Protocol/RemoteCoding.h"

// A notice that an agent finished, failed or needs the user. Plain value; any thread.
namespace qm {

struct RemoteAttention {
    // Free text: "finished", "failed", "needsYou".
    QString kind;
    std::optional<QString> sessionId;
    QString title;
    std::optional<QString> message;

    bool operator==(const RemoteAttention&) const = default;
    void encode(RemoteObjectWriter& writer) const;
    static RemoteAttention decode(RemoteObjectReader& reader);
};

}  // namespace qm
