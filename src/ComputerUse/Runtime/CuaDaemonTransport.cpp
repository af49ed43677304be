#include "ComputerUse/Runtime/CuaDaemonTransport.h"

#include <mutex>

#include <QFuture>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QPromise>
#include <QThreadPool>

#include <QCoro/QCoroFuture>

#include "ComputerUse/Runtime/CuaDaemonExchange.h"
#include "Core/Tools/ToolCallKeys.h"
#include "Foundation/Text/DisplayText.h"

namespace qm {

QString CuaTransportError::description() const {
    switch (kind) {
    case Kind::systemCall: return QStringLiteral("The private controller connection failed: ") + detail;
    case Kind::daemonRejected: return detail;
    case Kind::invalidSocketPath: return QStringLiteral("The private controller socket path is invalid.");
    case Kind::responseTooLarge: return QStringLiteral("The private controller response exceeded its bound.");
    case Kind::emptyResponse: return QStringLiteral("The private controller closed without a response.");
    case Kind::malformedResponse: return QStringLiteral("The private controller returned malformed data.");
    case Kind::peerRejected:
        return QStringLiteral("The private controller connection failed: the peer is not this user.");
    case Kind::busy:
        return QStringLiteral(
            "The private controller is still busy with earlier requests that it has not answered; nothing "
            "was sent.");
    case Kind::cancelled:
        if (detail == CuaDaemonExchange::cancelledWhileReading)
            return QStringLiteral(
                "The private controller request was cancelled after it was sent; its answer was "
                "not awaited.");
        return QStringLiteral("The private controller request was cancelled; nothing was sent.");
    }
    return QStringLiteral("The private controller returned malformed data.");
}

namespace CuaDaemonTransport {
namespace {

using Exchanged = std::expected<CuaDaemonResponse, CuaTransportError>;

constexpr double kTransportToolTimeoutSeconds = 12.0;
constexpr qint64 kTransportToolMaximumBytes = 2'000'000;
constexpr double kTransportProbeTimeoutSeconds = 2.0;
constexpr qint64 kTransportProbeMaximumBytes = 64'000;
constexpr qsizetype kTransportErrorTextLimit = 2000;
// Exchanges block for up to twice their timeout each; several may be in flight at once
// (readiness polls beside tool calls), and none may wait behind unrelated work: the pool
// holds every daemon's full share of calls for this many daemons at once.
constexpr int kTransportPoolThreads = 8 * callsPerDaemon;

// The exchanges in flight per socket path.
class InFlight {
public:
    bool acquire(const QString& path) {
        const std::scoped_lock lock(m_lock);
        int& count = m_counts[path];
        if (count >= callsPerDaemon) return false;
        ++count;
        return true;
    }
    void release(const QString& path) {
        const std::scoped_lock lock(m_lock);
        const auto found = m_counts.find(path);
        if (found == m_counts.end()) return;
        if (--found.value() <= 0) m_counts.erase(found);
    }

private:
    std::mutex m_lock;
    QHash<QString, int> m_counts;
};

InFlight& inFlight() {
    static InFlight* const counts = new InFlight;
    return *counts;
}

// Never destroyed: an exchange still blocked at exit must not hold the process up.
QThreadPool& transportPool() {
    static QThreadPool* const pool = [] {
        auto* made = new QThreadPool;
        made->setObjectName(QStringLiteral("com.quillmere.cua-transport"));
        made->setMaxThreadCount(kTransportPoolThreads);
        return made;
    }();
    return *pool;
}

CuaTransportError transportError(CuaTransportError::Kind kind, QString detail = {}) {
    return CuaTransportError{kind, std::move(detail)};
}

std::expected<QJsonObject, CuaTransportError> responseEnvelope(const QByteArray& response) {
    const qsizetype end = response.indexOf('\n');
    const QByteArray line = end < 0 ? response : response.first(end);
    if (line.isEmpty()) return std::unexpected(transportError(CuaTransportError::Kind::malformedResponse));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::unexpected(transportError(CuaTransportError::Kind::malformedResponse));
    return document.object();
}

// The "text" strings of the text items, in order.
QStringList textItems(const QJsonValue& content) {
    QStringList texts;
    if (!content.isArray()) return texts;
    for (const QJsonValue& item : content.toArray()) {
        if (!item.isObject()) continue;
        const QJsonObject object = item.toObject();
        if (object.value(QLatin1String("type")) != QLatin1String("text")) continue;
        const QJsonValue text = object.value(QLatin1String("text"));
        if (text.isString()) texts.append(text.toString());
    }
    return texts;
}

QJsonObject marked(QJsonObject result, bool isError, const QStringList& texts) {
    if (!isError) return result;
    result.insert(GateKeys::kToolError, true);
    if (!texts.isEmpty() && !result.contains(GateKeys::kToolErrorText))
        result.insert(GateKeys::kToolErrorText, DisplayText::leadingGraphemes(texts.first(), kTransportErrorTextLimit));
    return result;
}

std::optional<QJsonObject> firstObjectText(const QStringList& texts) {
    for (const QString& text : texts) {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
        if (parseError.error == QJsonParseError::NoError && document.isObject()) return document.object();
    }
    return std::nullopt;
}

}  // namespace

QByteArray requestData(const QString& method, const std::optional<QString>& name,
                       const std::optional<QJsonObject>& arguments) {
    QJsonObject line;
    line.insert(QStringLiteral("method"), method);
    if (name) line.insert(QStringLiteral("name"), *name);
    if (arguments) line.insert(QStringLiteral("args"), *arguments);
    if (method == QLatin1String("call")) {
        line.insert(QStringLiteral("observation_origin"), QStringLiteral("direct"));
        line.insert(QStringLiteral("client_kind"), QStringLiteral("unknown"));
    }
    // A QJsonObject keeps its keys sorted, at every level, and compact output adds no space.
    return QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
}

std::expected<QJsonObject, CuaTransportError> toolResult(const QByteArray& response) {
    const auto envelope = responseEnvelope(response);
    if (!envelope) return std::unexpected(envelope.error());
    if (envelope->value(QLatin1String("ok")) != QJsonValue(true)) {
        // Cut as an error's text is: the daemon's words go on to the model and the log.
        const QJsonValue error = envelope->value(QLatin1String("error"));
        return std::unexpected(
            transportError(CuaTransportError::Kind::daemonRejected,
                           error.isString() ? DisplayText::leadingGraphemes(error.toString(), kTransportErrorTextLimit)
                                            : QStringLiteral("The private controller refused the request.")));
    }
    const QJsonValue resultValue = envelope->value(QLatin1String("result"));
    if (!resultValue.isObject()) return std::unexpected(transportError(CuaTransportError::Kind::malformedResponse));
    const QJsonObject result = resultValue.toObject();
    const bool isError = result.value(QLatin1String("isError")) == QJsonValue(true);
    const QStringList texts = textItems(result.value(QLatin1String("content")));

    const QJsonValue structured = result.value(QLatin1String("structuredContent"));
    if (structured.isObject()) return marked(structured.toObject(), isError, texts);
    if (auto parsed = firstObjectText(texts)) return marked(std::move(*parsed), isError, texts);
    if (isError) return marked(QJsonObject(), true, texts);
    return result;
}

QCoro::Task<std::expected<CuaDaemonResponse, CuaTransportError>> exchange(
    QString socketPath, QByteArray request, double timeoutSeconds, qint64 maximumBytes,
    std::shared_ptr<EffectCancellationToken> cancellationToken) {
    if (!inFlight().acquire(socketPath)) co_return std::unexpected(transportError(CuaTransportError::Kind::busy));
    auto promise = std::make_shared<QPromise<Exchanged>>();
    QFuture<Exchanged> future = promise->future();
    promise->start();
    transportPool().start([promise, socketPath = std::move(socketPath), request = std::move(request), timeoutSeconds,
                           maximumBytes, cancellationToken = std::move(cancellationToken)] {
        auto exchanged =
            CuaDaemonExchange::exchangeBlocking(socketPath, request, timeoutSeconds, maximumBytes, cancellationToken);
        inFlight().release(socketPath);
        promise->addResult(std::move(exchanged));
        promise->finish();
    });
    // The watcher behind the await lives on this thread: the caller resumes here.
    co_return co_await future;
}

QCoro::Task<bool> isReady(QString socketPath) {
    const QByteArray probe = requestData(QStringLiteral("metadata"), std::nullopt, std::nullopt);
    auto exchanging =
        exchange(std::move(socketPath), probe, kTransportProbeTimeoutSeconds, kTransportProbeMaximumBytes, nullptr);
    const Exchanged response = co_await exchanging;
    if (!response) co_return false;
    const auto envelope = responseEnvelope(response->bytes);
    co_return envelope && envelope->value(QLatin1String("ok")) == QJsonValue(true) &&
        envelope->value(QLatin1String("result")).isObject();
}

QCoro::Task<std::expected<QJsonObject, CuaTransportError>> callTool(
    QString socketPath, QString tool, QJsonObject arguments,
    std::shared_ptr<EffectCancellationToken> cancellationToken) {
    const QJsonObject labeled = CuaDriverSessionPolicy::labeled(std::move(arguments), tool);
    const QByteArray request = requestData(QStringLiteral("call"), tool, labeled);
    auto exchanging = exchange(std::move(socketPath), request, kTransportToolTimeoutSeconds, kTransportToolMaximumBytes,
                               std::move(cancellationToken));
    const Exchanged response = co_await exchanging;
    if (!response) co_return std::unexpected(response.error());
    co_return toolResult(response->bytes);
}

}  // namespace CuaDaemonTransport
}  // namespace qm
