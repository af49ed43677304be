#include "Agents/Chat/Adapters/AgentJSONRPCClient.h"

#include <chrono>
#include <coroutine>
#include <span>
#include <utility>

#include <QVarLengthArray>

#include "Agents/Chat/Transcript/AgentChatJsonTree.h"
#include "Agents/Chat/Transcript/AgentChatProtocolSupport.h"

namespace qm {

namespace P = AgentChatProtocolSupport;

namespace {

// The messages written, built outside the coroutine: GCC 12 miscompiles initializer
// lists inside them.
QJsonObject envelope() {
    QJsonObject message;
    message.insert(QStringLiteral("jsonrpc"), QStringLiteral("2.0"));
    return message;
}

QJsonObject requestMessage(std::int64_t id, const QString& method, const QJsonObject& params) {
    QJsonObject message = envelope();
    message.insert(QStringLiteral("id"), static_cast<qint64>(id));
    message.insert(QStringLiteral("method"), method);
    message.insert(QStringLiteral("params"), params);
    return message;
}

QString timeoutText(const QString& method, Nanoseconds timeout) {
    // The whole seconds, the fraction dropped: 2.5 seconds reads "2 seconds".
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
    return method + QStringLiteral(" timed out after ") + QString::number(seconds) + QStringLiteral(" seconds.");
}

QString errorText(const QJsonObject& error) {
    QString text = P::string(error.value(QLatin1String("message"))).value_or(QStringLiteral("JSON-RPC error"));
    if (const auto data = P::string(error.value(QLatin1String("data")))) text += QStringLiteral(": ") + *data;
    return text;
}

}  // namespace

AgentJSONRPCResultMembers AgentJSONRPCResultMembers::only(std::vector<Path> paths) {
    AgentJSONRPCResultMembers members;
    members.m_paths = std::move(paths);
    return members;
}

namespace {

// The members on `paths` under `from`, their keys from `depth` on, at the same places: an
// object on the way of several paths is read once and put in once, where copying each path
// alone took it back out and put it in again for each. A path that ends at a member takes
// it whole, whatever deeper paths ask of it.
QJsonObject membersOn(const AgentChatJsonObject& from, std::span<const AgentJSONRPCResultMembers::Path* const> paths,
                      std::size_t depth) {
    QJsonObject into;
    // A caller names a few paths: these stay on the stack.
    QVarLengthArray<bool, 8> taken(qsizetype(paths.size()), false);
    QVarLengthArray<const AgentJSONRPCResultMembers::Path*, 8> deeper;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (taken[qsizetype(i)]) continue;
        const QLatin1StringView key = (*paths[i])[depth];
        bool whole = false;
        deeper.clear();
        for (std::size_t j = i; j < paths.size(); ++j) {
            if (taken[qsizetype(j)] || (*paths[j])[depth] != key) continue;
            taken[qsizetype(j)] = true;
            if (paths[j]->size() == depth + 1)
                whole = true;
            else
                deeper.push_back(paths[j]);
        }
        const AgentChatJsonValue value = from.value(key);
        if (value.isUndefined()) continue;
        if (whole)
            into.insert(key, value.toJsonValue());
        else if (value.isObject())
            into.insert(key,
                        membersOn(value.toObject(), std::span(deeper.data(), std::size_t(deeper.size())), depth + 1));
    }
    return into;
}

}  // namespace

AgentJSONRPCResultMembers AgentJSONRPCResultMembers::readingWith(Reader reader) && {
    m_reader = std::move(reader);
    return std::move(*this);
}

QJsonObject AgentJSONRPCResultMembers::read(const AgentChatJsonObject& result) const {
    if (m_reader.tree) m_reader.tree(result);
    if (!m_paths) return result.toJsonObject();
    QVarLengthArray<const Path*, 8> paths;
    for (const Path& path : *m_paths)
        if (!path.empty()) paths.push_back(&path);
    return membersOn(result, std::span(paths.data(), std::size_t(paths.size())), 0);
}

QJsonObject AgentJSONRPCResultMembers::read(const QJsonObject& result) const {
    if (m_reader.qt) m_reader.qt(result);
    return result;
}

std::shared_ptr<AgentJSONRPCClient> AgentJSONRPCClient::create(Clock& clock, AgentChatProcessLimits limits) {
    std::shared_ptr<AgentJSONRPCClient> client(new AgentJSONRPCClient(clock, limits));
    client->wire();
    return client;
}

AgentJSONRPCClient::AgentJSONRPCClient(Clock& clock, AgentChatProcessLimits limits)
    : m_clock(clock), m_process(clock, limits, AgentChatProcess::OutputReading::jsonLines) {}

AgentJSONRPCClient::~AgentJSONRPCClient() {
    for (const auto& [id, request] : m_pending)
        if (request.timeout) m_clock.cancel(*request.timeout);
}

void AgentJSONRPCClient::wire() {
    const std::weak_ptr<AgentJSONRPCClient> weak = weak_from_this();
    // Each holds the client for the call: a callback may make the adapter drop it.
    m_process.onLine = [weak](const QByteArray& line) {
        if (const auto client = weak.lock()) client->handle(line);
    };
    m_process.onStderrLines = [weak](const QStringList& lines) {
        const auto client = weak.lock();
        if (!client) return;
        for (const QString& line : lines)
            if (client->onStderrLine) client->onStderrLine(line);
    };
    m_process.onFailure = [weak](const AgentChatAdapterError& error) {
        if (const auto client = weak.lock(); client && client->onFailure) client->onFailure(error);
    };
    m_process.onExit = [weak](std::optional<std::int32_t> status) {
        if (const auto client = weak.lock()) client->handleExit(status);
    };
}

QCoro::Task<AgentJSONRPCClient::Result> AgentJSONRPCClient::request(QString method, QJsonObject params,
                                                                    std::optional<Nanoseconds> timeout,
                                                                    std::function<void()> onSubmitted,
                                                                    AgentJSONRPCResultMembers members) {
    auto keep = shared_from_this();
    if (!m_process.isRunning()) co_return std::unexpected(AgentChatAdapterError::notRunning());
    const std::int64_t id = ++m_nextID;
    const std::weak_ptr<AgentJSONRPCClient> weak = keep;
    auto continuation = std::make_shared<Continuation>();
    m_pending[id].continuation = continuation;
    m_pending[id].members = std::move(members);
    if (timeout) {
        m_pending[id].timeout = m_clock.schedule(*timeout, [weak, id, text = timeoutText(method, *timeout)] {
            if (const auto client = weak.lock())
                client->complete(id, std::unexpected(AgentChatAdapterError::protocolFailure(text)));
        });
    }
    auto submitted = std::make_shared<std::function<void()>>(std::move(onSubmitted));
    m_pending[id].onSubmitted = submitted;
    write(requestMessage(id, method, params),
          [weak, id, submitted](std::expected<void, AgentChatAdapterError> written) {
              if (written) {
                  if (const auto told = std::exchange(*submitted, {})) told();
                  return;
              }
              if (const auto client = weak.lock()) client->complete(id, std::unexpected(written.error()));
          });
    Continuation::Awaiter answered{continuation};
    co_return co_await answered;
}

void AgentJSONRPCClient::notify(const QString& method, const QJsonObject& params) {
    QJsonObject message = envelope();
    message.insert(QStringLiteral("method"), method);
    message.insert(QStringLiteral("params"), params);
    write(message);
}

void AgentJSONRPCClient::respond(const QJsonValue& id, const QJsonValue& result) {
    QJsonObject message = envelope();
    message.insert(QStringLiteral("id"), id);
    message.insert(QStringLiteral("result"), result);
    write(message);
}

void AgentJSONRPCClient::respond(const QJsonValue& id, std::int64_t errorCode, const QString& message) {
    QJsonObject error;
    error.insert(QStringLiteral("code"), static_cast<qint64>(errorCode));
    error.insert(QStringLiteral("message"), message);
    QJsonObject response = envelope();
    response.insert(QStringLiteral("id"), id);
    response.insert(QStringLiteral("error"), error);
    write(response);
}

void AgentJSONRPCClient::write(const QJsonObject& message,
                               std::function<void(std::expected<void, AgentChatAdapterError>)> completion) {
    // The house writer keeps integers (ids up to 2^63 - 1) exact, writes "/" as "\/" and
    // a non-finite number, which JSON cannot carry, as null.
    m_process.send(P::jsonLine(message), std::move(completion));
}

void AgentJSONRPCClient::handle(const QByteArray& line) {
    if (m_tree.notification) {
        // simdjson reads the lines it takes as Qt's reader would; Qt's reader takes the rest,
        // decoded. The bytes go to simdjson as they came: it takes only valid UTF-8, and valid
        // UTF-8 decodes and encodes back to the same bytes.
        if (const AgentChatJsonTree* tree = m_process.lineTree()) {
            const AgentChatJsonObject message = tree->root();
            const AgentChatJsonValue method = message.value(QLatin1String("method"));
            const AgentChatJsonValue id = message.value(QLatin1String("id"));
            if (method.isString() && id.isUndefined()) {
                m_tree.notification(method.toString(), message.value(QLatin1String("params")).toObject());
                return;
            }
            if (method.isString() && m_tree.request) {
                m_tree.request(id.toJsonValue(), method.toString(), message.value(QLatin1String("params")).toObject());
                return;
            }
            if (method.isString()) {
                handleMessage(message.toJsonObject());
                return;
            }
            handleResponse(message);
            return;
        }
    }
    if (const auto parsed = P::jsonObject(QString::fromUtf8(line))) handleMessage(*parsed);
}

void AgentJSONRPCClient::handleMessage(const QJsonObject& message) {
    if (const QJsonValue method = message.value(QLatin1String("method")); method.isString()) {
        const QJsonValue params = message.value(QLatin1String("params"));
        const QJsonObject paramsObject = params.isObject() ? params.toObject() : QJsonObject();
        if (message.contains(QLatin1String("id"))) {
            if (onRequest) onRequest(message.value(QLatin1String("id")), method.toString(), paramsObject);
        } else if (onNotification) {
            onNotification(method.toString(), paramsObject);
        }
        return;
    }
    const auto id = P::int_(message.value(QLatin1String("id")));
    if (!id) return;
    const auto pending = m_pending.find(*id);
    if (pending == m_pending.end()) return;
    // Taken rather than copied: the request is answered and dropped here.
    const AgentJSONRPCResultMembers members = std::move(pending->second.members);
    answered(*id);
    if (const QJsonValue error = message.value(QLatin1String("error")); error.isObject()) {
        complete(*id, std::unexpected(AgentChatAdapterError::protocolFailure(errorText(error.toObject()))));
        return;
    }
    const QJsonValue result = message.value(QLatin1String("result"));
    complete(*id, members.read(result.isObject() ? result.toObject() : QJsonObject()));
}

void AgentJSONRPCClient::handleResponse(const AgentChatJsonObject& message) {
    const auto id = P::int_(message.value(QLatin1String("id")));
    if (!id) return;
    const auto pending = m_pending.find(*id);
    if (pending == m_pending.end()) return;
    // Taken rather than copied: the request is answered and dropped here.
    const AgentJSONRPCResultMembers members = std::move(pending->second.members);
    answered(*id);
    if (const AgentChatJsonValue error = message.value(QLatin1String("error")); error.isObject()) {
        complete(*id,
                 std::unexpected(AgentChatAdapterError::protocolFailure(errorText(error.toObject().toJsonObject()))));
        return;
    }
    complete(*id, members.read(message.value(QLatin1String("result")).toObject()));
}

void AgentJSONRPCClient::answered(std::int64_t id) {
    // An answer means the agent read the request, even when the write's own completion is
    // still on its way: the submit is told first, so a quick refusal stays the turn's failure.
    if (const auto entry = m_pending.find(id); entry != m_pending.end() && entry->second.onSubmitted) {
        if (const auto told = std::exchange(*entry->second.onSubmitted, {})) told();
    }
}

void AgentJSONRPCClient::handleExit(std::optional<std::int32_t> status) {
    const auto taken = std::exchange(m_pending, {});
    for (const auto& [id, request] : taken) {
        if (request.timeout) m_clock.cancel(*request.timeout);
        request.continuation->complete(std::unexpected(AgentChatAdapterError::notRunning()));
    }
    if (onExit) onExit(status);
}

void AgentJSONRPCClient::complete(std::int64_t id, Result result) {
    const auto entry = m_pending.find(id);
    if (entry == m_pending.end()) return;
    const PendingRequest request = std::move(entry->second);
    m_pending.erase(entry);
    if (request.timeout) m_clock.cancel(*request.timeout);
    request.continuation->complete(std::move(result));
}

}  // namespace qm
