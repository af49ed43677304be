#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <QJsonObject>
#include <QString>

#include "Support/FakeCuaWorld.h"

namespace qm {
class SimulatedDesktop;
}

namespace qm::test {

// A way a fake control daemon misbehaves for the requests it matches.
struct FakeCuaMisbehaviour {
    enum class Kind {
        refuse,              // {"ok":false}, with `error` as its "error" when given
        expiredManifest,     // the controller session expired (tool calls only)
        refuseBackground,    // a call with "delivery_mode" "background" is refused (tool calls only)
        trickle,             // the usual answer, one byte every `interval`
        oversized,           // the usual answer padded with spaces to `bytes`, line feed included
        closeWithoutAnswer,  // reads the request and hangs up
        neverAnswer,         // reads the request and holds the connection open
    };
    Kind kind = Kind::refuse;
    // Only calls of this tool; without one, every request (the readiness probe too, but
    // see the kinds above that only ever match tool calls).
    std::optional<QString> tool;
    // How many matching requests it takes; -1 for all of them.
    int times = -1;
    std::optional<QString> error;
    std::chrono::milliseconds interval{10};
    qsizetype bytes = 0;
};

// A control daemon on a real Unix stream socket: one request line in, one response line
// out per connection, answered from a simulated desktop (usually the test's own, so the
// daemon and the in-process accessibility layer see one world), or forwarded byte for
// byte to another daemon's socket. Records every request; the test scripts refusals and
// faults. Accepts on a thread of its own and serves each connection on another, so the
// test's main thread can await its client. Public members may be called from any thread.
class FakeCuaDaemon {
public:
    struct Options {
        QString socketPath;
        std::shared_ptr<SimulatedDesktop> desktop;
        // Every connection is forwarded to this socket instead of answered here.
        std::optional<QString> relayTo;
        // Told of each request once it is recorded, on the connection's thread.
        std::function<void(const FakeCuaRequest&)> onRequest;
        // In place before the first connection is taken (a daemon program's scripted modes:
        // its client may connect the moment the socket exists).
        std::vector<FakeCuaMisbehaviour> misbehaviours;
    };

    explicit FakeCuaDaemon(Options options);
    // Stops and removes the socket.
    ~FakeCuaDaemon();
    FakeCuaDaemon(const FakeCuaDaemon&) = delete;
    FakeCuaDaemon& operator=(const FakeCuaDaemon&) = delete;

    bool isListening() const { return m_listener >= 0; }
    // Why it is not listening ("bind: Address already in use"); empty while it is.
    QString failure() const { return m_failure; }
    QString socketPath() const { return m_options.socketPath; }

    // Rules are tried in the order given; the first that matches a request and has
    // requests left takes it.
    void misbehave(FakeCuaMisbehaviour misbehaviour);
    void clearMisbehaviours();
    // The test's own envelope for a request; none lets the desktop answer. Called on the
    // connection's thread.
    void setScriptedAnswer(std::function<std::optional<QJsonObject>(const FakeCuaRequest&)> answer);

    std::vector<FakeCuaRequest> requests() const;
    // The "call" requests of one tool.
    std::vector<FakeCuaRequest> calls(const QString& tool) const;
    int connectionCount() const { return m_connections.load(); }

    // Stops accepting, ends every connection (a held one too) and removes the socket. Idempotent.
    void stop();

private:
    void acceptLoop();
    void serve(int fd);
    void answer(int fd, const FakeCuaRequest& request);
    void relay(int fd);
    std::optional<FakeCuaMisbehaviour> takeMisbehaviour(const FakeCuaRequest& request);
    // Waits for `fd` to be readable (true) or for the stop (false).
    bool waitReadable(int fd) const;
    bool sendAll(int fd, const QByteArray& bytes) const;

    Options m_options;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    QString m_failure;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_connections{0};
    std::atomic<int> m_snapshots{0};
    std::thread m_acceptor;

    mutable std::mutex m_mutex;
    std::condition_variable m_served;
    int m_serving = 0;
    std::vector<FakeCuaMisbehaviour> m_misbehaviours;
    std::function<std::optional<QJsonObject>(const FakeCuaRequest&)> m_scriptedAnswer;
    std::vector<FakeCuaRequest> m_requests;
};

}  // namespace qm::test
