// The transport against real Unix-socket servers in temporary folders: the request line it
// writes, what it makes of each answer, and how every exchange ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>

#include "ComputerUse/Runtime/CuaDaemonTransport.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Support/TestSupport.h"

namespace qm::test {
namespace {

using namespace std::chrono_literals;
using Kind = CuaTransportError::Kind;

int listenAt(const QByteArray& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()) + 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// Reads up to the request's line feed (or the client's end).
QByteArray readRequestLine(int fd) {
    QByteArray line;
    char byte = 0;
    while (!line.endsWith('\n') && ::recv(fd, &byte, 1, 0) == 1) line.append(byte);
    return line;
}

// Waits until the client closes its end.
void holdUntilClientCloses(int fd) {
    char buffer[256];
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {}
}

// Waits until the client closes its end or `limit` passes; true when it closed.
bool holdUntilClientCloses(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[256];
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
    }
}

// A daemon stand-in: listens at `path` and hands each connection to `serve` on its own
// thread, one after the other. Records every request line.
class RawDaemon {
public:
    using Serve = std::function<void(int fd)>;

    RawDaemon(const QString& path, Serve serve) : m_serve(std::move(serve)) {
        m_listener = listenAt(path.toUtf8());
        if (::pipe2(m_wake, O_CLOEXEC) != 0) m_wake[0] = m_wake[1] = -1;
        m_thread = std::thread([this] { run(); });
    }
    ~RawDaemon() {
        (void)!::write(m_wake[1], "x", 1);
        m_thread.join();
        for (int fd : {m_listener, m_wake[0], m_wake[1]})
            if (fd >= 0) ::close(fd);
    }

    bool listening() const { return m_listener >= 0; }
    int accepted() const { return m_accepted.load(); }
    QByteArray lastRequest() const {
        std::lock_guard guard(m_lock);
        return m_lastRequest;
    }
    // For servers that answer after reading the request line.
    void record(const QByteArray& line) {
        std::lock_guard guard(m_lock);
        m_lastRequest = line;
    }

private:
    void run() {
        for (;;) {
            pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents != 0) return;
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            ++m_accepted;
            m_serve(client);
            ::close(client);
        }
    }

    Serve m_serve;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    std::atomic<int> m_accepted{0};
    mutable std::mutex m_lock;
    QByteArray m_lastRequest;
    std::thread m_thread;
};

void sendAll(int fd, const QByteArray& bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.constData() + sent, static_cast<std::size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += n;
    }
}

class CuaDaemonTransportTest : public ::testing::Test {
protected:
    QString socketPath() const { return m_folder.filePath(QStringLiteral("d.sock")); }

    QTemporaryDir m_folder;
};

// A daemon whose every connection reads the request line, records it and answers `answer`.
struct AnsweringDaemon {
    AnsweringDaemon(const QString& path, QByteArray answer)
        : daemon(path, [this, answer](int fd) {
              const QByteArray line = readRequestLine(fd);
              daemon.record(line);
              sendAll(fd, answer);
          }) {}
    RawDaemon daemon;
};

std::expected<CuaDaemonResponse, CuaTransportError> exchangeNow(const QString& path, const QByteArray& request,
                                                                double timeout, qint64 maximum,
                                                                EffectCancellationTokenPtr token = nullptr) {
    return QCoro::waitFor(CuaDaemonTransport::exchange(path, request, timeout, maximum, std::move(token)));
}

TEST_F(CuaDaemonTransportTest, ToolCallWritesTheSortedCompactLineWithTheSessionLabel) {
    AnsweringDaemon daemon(socketPath(), R"({"ok":true,"result":{"structuredContent":{"windows":2}}})"
                                         "\n");
    ASSERT_TRUE(daemon.daemon.listening());
    QJsonObject arguments{{QStringLiteral("window_id"), 7}, {QStringLiteral("pid"), 42}};
    const auto result = QCoro::waitFor(
        CuaDaemonTransport::callTool(socketPath(), QStringLiteral("get_window_state"), arguments, nullptr));
    EXPECT_EQ(daemon.daemon.lastRequest(),
              QByteArray(R"({"args":{"pid":42,"session":"quillmere","window_id":7},"client_kind":"unknown",)"
                         R"("method":"call","name":"get_window_state","observation_origin":"direct"})"
                         "\n"));
    ASSERT_TRUE(result.has_value()) << qPrintable(result.error().description());
    EXPECT_EQ(*result, (QJsonObject{{QStringLiteral("windows"), 2}}));
}

TEST_F(CuaDaemonTransportTest, RequestLinesSortNestedKeysAndTheProbeIsBare) {
    EXPECT_EQ(CuaDaemonTransport::requestData(QStringLiteral("metadata"), std::nullopt, std::nullopt),
              QByteArray("{\"method\":\"metadata\"}\n"));
    const QJsonObject nested{{QStringLiteral("z"), QJsonObject{{QStringLiteral("b"), 1}, {QStringLiteral("a"), 2}}},
                             {QStringLiteral("a"), QJsonArray{QJsonObject{{QStringLiteral("y"), true},
                                                                          {QStringLiteral("x"), QJsonValue()}}}}};
    EXPECT_EQ(CuaDaemonTransport::requestData(QStringLiteral("call"), QStringLiteral("list_windows"), nested),
              QByteArray(R"({"args":{"a":[{"x":null,"y":true}],"z":{"a":2,"b":1}},"client_kind":"unknown",)"
                         R"("method":"call","name":"list_windows","observation_origin":"direct"})"
                         "\n"));
}

TEST_F(CuaDaemonTransportTest, RefusalsAndMalformedAnswersOfACallAreTypedErrors) {
    struct Case {
        QByteArray answer;
        Kind kind;
        QString description;
    };
    // A refusal of a million characters is cut as an error's text is.
    const QString flood(1'000'000, u'x');
    const QList<Case> cases = {
        {"{\"ok\":false}\n", Kind::daemonRejected, QStringLiteral("The private controller refused the request.")},
        {"{\"ok\":false,\"error\":\"" + flood.toLatin1() + "\"}\n", Kind::daemonRejected, flood.left(2000)},
        {"{\"ok\":false,\"error\":\"capability manifest expired\"}\n", Kind::daemonRejected,
         QStringLiteral("capability manifest expired")},
        {"{\"ok\":true}\n", Kind::malformedResponse, QStringLiteral("The private controller returned malformed data.")},
        {"[1,2]\n", Kind::malformedResponse, QStringLiteral("The private controller returned malformed data.")},
        {"", Kind::emptyResponse, QStringLiteral("The private controller closed without a response.")},
    };
    for (const Case& c : cases) {
        AnsweringDaemon daemon(socketPath(), c.answer);
        const auto result =
            QCoro::waitFor(CuaDaemonTransport::callTool(socketPath(), QStringLiteral("list_windows"), {}, nullptr));
        ASSERT_FALSE(result.has_value()) << c.answer.left(80).constData();
        EXPECT_EQ(result.error().kind, c.kind) << c.answer.left(80).constData();
        EXPECT_EQ(result.error().description(), c.description) << c.answer.left(80).constData();
        QFile::remove(socketPath());
    }
}

TEST_F(CuaDaemonTransportTest, AnAnswerOfExactlyTheBoundIsAcceptedAndOneByteMoreIsNot) {
    constexpr qint64 bound = 2'000'000;
    for (const qint64 size : {bound, bound + 1}) {
        // One line of `size` bytes: a JSON string padded out, then the line feed.
        QByteArray line = "{\"ok\":true,\"result\":{\"structuredContent\":{\"pad\":\"";
        const QByteArray tail = "\"}}}\n";
        line.append(QByteArray(size - line.size() - tail.size(), 'a'));
        line.append(tail);
        ASSERT_EQ(line.size(), size);
        AnsweringDaemon daemon(socketPath(), line);
        const auto result =
            QCoro::waitFor(CuaDaemonTransport::callTool(socketPath(), QStringLiteral("list_windows"), {}, nullptr));
        if (size == bound) {
            ASSERT_TRUE(result.has_value()) << qPrintable(result.error().description());
            EXPECT_EQ(result->value(QLatin1String("pad")).toString().size(), size - 54);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().kind, Kind::responseTooLarge);
            EXPECT_EQ(result.error().description(),
                      QStringLiteral("The private controller response exceeded its bound."));
        }
        QFile::remove(socketPath());
    }
}

TEST_F(CuaDaemonTransportTest, ATricklingDaemonEndsAtTheTotalDeadline) {
    std::atomic<bool> clientLeft{false};
    RawDaemon daemon(socketPath(), [&clientLeft](int fd) {
        readRequestLine(fd);
        // A byte each 10 ms, far inside every 1 s wait, and never a line feed: only the
        // total deadline ends the exchange. The limit is a hang guard; an exchange still
        // reading then gets an answer that ended without its line.
        const auto guard = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < guard) {
            if (::send(fd, "x", 1, MSG_NOSIGNAL) != 1) {
                clientLeft = true;
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
    });
    const auto started = std::chrono::steady_clock::now();
    const auto result = exchangeNow(socketPath(), "{\"method\":\"metadata\"}\n", 1, 64'000);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, Kind::systemCall);
    EXPECT_EQ(result.error().detail, QStringLiteral("read: Connection timed out"));
    EXPECT_GE(took, 2s) << "ended before twice the timeout";
    EXPECT_TRUE(waitUntil([&] { return clientLeft.load(); }, 30s)) << "the exchange read until the daemon stopped";
}

TEST_F(CuaDaemonTransportTest, ADaemonThatNeverAnswersFailsTheReadAfterOneWait) {
    RawDaemon daemon(socketPath(), [](int fd) { holdUntilClientCloses(fd); });
    // A wait long enough that a busy machine wakes the reader before twice it has passed.
    const auto result = exchangeNow(socketPath(), "{\"method\":\"metadata\"}\n", 1, 64'000);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, Kind::systemCall);
    EXPECT_EQ(result.error().description(),
              QStringLiteral("The private controller connection failed: read: Resource temporarily unavailable"));
}

TEST_F(CuaDaemonTransportTest, NoSocketFailsTheConnectAndTheProbe) {
    const auto result =
        QCoro::waitFor(CuaDaemonTransport::callTool(socketPath(), QStringLiteral("list_windows"), {}, nullptr));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, Kind::systemCall);
    EXPECT_EQ(result.error().description(),
              QStringLiteral("The private controller connection failed: connect: No such file or directory"));
    EXPECT_FALSE(QCoro::waitFor(CuaDaemonTransport::isReady(socketPath())));
}

TEST_F(CuaDaemonTransportTest, ThePathBoundIs103Bytes) {
    for (const qsizetype length : {103, 104}) {
        const QString folder = m_folder.path() + QLatin1Char('/');
        const QString path = folder + QString(length - folder.size(), QLatin1Char('p'));
        ASSERT_EQ(path.toUtf8().size(), length);
        AnsweringDaemon daemon(path, "{\"ok\":true,\"result\":{}}\n");
        const bool ready = QCoro::waitFor(CuaDaemonTransport::isReady(path));
        const auto result = exchangeNow(path, "{\"method\":\"metadata\"}\n", 1, 64'000);
        if (length == 103) {
            EXPECT_TRUE(daemon.daemon.listening());
            EXPECT_TRUE(ready);
            EXPECT_TRUE(result.has_value());
        } else {
            EXPECT_FALSE(ready);
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().kind, Kind::invalidSocketPath);
            EXPECT_EQ(result.error().description(), QStringLiteral("The private controller socket path is invalid."));
            EXPECT_EQ(daemon.daemon.accepted(), 0);
        }
    }
}

TEST_F(CuaDaemonTransportTest, ACancelledTokenSendsNothing) {
    AnsweringDaemon daemon(socketPath(), "{\"ok\":true,\"result\":{}}\n");
    auto token = std::make_shared<EffectCancellationToken>();
    token->cancel();
    const auto result = QCoro::waitFor(CuaDaemonTransport::callTool(socketPath(), QStringLiteral("click"), {}, token));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, Kind::cancelled);
    EXPECT_EQ(result.error().description(),
              QStringLiteral("The private controller request was cancelled; nothing was sent."));
    EXPECT_EQ(daemon.daemon.accepted(), 0);
}

TEST_F(CuaDaemonTransportTest, ACancelWhileTheAnswerIsAwaitedStopsTheWaitAndSaysTheRequestWentOut) {
    std::atomic<bool> clientLeft{false};
    RawDaemon daemon(socketPath(), [&daemon, &clientLeft](int fd) {
        daemon.record(readRequestLine(fd));
        // Never answers; the limit is a hang guard, far inside the exchange's own waits.
        clientLeft = holdUntilClientCloses(fd, 30s);
    });
    auto token = std::make_shared<EffectCancellationToken>();
    QTimer::singleShot(100ms, [token] { token->cancel(); });
    // Waits of ten minutes: only the cancel can end this exchange before the daemon gives up.
    const auto result = exchangeNow(socketPath(), "{\"method\":\"metadata\"}\n", 600, 64'000, token);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, Kind::cancelled);
    EXPECT_EQ(result.error().detail, QStringLiteral("read"));
    EXPECT_EQ(daemon.lastRequest(), QByteArray("{\"method\":\"metadata\"}\n"));
    EXPECT_TRUE(waitUntil([&] { return clientLeft.load(); }, 30s)) << "the wait outlasted the daemon";
}

TEST_F(CuaDaemonTransportTest, TheProbeIsReadyOnlyForOkWithAnObjectResult) {
    struct Case {
        QByteArray answer;
        bool ready;
    };
    const QList<Case> cases = {
        {"{\"ok\":true,\"result\":{\"version\":\"1\"}}\n", true},
        {"{\"ok\":true,\"result\":{}}\ntrailing bytes", true},
        {"{\"ok\":true,\"result\":[]}\n", false},
        {"{\"ok\":\"true\",\"result\":{}}\n", false},
        {"{\"ok\":false,\"result\":{}}\n", false},
        {"not json\n", false},
    };
    for (const Case& c : cases) {
        AnsweringDaemon daemon(socketPath(), c.answer);
        EXPECT_EQ(QCoro::waitFor(CuaDaemonTransport::isReady(socketPath())), c.ready) << c.answer.constData();
        EXPECT_EQ(daemon.daemon.lastRequest(), QByteArray("{\"method\":\"metadata\"}\n"));
        QFile::remove(socketPath());
    }
}

// A daemon another user runs: the connection is refused before anything is written.
TEST_F(CuaDaemonTransportTest, APeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to serve as another user";
    ASSERT_EQ(::chmod(QFile::encodeName(m_folder.path()).constData(), 0777), 0);
    const QByteArray path = QFile::encodeName(socketPath());
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls between fork and _exit.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const int listener = listenAt(path);
        if (listener < 0) ::_exit(4);
        (void)!::write(ready[1], "r", 1);
        const int client = ::accept(listener, nullptr, nullptr);
        char byte = 0;
        // The client writes nothing: the read ends when it closes.
        const ssize_t got = client >= 0 ? ::recv(client, &byte, 1, 0) : -1;
        ::_exit(got == 0 ? 0 : 5);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    const auto result = exchangeNow(socketPath(), "{\"method\":\"metadata\"}\n", 2, 64'000);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, Kind::peerRejected);
    EXPECT_EQ(result.error().description(),
              QStringLiteral("The private controller connection failed: the peer is not this user."));
}

QJsonObject json(const char* text) { return QJsonDocument::fromJson(text).object(); }

// A daemon that never answers holds only its share of calls: the rest are refused at once
// with nothing sent, and another daemon's probe is answered while those calls still wait.
TEST_F(CuaDaemonTransportTest, AHungDaemonHoldsOnlyItsShareOfCallsAndNoOtherDaemonWaitsBehindIt) {
    RawDaemon hung(socketPath(), [](int fd) { holdUntilClientCloses(fd); });
    const QString healthyPath = m_folder.filePath(QStringLiteral("healthy.sock"));
    AnsweringDaemon healthy(healthyPath, "{\"ok\":true,\"result\":{}}\n");
    auto token = std::make_shared<EffectCancellationToken>();
    constexpr int calls = 40;
    std::vector<std::optional<CuaTransportError>> ended(calls);
    int finished = 0;
    const auto call = [&](int index) -> QCoro::Task<> {
        auto calling = CuaDaemonTransport::callTool(socketPath(), QStringLiteral("click"), {}, token);
        const auto result = co_await calling;
        ended[std::size_t(index)] =
            result ? CuaTransportError{Kind::malformedResponse, QStringLiteral("answered")} : result.error();
        ++finished;
    };
    std::vector<QCoro::Task<>> running;
    for (int i = 0; i < calls; ++i) running.push_back(call(i));
    const auto count = [&](Kind kind) {
        return std::count_if(ended.begin(), ended.end(),
                             [kind](const auto& error) { return error && error->kind == kind; });
    };
    ASSERT_TRUE(test::waitUntil([&] { return count(Kind::busy) == calls - CuaDaemonTransport::callsPerDaemon; }));
    EXPECT_EQ(finished, calls - CuaDaemonTransport::callsPerDaemon);
    const auto busy = std::find_if(ended.begin(), ended.end(), [](const auto& error) { return error.has_value(); });
    ASSERT_NE(busy, ended.end());
    EXPECT_EQ((*busy)->description(),
              QStringLiteral("The private controller is still busy with earlier requests that it has not answered; "
                             "nothing was sent."));

    bool ready = false;
    bool probed = false;
    const auto probe = [&]() -> QCoro::Task<> {
        auto probing = CuaDaemonTransport::isReady(healthyPath);
        ready = co_await probing;
        probed = true;
    };
    auto probing = probe();
    ASSERT_TRUE(test::waitUntil([&] { return probed; }));
    EXPECT_TRUE(ready);
    // The hung daemon's calls still wait for their answers (each would end after 24 s).
    EXPECT_EQ(finished, calls - CuaDaemonTransport::callsPerDaemon);

    // Once they end, the daemon takes calls again.
    token->cancel();
    ASSERT_TRUE(test::waitUntil([&] { return finished == calls; }));
    EXPECT_EQ(count(Kind::cancelled), CuaDaemonTransport::callsPerDaemon);
    const auto again = exchangeNow(socketPath(), "{\"method\":\"metadata\"}\n", 0.2, 64'000);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind, Kind::systemCall);
}

TEST(CuaDaemonToolResultTest, ResultsAreTakenFromTheFirstLineAndMarkedWhenTheToolFailed) {
    const QString longText(5000, QLatin1Char('e'));
    const QByteArray longError =
        QJsonDocument(QJsonObject{{QStringLiteral("ok"), true},
                                  {QStringLiteral("result"),
                                   QJsonObject{{QStringLiteral("isError"), true},
                                               {QStringLiteral("content"),
                                                QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                                       {QStringLiteral("text"), longText}}}}}}})
            .toJson(QJsonDocument::Compact);
    struct Case {
        const char* name;
        QByteArray response;
        QJsonObject expected;
    };
    const QList<Case> cases = {
        {"error with one text item",
         R"({"ok":true,"result":{"isError":true,"content":[{"type":"text","text":"no window"}]}})",
         json(R"({"_is_error":true,"_error_text":"no window"})")},
        {"text item holding an object",
         R"({"ok":true,"result":{"content":[{"type":"text","text":"plain"},{"type":"text","text":"{\"a\":1}"}]}})",
         json(R"({"a":1})")},
        {"plain text only: the whole result, unmarked",
         R"({"ok":true,"result":{"content":[{"type":"text","text":"plain"}]}})",
         json(R"({"content":[{"type":"text","text":"plain"}]})")},
        {"structured content wins and is marked",
         R"({"ok":true,"result":{"isError":true,"structuredContent":{"b":2},"content":[{"type":"text","text":"{\"a\":1}"}]}})",
         json(R"({"b":2,"_is_error":true,"_error_text":"{\"a\":1}"})")},
        {"an error text already present stays",
         R"({"ok":true,"result":{"isError":true,"structuredContent":{"_error_text":"own"},"content":[{"type":"text","text":"other"}]}})",
         json(R"({"_is_error":true,"_error_text":"own"})")},
        {"items that are not text are skipped",
         R"({"ok":true,"result":{"isError":true,"content":[{"type":"image","text":"x"},{"type":"text"},7]}})",
         json(R"({"_is_error":true})")},
        {"isError that is not a boolean counts as false",
         R"({"ok":true,"result":{"isError":"yes","structuredContent":{"c":3}}})", json(R"({"c":3})")},
        {"only the first line is read", "{\"ok\":true,\"result\":{\"structuredContent\":{\"d\":4}}}\n{\"ok\":false}\n",
         json(R"({"d":4})")},
        {"an error text is cut to 2000 characters", longError,
         QJsonObject{{QStringLiteral("_is_error"), true}, {QStringLiteral("_error_text"), longText.left(2000)}}},
    };
    for (const Case& c : cases) {
        const auto result = CuaDaemonTransport::toolResult(c.response);
        ASSERT_TRUE(result.has_value()) << c.name;
        EXPECT_EQ(*result, c.expected) << c.name << ": " << QJsonDocument(*result).toJson().constData();
    }
}

TEST(CuaDaemonToolResultTest, BrokenEnvelopesAreMalformed) {
    for (const QByteArray& response : {QByteArray(), QByteArray("\n{\"ok\":true,\"result\":{}}"), QByteArray("[]"),
                                       QByteArray("{\"ok\":true,\"result\":[]}"), QByteArray("{\"ok\":true")}) {
        const auto result = CuaDaemonTransport::toolResult(response);
        ASSERT_FALSE(result.has_value()) << response.constData();
        EXPECT_EQ(result.error().kind, Kind::malformedResponse) << response.constData();
    }
}

TEST(CuaDriverSessionPolicyTest, SessionToolsAreLabelledUnlessTheCallerLabelledThem) {
    struct Case {
        const char* tool;
        QJsonObject arguments;
        QJsonObject expected;
    };
    const QJsonValue ours(QStringLiteral("quillmere"));
    const QList<Case> cases = {
        {"click", {{QStringLiteral("x"), 1}}, {{QStringLiteral("x"), 1}, {QStringLiteral("session"), ours}}},
        {"click",
         {{QStringLiteral("session"), QStringLiteral("mine")}},
         {{QStringLiteral("session"), QStringLiteral("mine")}}},
        {"click", {{QStringLiteral("session"), QString()}}, {{QStringLiteral("session"), ours}}},
        {"click", {{QStringLiteral("session"), 5}}, {{QStringLiteral("session"), ours}}},
        {"set_agent_cursor_theme", {}, {{QStringLiteral("session"), ours}}},
        {"list_windows", {}, {}},
        {"get_accessibility_tree", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CuaDriverSessionPolicy::labeled(c.arguments, QString::fromLatin1(c.tool)), c.expected) << c.tool;
    }
    int accepted = 0;
    for (const char* tool : {"click",
                             "double_click",
                             "right_click",
                             "drag",
                             "scroll",
                             "type_text",
                             "press_key",
                             "hotkey",
                             "set_value",
                             "invoke_menu",
                             "get_window_state",
                             "get_desktop_state",
                             "verify_state",
                             "get_screen_size",
                             "get_cursor_position",
                             "move_cursor",
                             "set_window_frame",
                             "clipboard_read",
                             "clipboard_write",
                             "get_agent_cursor_state",
                             "set_agent_cursor_enabled",
                             "set_agent_cursor_motion",
                             "set_agent_cursor_theme"})
        accepted += CuaDriverSessionPolicy::acceptsSession(QString::fromLatin1(tool)) ? 1 : 0;
    EXPECT_EQ(accepted, 23);
    EXPECT_FALSE(CuaDriverSessionPolicy::acceptsSession(QStringLiteral("list_windows")));
}

}  // namespace
}  // namespace qm::test
