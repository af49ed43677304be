#pragma once

#include <expected>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

namespace qm {

class EffectCancellationToken;

// Why one exchange with a control daemon failed; no text names the daemon itself.
struct CuaTransportError {
    enum class Kind {
        systemCall,         // "The private controller connection failed: " + detail
        daemonRejected,     // the daemon's own refusal text
        invalidSocketPath,  // "The private controller socket path is invalid."
        responseTooLarge,   // "The private controller response exceeded its bound."
        emptyResponse,      // "The private controller closed without a response."
        malformedResponse,  // "The private controller returned malformed data."
        peerRejected,       // the socket's peer is not this user (SO_PEERCRED)
        // The caller's token was cancelled: before the request went out (no detail), or
        // after it was written, while its answer was awaited (detail "read").
        cancelled,
        // Refused at once, nothing sent: the daemon already holds as many exchanges as one
        // daemon may, so it is likely hung and a further call would only wait behind them.
        busy,
    };
    Kind kind = Kind::malformedResponse;
    QString detail;  // systemCall: "connect: No such file or directory"; daemonRejected: the message

    QString description() const;
};

// The raw bytes of one answer: its first line and whatever came with it. (Wrapped: a bare
// QByteArray converts from nullptr, which sends GCC 12's lookup of the coroutine handle's
// comparison in circles.)
struct CuaDaemonResponse {
    QByteArray bytes;
};

// The only way the application speaks to a running control daemon: one request line
// and one response line over a fresh connection to its Unix stream socket. Stateless;
// the blocking exchange runs on the transport's own thread pool, never on the caller's
// thread, so every call may be awaited from the main thread.
namespace CuaDaemonTransport {

// The compact, key-sorted request line with its line feed.
QByteArray requestData(const QString& method, const std::optional<QString>& name,
                       const std::optional<QJsonObject>& arguments);

// The tool result of a response: the structured result, marked with "_is_error" and
// "_error_text" when the daemon flagged the tool as failed.
std::expected<QJsonObject, CuaTransportError> toolResult(const QByteArray& response);

// One exchange: per-call send and receive timeouts, a total deadline of twice the
// timeout for the answer, a response bound, and the caller's token (consulted before
// connecting, before writing and while the answer is awaited). The raw response bytes.
// At most `callsPerDaemon` exchanges with one socket are in flight; beyond them a call is
// refused at once, so a daemon that never answers holds no other daemon's calls up.
inline constexpr int callsPerDaemon = 8;
QCoro::Task<std::expected<CuaDaemonResponse, CuaTransportError>> exchange(
    QString socketPath, QByteArray request, double timeoutSeconds, qint64 maximumBytes,
    std::shared_ptr<EffectCancellationToken> cancellationToken);

// The readiness probe: true only for "ok" true with an object "result" to "metadata".
QCoro::Task<bool> isReady(QString socketPath);

// Every daemon tool call: labels the arguments with the session, 12 s per wait,
// 2,000,000 bytes at most.
QCoro::Task<std::expected<QJsonObject, CuaTransportError>> callTool(
    QString socketPath, QString tool, QJsonObject arguments,
    std::shared_ptr<EffectCancellationToken> cancellationToken);

}  // namespace CuaDaemonTransport

// Which daemon tools are scoped to the application's controller session.
namespace CuaDriverSessionPolicy {

bool acceptsSession(const QString& tool);
// Adds "session": "quillmere" to a session-scoped tool's arguments unless a non-empty
// label is already there.
QJsonObject labeled(QJsonObject arguments, const QString& tool);

}  // namespace CuaDriverSessionPolicy

}  // namespace qm
