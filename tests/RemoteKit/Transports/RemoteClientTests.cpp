#include <gtest/gtest.h>

#include "Foundation/Runtime/ManualClock.h"
#include "RemoteKit/Security/RemoteEncodings.h"
#include "RemoteKit/Transports/RemoteClient.h"
#include "RemoteKit/Transports/TestComputer.h"
#include "RemoteKit/Transports/TransportTestSupport.h"

using namespace qm;
using namespace qm::test;
using namespace std::chrono_literals;
using ClientKind = RemoteClientError::Kind;

namespace {

class RemoteClientTest : public ::testing::Test {
protected:
    RemoteClientTest() {
        client = RemoteClient::create(clock, {[this](const RemoteEvent& event) { events.push_back(event); },
                                              [this](const RemoteClientFailure& reason) { closes.push_back(reason); }});
    }
    ~RemoteClientTest() override {
        client->disconnect();
        QCoreApplication::processEvents();
    }

    RemoteClient::Credentials credentials() const {
        return {phone, QStringLiteral("phone-1"), QStringLiteral("Pocket"), computer.identity.publicKeyBase64(),
                std::nullopt};
    }

    std::shared_ptr<MemoryTransport> link(MemoryTransport::KeepAlive keepAlive = MemoryTransport::KeepAlive::no) {
        // A new link is a new connection: the computer expects a hello again.
        computer.channel.reset();
        return std::make_shared<MemoryTransport>(computer, keepAlive);
    }

    RemoteClient::Result<RemoteHelloAck> connect(const std::shared_ptr<MemoryTransport>& transport) {
        auto result = finish(client->connect(transport, credentials(), 5s));
        EXPECT_TRUE(result.has_value());
        return result.value_or(std::unexpected(RemoteClientFailure(RemoteClientError::of(ClientKind::closed))));
    }

    auto ask(RemoteOp op = RemoteOp::ping, Nanoseconds timeout = 5s) { return start(client->request(op, {}, timeout)); }

    ManualClock clock;
    RemoteIdentity phone = RemoteIdentity::generate();
    TestComputer computer;
    std::shared_ptr<RemoteClient> client;
    std::vector<RemoteEvent> events;
    std::vector<RemoteClientFailure> closes;
};

template <class T>
bool settled(const std::shared_ptr<std::optional<T>>& result) {
    return waitUntil([&] { return result->has_value(); });
}

template <class T>
std::optional<RemoteClientFailure> clientFailureOf(
    const std::shared_ptr<std::optional<RemoteClient::Result<T>>>& result) {
    if (!result->has_value() || result->value().has_value()) return std::nullopt;
    return result->value().error();
}

RemoteClientFailure clientFailure(ClientKind kind) { return RemoteClientError::of(kind); }

}  // namespace

TEST_F(RemoteClientTest, RequestIdsStartAtOneAndAreNeverReused) {
    const auto early = finish(client->request(RemoteOp::ping, {}, 5s));
    ASSERT_TRUE(early && !early->has_value());
    EXPECT_EQ(early->error(), clientFailure(ClientKind::notConnected));
    EXPECT_EQ(describe(early->error()), QStringLiteral("Not connected to your computer."));
    auto transport = link();
    ASSERT_TRUE(connect(transport).has_value());
    EXPECT_TRUE(client->isConnected());
    EXPECT_FALSE(client->viaRelay());
    const auto first = finish(client->request(RemoteOp::snapshot, {}, 5s));
    ASSERT_TRUE(first && first->has_value());
    EXPECT_EQ((*first)->id, 1);
    EXPECT_TRUE(finish(client->checkAlive(5s)).value_or(false));
    ASSERT_TRUE(finish(client->request(RemoteOp::ping, {}, 5s)));
    // A new connection keeps counting.
    ASSERT_TRUE(connect(link()).has_value());
    ASSERT_TRUE(finish(client->request(RemoteOp::ping, {}, 5s)));
    std::vector<qint64> ids;
    for (const RemoteRequest& request : computer.requests) ids.push_back(request.id);
    EXPECT_EQ(ids, (std::vector<qint64>{1, 2, 3, 4}));
    EXPECT_EQ(computer.requests[0].op, RemoteOp::snapshot);
    EXPECT_EQ(computer.requests[1].op, RemoteOp::ping);
}

TEST_F(RemoteClientTest, RefusalsCarryTheComputersTextOrAPlainOne) {
    struct Case {
        std::optional<QString> error;
        QString description;
    };
    const Case cases[] = {
        {std::nullopt, QStringLiteral("The computer couldn't do that.")},
        {QStringLiteral("That session is no longer open."), QStringLiteral("That session is no longer open.")},
    };
    ASSERT_TRUE(connect(link()).has_value());
    for (const Case& c : cases) {
        computer.handler = [&](const RemoteRequest& request) {
            return std::optional<RemoteResponse>(RemoteResponse(request.id, false, c.error));
        };
        const auto refused = finish(client->request(RemoteOp::stop, {}, 5s));
        ASSERT_TRUE(refused && !refused->has_value());
        EXPECT_EQ(refused->error(), RemoteClientFailure(RemoteClientError::server(c.description)));
        EXPECT_EQ(describe(refused->error()), c.description);
    }
    EXPECT_TRUE(client->isConnected());
}

TEST_F(RemoteClientTest, AResponseAfterItsTimeoutIsDropped) {
    auto transport = link();
    ASSERT_TRUE(connect(transport).has_value());
    computer.handler = [](const RemoteRequest&) { return std::optional<RemoteResponse>(); };
    auto late = ask(RemoteOp::ping, 3s);
    ASSERT_TRUE(waitUntil([&] { return computer.requests.size() == 1; }));
    clock.advance(3s - 1ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(late->has_value());
    clock.advance(1ms);
    ASSERT_TRUE(settled(late));
    EXPECT_EQ(clientFailureOf(late), clientFailure(ClientKind::timedOut));
    EXPECT_EQ(describe(*clientFailureOf(late)), QStringLiteral("Your computer didn't answer in time."));
    // The answer comes anyway; nothing waits for it, and the next request is matched.
    transport->push(computer.seal(RemoteMessage{RemoteResponse(1, true)}));
    computer.handler = [](const RemoteRequest& request) {
        return std::optional<RemoteResponse>(RemoteResponse(request.id, true));
    };
    const auto next = finish(client->request(RemoteOp::ping, {}, 3s));
    ASSERT_TRUE(next && next->has_value());
    EXPECT_EQ((*next)->id, 2);
    EXPECT_TRUE(closes.empty());
}

TEST_F(RemoteClientTest, DisconnectFailsWaitingRequestsAndTellsNobody) {
    auto transport = link();
    ASSERT_TRUE(connect(transport).has_value());
    computer.handler = [](const RemoteRequest&) { return std::optional<RemoteResponse>(); };
    auto a = ask();
    auto b = ask();
    ASSERT_TRUE(waitUntil([&] { return computer.requests.size() == 2; }));
    client->disconnect();
    ASSERT_TRUE(settled(a) && settled(b));
    EXPECT_EQ(clientFailureOf(a), clientFailure(ClientKind::closed));
    EXPECT_EQ(clientFailureOf(b), clientFailure(ClientKind::closed));
    EXPECT_EQ(describe(*clientFailureOf(a)), QStringLiteral("The connection to your computer closed."));
    EXPECT_FALSE(client->isConnected());
    EXPECT_EQ(transport->closes, 1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(closes.empty());
}

TEST_F(RemoteClientTest, TheComputerEndingTheLinkFailsRequestsAndIsToldOnce) {
    auto transport = link();
    ASSERT_TRUE(connect(transport).has_value());
    computer.handler = [](const RemoteRequest&) { return std::optional<RemoteResponse>(); };
    auto a = ask();
    auto b = ask();
    ASSERT_TRUE(waitUntil([&] { return computer.requests.size() == 2; }));
    const RemoteNetworkError gone{RemoteNetworkError::Kind::failed,
                                  QStringLiteral("The remote host closed the connection")};
    transport->end(gone);
    ASSERT_TRUE(settled(a) && settled(b));
    EXPECT_EQ(clientFailureOf(a), clientFailure(ClientKind::closed));
    EXPECT_EQ(clientFailureOf(b), clientFailure(ClientKind::closed));
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0], RemoteClientFailure(RemoteTransportError(gone)));
    EXPECT_FALSE(client->isConnected());
    client->disconnect();
    QCoreApplication::processEvents();
    EXPECT_EQ(closes.size(), 1u);
    const auto after = finish(client->request(RemoteOp::ping, {}, 5s));
    ASSERT_TRUE(after && !after->has_value());
    EXPECT_EQ(after->error(), clientFailure(ClientKind::notConnected));
}

TEST_F(RemoteClientTest, EventsArriveOnceAndWhatCannotBeOpenedIsDropped) {
    auto transport = link();
    ASSERT_TRUE(connect(transport).has_value());
    RemoteEvent event;
    event.kind = RemoteEventKind::attention;
    event.attention =
        RemoteAttention{QStringLiteral("finished"), QStringLiteral("card-1"), QStringLiteral("Build"), {}};
    const QByteArray sealed = computer.seal(RemoteMessage{event});
    transport->push(sealed);
    // The same frame again, a frame of noise, and a request the phone has no use for.
    transport->push(sealed);
    transport->push("not a frame");
    transport->push(computer.seal(RemoteMessage{RemoteRequest{7, RemoteOp::ping, {}}}));
    const auto answered = finish(client->request(RemoteOp::ping, {}, 5s));
    ASSERT_TRUE(answered && answered->has_value());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], event);
    EXPECT_TRUE(client->isConnected());
    EXPECT_TRUE(closes.empty());
}

TEST_F(RemoteClientTest, ARejectAfterTheHandshakeEndsTheConnection) {
    auto transport = link();
    ASSERT_TRUE(connect(transport).has_value());
    transport->push(R"({"t":"reject","reason":"This phone was removed on the computer."})");
    ASSERT_TRUE(waitUntil([&] { return !closes.empty(); }));
    EXPECT_EQ(describe(closes[0]), QStringLiteral("This phone was removed on the computer."));
    EXPECT_FALSE(client->isConnected());
    EXPECT_EQ(transport->closes, 1);
}

TEST_F(RemoteClientTest, ConnectFailuresLeaveTheClientUnconnected) {
    struct Case {
        const char* name;
        std::function<void(TestComputer&, RemoteClient::Credentials&)> arrange;
        // Empty: timed out.
        QString description;
        bool sendsHello;
    };
    const Case cases[] = {
        {"short key",
         [](TestComputer&, RemoteClient::Credentials& c) {
             c.macPublicKey = RemoteEncodings::base64URLEncoded(QByteArray(31, 'k'));
         },
         QStringLiteral("The key is not valid."), false},
        {"refused", [](TestComputer& m, RemoteClient::Credentials&) { m.paired = false; }, QString(), true},
        {"other computer",
         [](TestComputer&, RemoteClient::Credentials& c) {
             c.macPublicKey = RemoteIdentity::generate().publicKeyBase64();
         },
         QString(), true},
        {"silent", [](TestComputer& m, RemoteClient::Credentials&) { m.hello = TestComputer::Hello::ignore; },
         QString(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        computer = TestComputer();
        RemoteClient::Credentials credentials = this->credentials();
        c.arrange(computer, credentials);
        auto transport = link();
        auto connecting = start(client->connect(transport, credentials, 4s));
        EXPECT_FALSE(client->isConnected());
        if (computer.hello == TestComputer::Hello::ignore) {
            ASSERT_TRUE(waitUntil([&] { return !transport->sent.empty(); }));
            clock.advance(4s);
        }
        ASSERT_TRUE(settled(connecting));
        const auto error = clientFailureOf(connecting);
        ASSERT_TRUE(error.has_value());
        if (!c.description.isEmpty()) {
            EXPECT_EQ(describe(*error), c.description);
        }
        if (computer.hello == TestComputer::Hello::ignore) {
            EXPECT_EQ(*error, clientFailure(ClientKind::timedOut));
        } else if (!computer.paired) {
            ASSERT_TRUE(std::holds_alternative<RemoteCryptoError>(*error));
            EXPECT_EQ(std::get<RemoteCryptoError>(*error).kind, RemoteCryptoError::Kind::rejected);
        }
        EXPECT_EQ(!transport->sent.empty(), c.sendsHello);
        EXPECT_FALSE(client->isConnected());
        EXPECT_EQ(transport->closes, c.sendsHello ? 1 : 0);
    }
    EXPECT_TRUE(closes.empty());
}

TEST_F(RemoteClientTest, ConnectingAgainEndsTheEarlierConnectionFirst) {
    auto first = link();
    ASSERT_TRUE(connect(first).has_value());
    computer.handler = [](const RemoteRequest&) { return std::optional<RemoteResponse>(); };
    auto waiting = ask();
    ASSERT_TRUE(waitUntil([&] { return computer.requests.size() == 1; }));
    TestComputer second;
    auto next = std::make_shared<MemoryTransport>(second, MemoryTransport::KeepAlive::no);
    RemoteClient::Credentials credentials = this->credentials();
    credentials.macPublicKey = second.identity.publicKeyBase64();
    const auto connected = finish(client->connect(next, credentials, 5s));
    ASSERT_TRUE(connected && connected->has_value());
    EXPECT_EQ((*connected)->macId, QStringLiteral("mac-1"));
    ASSERT_TRUE(settled(waiting));
    EXPECT_EQ(clientFailureOf(waiting), clientFailure(ClientKind::closed));
    EXPECT_EQ(first->closes, 1);
    // The old link's loop is gone: its end tells nobody.
    first->end({RemoteNetworkError::Kind::failed, QStringLiteral("late")});
    const auto answered = finish(client->request(RemoteOp::ping, {}, 5s));
    ASSERT_TRUE(answered && answered->has_value());
    EXPECT_EQ(second.requests.size(), 1u);
    EXPECT_TRUE(closes.empty());
}

TEST_F(RemoteClientTest, KeepAlivePingsEveryTenSecondsOnlyWhereTheTransportAsks) {
    auto direct = link(MemoryTransport::KeepAlive::no);
    ASSERT_TRUE(connect(direct).has_value());
    clock.advance(35s);
    QCoreApplication::processEvents();
    EXPECT_TRUE(computer.requests.empty());

    auto relayed = link(MemoryTransport::KeepAlive::yes);
    ASSERT_TRUE(connect(relayed).has_value());
    clock.advance(10s - 1ms);
    QCoreApplication::processEvents();
    EXPECT_TRUE(computer.requests.empty());
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return computer.requests.size() == 1; }));
    EXPECT_EQ(computer.requests[0].op, RemoteOp::ping);
    // An answered ping keeps the link; an unanswered one ends it after 8 s.
    computer.handler = [](const RemoteRequest&) { return std::optional<RemoteResponse>(); };
    // The answer taken, only the next sleep is left on the clock.
    ASSERT_TRUE(waitUntil([&] { return relayed->unread() == 0 && clock.pendingTimers() == 1; }));
    clock.advance(10s);
    ASSERT_TRUE(waitUntil([&] { return computer.requests.size() == 2; }));
    clock.advance(8s - 1ms);
    QCoreApplication::processEvents();
    EXPECT_TRUE(client->isConnected());
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return !closes.empty(); }));
    EXPECT_EQ(closes[0], clientFailure(ClientKind::timedOut));
    EXPECT_FALSE(client->isConnected());
    EXPECT_EQ(relayed->closes, 1);
}

TEST_F(RemoteClientTest, ManyRequestsAtOnceLeaveInSealOrderAndAreAllAnswered) {
    ASSERT_TRUE(connect(link()).has_value());
    std::vector<std::shared_ptr<std::optional<RemoteClient::Result<RemoteResponse>>>> requests;
    for (int i = 0; i < 200; ++i) requests.push_back(ask());
    ASSERT_TRUE(waitUntil(
        [&] { return std::all_of(requests.begin(), requests.end(), [](const auto& r) { return r->has_value(); }); }));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        ASSERT_TRUE(requests[i]->value().has_value()) << i;
        EXPECT_EQ(requests[i]->value()->id, qint64(i + 1));
    }
}
