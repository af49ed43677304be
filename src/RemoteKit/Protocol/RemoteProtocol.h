#pragma once

#include <cstdint>
#include <string_view>

namespace qm {

// The fixed constants both ends of remote control agree on.
struct RemoteProtocol {
    RemoteProtocol() = delete;
    // Stated by both peers in the handshake; another version is refused.
    static constexpr int version = 1;
    // A direct connection is "ws://" + host and port + this path.
    static constexpr std::string_view webSocketPath = "/remote";
    // The DNS-SD service type the listener is announced under.
    static constexpr std::string_view bonjourType = "_quillmere-remote._tcp";
    static constexpr std::uint16_t defaultPort = 47821;
};

}  // namespace qm
