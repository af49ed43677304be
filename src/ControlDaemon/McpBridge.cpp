#include "ControlDaemon/McpBridge.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>

#include "DispatchAuthority/Driver/DriverToolVocabulary.h"

namespace qm::ControlDaemon {
namespace {

constexpr qsizetype kEnvelopeLimit = 4 * 1024 * 1024;
constexpr qsizetype kMessageLimit = 4 * 1024 * 1024;
// A tool call is bounded inside the daemon; this only keeps a wedged daemon from
// holding the agent for ever.
constexpr int kExchangeSeconds = 120;

constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;

// What an agent reads of a tool: whether it only observes, and what every tool needs.
QString toolDescription(const QString& tool) {
    if (DriverToolVocabulary::readOnlyTools().contains(tool))
        return QStringLiteral("%1: observes an app you may control without acting on it. Pass the app's pid.")
            .arg(tool);
    return QStringLiteral(
               "%1: acts on an app you may control. Pass the app's pid; observe its window with "
               "get_window_state before and check the result after.")
        .arg(tool);
}

QJsonObject reply(const QJsonValue& id, const QJsonObject& result) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"result", result}};
}

QJsonObject failure(const QJsonValue& id, int code, const QString& message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", QJsonObject{{"code", code}, {"message", message}}}};
}

QJsonObject textResult(const QString& text, bool isError) {
    return {{"isError", isError}, {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}};
}

QString bridgeSystemError(const char* call) {
    return QStringLiteral("%1: %2").arg(QLatin1String(call), QString::fromLocal8Bit(std::strerror(errno)));
}

std::expected<int, QString> connectedSocket(const QString& path) {
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address{};
    if (encoded.size() >= qsizetype(sizeof(address.sun_path)))
        return std::unexpected(QStringLiteral("the socket path is too long"));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(bridgeSystemError("socket"));
    const timeval limit{kExchangeSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        const QString reason = bridgeSystemError("connect");
        ::close(fd);
        return std::unexpected(reason);
    }
    // Whoever listens there must be this user's own daemon, not a stand-in.
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
        ::close(fd);
        return std::unexpected(QStringLiteral("the socket belongs to another user"));
    }
    return fd;
}

std::expected<QByteArray, QString> sendAndReceive(int fd, const QByteArray& request) {
    for (qsizetype done = 0; done < request.size();) {
        const ssize_t sent = ::send(fd, request.constData() + done, size_t(request.size() - done), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return std::unexpected(bridgeSystemError("write"));
        done += sent;
    }
    QByteArray response;
    char chunk[64 * 1024];
    while (!response.contains('\n')) {
        const ssize_t got = ::read(fd, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(bridgeSystemError("read"));
        if (got == 0) break;
        if (response.size() + got > kEnvelopeLimit) return std::unexpected(QStringLiteral("the answer is too large"));
        response.append(chunk, got);
    }
    return response;
}

}  // namespace

McpBridge::McpBridge(QString socketPath) : m_socketPath(std::move(socketPath)) {}

QByteArray McpBridge::encoded(const QJsonObject& message) {
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

int McpBridge::run(std::FILE* input, std::FILE* output) {
    const auto answerLine = [&](const QByteArray& line) {
        const QByteArray answer = handle(line.trimmed());
        if (answer.isEmpty()) return;
        std::fwrite(answer.constData(), 1, size_t(answer.size()), output);
        std::fputc('\n', output);
        std::fflush(output);
    };
    // read(), not fread(): each message is answered as soon as its line is complete.
    const int fd = ::fileno(input);
    QByteArray pending;
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        pending.append(chunk, got);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (!line.trimmed().isEmpty()) answerLine(line);
        }
        if (pending.size() > kMessageLimit) {
            answerLine(QByteArray());  // answered as a parse error
            pending.clear();
        }
    }
    if (!pending.trimmed().isEmpty()) answerLine(pending);
    return 0;
}

QByteArray McpBridge::handle(const QByteArray& line) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError) return encoded(failure(QJsonValue::Null, kParseError, "Parse error"));
    if (!document.isObject()) return encoded(failure(QJsonValue::Null, kInvalidRequest, "Invalid Request"));
    const QJsonObject message = document.object();
    const QJsonValue id = message.value("id");
    const QJsonValue method = message.value("method");
    if (!method.isString()) {
        // An answer to a request of ours (we make none) or a malformed message.
        if (message.contains("result") || message.contains("error")) return {};
        return encoded(failure(id.isUndefined() ? QJsonValue::Null : id, kInvalidRequest, "Invalid Request"));
    }
    const QJsonObject answer = dispatch(method.toString(), id, message.value("params").toObject());
    // A notification (no id) is never answered.
    if (id.isUndefined()) return {};
    return encoded(answer);
}

QJsonObject McpBridge::dispatch(const QString& method, const QJsonValue& id, const QJsonObject& params) {
    if (method == u"initialize") {
        QString version = params.value("protocolVersion").toString();
        if (version.isEmpty()) version = QStringLiteral("2025-06-18");
        return reply(id, {{"protocolVersion", version},
                          {"capabilities", QJsonObject{{"tools", QJsonObject{}}}},
                          {"serverInfo", QJsonObject{{"name", "quillmere_computer"}, {"version", "1.0"}}}});
    }
    if (method == u"ping") return reply(id, {});
    if (method == u"tools/list") return listTools(id);
    if (method == u"tools/call") return callTool(id, params);
    return failure(id, kMethodNotFound, QStringLiteral("Method not found: %1").arg(method));
}

QJsonObject McpBridge::listTools(const QJsonValue& id) {
    const auto envelope = exchange({{"method", "metadata"}});
    if (!envelope) return failure(id, kInternalError, envelope.error());
    if (!envelope->value("ok").toBool())
        return failure(id, kInternalError, QStringLiteral("The local control service is not ready."));
    QJsonArray tools;
    for (const QJsonValue& name : envelope->value("result").toObject().value("tools").toArray()) {
        const QString tool = name.toString();
        if (tool.isEmpty()) continue;
        tools.append(QJsonObject{
            {"name", tool}, {"description", toolDescription(tool)}, {"inputSchema", QJsonObject{{"type", "object"}}}});
    }
    return reply(id, {{"tools", tools}});
}

QJsonObject McpBridge::callTool(const QJsonValue& id, const QJsonObject& params) {
    const QString name = params.value("name").toString();
    const QJsonValue arguments = params.value("arguments");
    if (name.isEmpty()) return failure(id, kInvalidParams, QStringLiteral("tools/call needs a tool name."));
    if (!arguments.isUndefined() && !arguments.isNull() && !arguments.isObject())
        return failure(id, kInvalidParams, QStringLiteral("tools/call arguments must be an object."));
    const auto envelope = exchange({{"method", "call"}, {"name", name}, {"args", arguments.toObject()}});
    if (!envelope) return reply(id, textResult(envelope.error(), true));
    if (!envelope->value("ok").toBool()) {
        QString text = envelope->value("error").toString();
        if (text.isEmpty()) text = QStringLiteral("The local control service refused the request.");
        return reply(id, textResult(text, true));
    }
    QJsonObject result = envelope->value("result").toObject();
    // MCP results carry content; a structured-only result is repeated as its text.
    if (!result.value("content").isArray()) {
        const QJsonObject structured = result.value("structuredContent").toObject();
        result.insert("content",
                      QJsonArray{QJsonObject{{"type", "text"}, {"text", QString::fromUtf8(encoded(structured))}}});
    }
    return reply(id, result);
}

std::expected<QJsonObject, QString> McpBridge::exchange(const QJsonObject& request) const {
    const auto fd = connectedSocket(m_socketPath);
    if (!fd) return std::unexpected(QStringLiteral("The local control service is not reachable: %1").arg(fd.error()));
    const auto response = sendAndReceive(*fd, encoded(request) + '\n');
    ::close(*fd);
    if (!response)
        return std::unexpected(QStringLiteral("The local control service did not answer: %1").arg(response.error()));
    const QByteArray line = response->left(response->indexOf('\n') < 0 ? response->size() : response->indexOf('\n'));
    const QJsonDocument document = QJsonDocument::fromJson(line);
    if (!document.isObject())
        return std::unexpected(QStringLiteral("The local control service answered malformed data."));
    return document.object();
}

}  // namespace qm::ControlDaemon
