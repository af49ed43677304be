#pragma once

#include <optional>

#include <QByteArray>
#include <QHash>

namespace qm::test {

// One HTTP/1.1 request as a loopback test server read it.
struct LoopbackHttpRequest {
    QByteArray method;
    QByteArray target;                      // path and query as sent
    QHash<QByteArray, QByteArray> headers;  // names lower-cased
    QByteArray body;
};

// Takes the first whole request (head and Content-Length body) off the front of
// `buffer`; none while it has not all arrived.
std::optional<LoopbackHttpRequest> takeHttpRequest(QByteArray& buffer);

}  // namespace qm::test
