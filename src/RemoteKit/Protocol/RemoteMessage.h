#pragma once

#include <variant>

#include "RemoteKit/Protocol/RemoteCoding.h"
#include "RemoteKit/Protocol/RemoteEvent.h"
#include "RemoteKit/Protocol/RemoteRequest.h"
#include "RemoteKit/Protocol/RemoteResponse.h"

// The envelope of every message after the handshake: {"t":"req","request":…},
// {"t":"res","response":…} or {"t":"evt","event":…}. Requests travel from the phone,
// responses and events from the computer; each side acts only on what travels
// towards it. Plain value; any thread.
namespace qm {

struct RemoteMessage {
    std::variant<RemoteRequest, RemoteResponse, RemoteEvent> payload;

    const RemoteRequest* request() const { return std::get_if<RemoteRequest>(&payload); }
    const RemoteResponse* response() const { return std::get_if<RemoteResponse>(&payload); }
    const RemoteEvent* event() const { return std::get_if<RemoteEvent>(&payload); }

    bool operator==(const RemoteMessage&) const = default;
    void encode(RemoteObjectWriter& writer) const;
    // The other cases' payload keys are ignored.
    static RemoteMessage decode(RemoteObjectReader& reader);
};

}  // namespace qm
