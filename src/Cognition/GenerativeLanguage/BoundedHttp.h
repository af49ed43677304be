#pragma once

#include <expected>
#include <optional>
#include <stop_token>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QNetworkRequest>
#include <QString>

namespace qm {

class Clock;

// One HTTPS request to the model service under a deadline on the injected clock.
// TLS verification is Qt's default and is never relaxed here. Main thread only.
namespace BoundedHttp {

struct Response {
    QByteArray data;
    int statusCode = 0;
    std::optional<QString> retryAfter;  // the "Retry-After" header, when sent
};

enum class Method { get, post };

// Why a request got no response.
struct NoResponse {
    enum class Kind {
        // The deadline passed first.
        timedOut,
        // The network or the host could not be reached (offline, name not
        // resolved, connection refused, TLS failed).
        unreachable,
        // Something answered that is not HTTP.
        notHttp,
        // The caller stopped it.
        stopped,
    };
    Kind kind = Kind::timedOut;
    // For unreachable: the network layer's sentence, which names the host but never
    // carries a request header.
    QString description;
};

// The response, or why there is none; the losing transfer is aborted.
QCoro::Task<std::expected<Response, NoResponse>> send(Clock& clock, QNetworkRequest request, Method method,
                                                      QByteArray body, double timeout, std::stop_token stop = {});

// The response, or nothing on a transport failure, a reply that is not HTTP,
// the deadline (`timeout` seconds) or `stop`; the losing transfer is aborted.
QCoro::Task<std::optional<Response>> perform(Clock& clock, QNetworkRequest request, Method method, QByteArray body,
                                             double timeout, std::stop_token stop = {});

// Ends the shared connections and their network thread, aborting any request in
// flight; the next request starts afresh. For shutdown, so nothing of the
// connections outlives the event loop.
void releaseConnections();

}  // namespace BoundedHttp
}  // namespace qm
