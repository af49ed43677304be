#pragma once

#include <QByteArray>

namespace qm::BrowserProxySocket {

// A refusal the proxy writes before it closes a client: status line, "Connection: close"
// and an empty body.
QByteArray response(int status, const char* reason);

// Writes what the socket takes at once (never waits for it to drain, never raises
// SIGPIPE), then closes it.
void sendBestEffortAndClose(int fd, const QByteArray& data);

// Closes `fd` if open and marks it closed (-1).
void closeSocket(int& fd);

}  // namespace qm::BrowserProxySocket
