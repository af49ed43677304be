#pragma once

#include <cstddef>
#include <expected>
#include <variant>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include "RemoteKit/Protocol/RemoteCoding.h"
#include "RemoteKit/Transports/RemoteRelayError.h"

namespace qm {

// A failure below the protocol: the connection could not be made, broke, timed out or
// was cancelled. `description` is the network library's own text.
struct RemoteNetworkError {
    enum class Kind { failed, timedOut, cancelled };
    Kind kind = Kind::failed;
    QString description;

    bool operator==(const RemoteNetworkError&) const = default;
};

QString describe(const RemoteNetworkError& error);

// Why a transport or the relay client failed: the network's error unchanged, the relay's
// refusal, or a reply that did not decode.
using RemoteTransportError = std::variant<RemoteNetworkError, RemoteRelayError, RemoteCodingError>;
QString describe(const RemoteTransportError& error);

// One received frame. A type of its own: an expected of a bare byte array cannot be
// awaited from a QCoro task under g++ 12 (a null pointer converts to the byte array, and
// the expected's comparison with the coroutine handle then recurses).
struct RemoteFrame {
    explicit RemoteFrame(QByteArray frame) : bytes(std::move(frame)) {}
    RemoteFrame(std::nullptr_t) = delete;

    QByteArray bytes;
};

template <class T>
using RemoteTransportResult = std::expected<T, RemoteTransportError>;

// Carries whole frames between the phone and the computer: one send at one end is one
// receive at the other. An implementation belongs to the thread that made it; it is
// shared by its owner and the tasks that use it.
class RemoteFrameTransport {
public:
    virtual ~RemoteFrameTransport();

    // Whether the client above must check the connection itself now and then.
    virtual bool needsKeepAlive() const = 0;
    // Done once the transport has taken the frame.
    virtual QCoro::Task<RemoteTransportResult<void>> send(QByteArray frame) = 0;
    // The next frame in arrival order; several receivers may wait, each frame goes to one.
    virtual QCoro::Task<RemoteTransportResult<RemoteFrame>> receive() = 0;
    // Ends the transport; later and pending sends and receives fail. Safe to repeat.
    virtual void close() = 0;
};

}  // namespace qm
