#pragma once

#include <optional>

#include <QString>

namespace qm::BrowserProxyRequestPolicy {

// The one request the browser proxy serves: a tunnel to port 443 of a named host.
struct Request {
    // Lower case, as the URL parser gave it.
    QString host;
    quint16 port = 443;

    bool operator==(const Request&) const = default;
};

// Reads "CONNECT host:443 HTTP/1.1" from a header (the text up to and including its blank
// line); other header lines are ignored. None for any other method, version, authority or
// port. Pure.
std::optional<Request> parseCONNECTHeader(const QString& header);

}  // namespace qm::BrowserProxyRequestPolicy
