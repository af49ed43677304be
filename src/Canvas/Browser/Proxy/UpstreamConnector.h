#pragma once

#include <QString>

namespace qm {

// Opens the proxy's upstream connections. The proxy hands it only addresses its own verdict
// allowed; a test run installs one that sends every connection to a loopback listener.
class UpstreamConnector {
public:
    virtual ~UpstreamConnector() = default;
    // A non-blocking stream socket whose connect to `address` (numeric IPv4 or IPv6) and
    // `port` has begun (or finished), close-on-exec; -1 with errno set when it could not
    // begin. The proxy owns and closes the socket.
    virtual int beginConnect(const QString& address, quint16 port) = 0;

    // The system's sockets unless a test run installed its own.
    static UpstreamConnector& installed();
    // Replaces the installed connector for the rest of the process (test runs only); null
    // restores the system's.
    static void install(UpstreamConnector* connector);
};

}  // namespace qm
