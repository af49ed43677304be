#pragma once

#include <expected>
#include <memory>

#include <QByteArray>
#include <QString>

#include "ComputerUse/Runtime/CuaDaemonTransport.h"

// The blocking body of one transport exchange, for the transport's own pool threads:
// connect, check the peer, write the request, read until a line feed or the end.
namespace qm::CuaDaemonExchange {

// The detail of a `cancelled` error whose request had already been written.
inline constexpr auto cancelledWhileReading = "read";

// Blocks for at most the connect and write waits plus twice `timeoutSeconds` of reading.
std::expected<CuaDaemonResponse, CuaTransportError> exchangeBlocking(
    const QString& socketPath, const QByteArray& request, double timeoutSeconds, qint64 maximumBytes,
    const std::shared_ptr<EffectCancellationToken>& cancellationToken);

}  // namespace qm::CuaDaemonExchange
