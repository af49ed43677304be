#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>

#include "Agents/Chat/Adapters/AgentChatAdapterError.h"
#include "Agents/Chat/Adapters/AgentChatProcess.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/Completion.h"

namespace qm {

class AgentChatJsonObject;

// The values of a request's result its caller reads, each by its path of keys from the
// result and taken whole, so that a response simdjson read goes into Qt's objects only
// there: Qt's reader over a Codex session's five answers took a tenth of the session's
// reading, for 3 % of its bytes. By default the whole result.
class AgentJSONRPCResultMembers {
public:
    // The keys, as literals: the paths are read long after they are given.
    using Path = std::vector<QLatin1StringView>;

    AgentJSONRPCResultMembers() = default;
    // For a result whose caller reads only that the request was taken.
    static AgentJSONRPCResultMembers none() { return only({}); }
    static AgentJSONRPCResultMembers only(std::vector<Path> paths);

    // Also hands the whole result, in the form it was read, to a reader of the caller's
    // before the members are taken: a caller that maps a large result itself (a resumed
    // thread's history) reads it in place rather than as Qt's objects.
    struct Reader {
        std::function<void(const AgentChatJsonObject&)> tree;
        std::function<void(const QJsonObject&)> qt;
    };
    AgentJSONRPCResultMembers readingWith(Reader reader) &&;

    // The members of `result` on the paths, at the same places; the whole of it by default.
    // The reader, if any, is given `result` first.
    QJsonObject read(const AgentChatJsonObject& result) const;
    // A result Qt's reader read, given to the reader and then whole: it is Qt's already.
    QJsonObject read(const QJsonObject& result) const;

private:
    std::optional<std::vector<Path>> m_paths;
    Reader m_reader;
};

// JSON-RPC 2.0 over an agent's standard input and output, one message a line: numbers
// and sends requests, matches the agent's responses to them, fails them on time-out or
// when the agent exits, and hands the agent's own requests and notifications on. It
// knows no method names; the adapters own every method, parameter and result.
//
// Lines read need no "jsonrpc" member (Codex's app-server leaves it out); every line
// written carries "jsonrpc": "2.0". Main thread only; time-outs run on the injected
// clock. Agent lines are never logged. Shared ownership: the process's callbacks hold
// the client weakly, and a request in flight keeps its client alive.
class AgentJSONRPCClient : public std::enable_shared_from_this<AgentJSONRPCClient> {
public:
    using Result = std::expected<QJsonObject, AgentChatAdapterError>;

    // A client with a new process that is not launched; `clock` outlives it.
    static std::shared_ptr<AgentJSONRPCClient> create(Clock& clock, AgentChatProcessLimits limits = {});
    ~AgentJSONRPCClient();
    AgentJSONRPCClient(const AgentJSONRPCClient&) = delete;
    AgentJSONRPCClient& operator=(const AgentJSONRPCClient&) = delete;

    // The adapter launches and terminates the agent here; its callbacks belong to the client.
    AgentChatProcess& process() { return m_process; }
    const AgentChatProcess& process() const { return m_process; }

    // Absent callbacks drop what they would receive. `params` is empty when the agent
    // sent none or no object.
    std::function<void(const QString& method, const QJsonObject& params)> onNotification;
    // `id` is the agent's own, as received (any JSON value, null too): answer with one
    // of the `respond` calls, passing it back unchanged.
    std::function<void(const QJsonValue& id, const QString& method, const QJsonObject& params)> onRequest;
    std::function<void(const QString& line)> onStderrLine;
    // The agent passed a limit of its process and is being ended; onExit follows.
    std::function<void(const AgentChatAdapterError& error)> onFailure;
    // Called once, after every outstanding request has failed with notRunning.
    std::function<void(std::optional<std::int32_t> status)> onExit;

    // The response's "result" object (empty when it is not an object), of which the caller
    // reads only `members` (the rest may be left out). Fails with
    // notRunning at once when the agent is not running or when it exits first, with a
    // protocolFailure for an error response or when `timeout` passes, or with the
    // write's error. `onSubmitted` runs once the request has been written, whether or
    // not its answer came first.
    QCoro::Task<Result> request(QString method, QJsonObject params, std::optional<Nanoseconds> timeout = std::nullopt,
                                std::function<void()> onSubmitted = {}, AgentJSONRPCResultMembers members = {});
    // For the agents whose every token arrives as a notification: the notifications and
    // requests of the lines simdjson reads (all but the odd line Qt's reader alone takes) go
    // to these handlers instead of onNotification and onRequest, without Qt's reader;
    // `params` lives for the call. Empty handlers hand them on as Qt's objects again.
    struct TreeHandlers {
        std::function<void(const QString& method, const AgentChatJsonObject& params)> notification;
        std::function<void(const QJsonValue& id, const QString& method, const AgentChatJsonObject& params)> request;
    };
    void readOnTree(TreeHandlers handlers) { m_tree = std::move(handlers); }

    // Fire and forget: dropped when the agent is not running.
    void notify(const QString& method, const QJsonObject& params);
    void respond(const QJsonValue& id, const QJsonValue& result);
    void respond(const QJsonValue& id, std::int64_t errorCode, const QString& message);

private:
    using Continuation = Completion<Result>;
    struct PendingRequest {
        std::shared_ptr<Continuation> continuation;
        std::optional<TimerId> timeout;
        // Told once: when the request is written, or when its answer comes first.
        std::shared_ptr<std::function<void()>> onSubmitted;
        AgentJSONRPCResultMembers members;
    };

    AgentJSONRPCClient(Clock& clock, AgentChatProcessLimits limits);
    void wire();
    void write(const QJsonObject& message,
               std::function<void(std::expected<void, AgentChatAdapterError>)> completion = {});
    void handle(const QByteArray& line);
    void handleMessage(const QJsonObject& message);
    // A response: only the answer to a request still waiting is read into Qt's objects.
    void handleResponse(const AgentChatJsonObject& message);
    void answered(std::int64_t id);
    void handleExit(std::optional<std::int32_t> status);
    // Resumes the request's caller, unless something else already did.
    void complete(std::int64_t id, Result result);

    Clock& m_clock;
    AgentChatProcess m_process;
    std::int64_t m_nextID = 0;
    std::map<std::int64_t, PendingRequest> m_pending;
    TreeHandlers m_tree;
};

}  // namespace qm
