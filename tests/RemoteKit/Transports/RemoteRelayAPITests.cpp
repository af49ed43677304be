#include <atomic>

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QThread>

#include "RemoteKit/Security/RemoteRelayAddress.h"
#include "RemoteKit/Transports/RemoteRelayAPI.h"
#include "RemoteKit/Transports/TransportTestSupport.h"
#include "Support/FakeRelay.h"

using namespace qm;
using namespace qm::test;
using namespace std::chrono_literals;

namespace {

const QString kApiRoom = QStringLiteral("room-1");
const QString kApiKey = QStringLiteral("room-key-secret");

class RemoteRelayAPITest : public ::testing::Test {
protected:
    RemoteRelayAPITest() { relay.addRoom(kApiRoom, RemoteRelayAddress::keyHash(kApiKey)); }

    RemoteRelayAPI api(const QString& basePath = {}) const {
        return RemoteRelayAPI(RemoteRelayAddress{relay.baseURL(basePath), kApiRoom, kApiKey});
    }

    // Opens a stream for "phone" and waits until the relay holds it.
    RemoteRelayStream openStream(const RemoteRelayAPI& client) {
        RemoteRelayStream stream = client.streamMessages(QStringLiteral("phone"), 250);
        EXPECT_TRUE(waitUntil([&] { return relay.openStreams(QStringLiteral("phone")) == 1; }));
        return stream;
    }

    FakeRelay relay;
};

RemoteRelayError apiRejection(const RemoteTransportError& error) {
    const auto* relayError = std::get_if<RemoteRelayError>(&error);
    EXPECT_NE(relayError, nullptr) << describe(error).toStdString();
    return relayError ? *relayError : RemoteRelayError{};
}

QByteArray apiMessageJson(qint64 seq, const char* extra = R"(,"bye":false)") {
    return R"({"from":"mac","seq":)" + QByteArray::number(seq) + R"(,"frames":["YWJj"])" + extra + "}";
}

}  // namespace

TEST_F(RemoteRelayAPITest, OperationPathsFollowTheBasePath) {
    struct Case {
        const char* base;
        const char* path;
    };
    const Case cases[] = {
        {"", "/api/remote/v1/poll"},
        {"/", "/api/remote/v1/poll"},
        {"/relay", "/relay/api/remote/v1/poll"},
        {"/relay/", "/relay/api/remote/v1/poll"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        ASSERT_TRUE(finish(api(QString::fromLatin1(c.base)).poll(QStringLiteral("phone"), 0, 250)));
        EXPECT_EQ(relay.requests().back().path(), QString::fromLatin1(c.path));
    }
    // Query items keep their order and every character of a peer name.
    const QUrl url =
        api().endpoint(QStringLiteral("api/remote/v1/poll"),
                       {{QStringLiteral("room"), kApiRoom}, {QStringLiteral("peer"), QStringLiteral("a+b&c=d")}});
    EXPECT_EQ(url.query(QUrl::FullyEncoded), QStringLiteral("room=room-1&peer=a%2Bb%26c%3Dd"));
    ASSERT_TRUE(finish(api().poll(QStringLiteral("a+b&c=d"), 5, 7)));
    EXPECT_EQ(relay.requests().back().query(QStringLiteral("peer")), QStringLiteral("a+b&c=d"));
    EXPECT_EQ(relay.requests().back().query(QStringLiteral("wait")), QStringLiteral("5"));
    EXPECT_EQ(relay.requests().back().query(QStringLiteral("interval")), QStringLiteral("7"));
}

TEST_F(RemoteRelayAPITest, RegisteringSendsTheKeyHashAndEveryRequestTheBearer) {
    relay.removeRoom(kApiRoom);
    const auto registered = finish(api().registerRoom());
    ASSERT_TRUE(registered && registered->has_value()) << describe(registered->error()).toStdString();
    ASSERT_TRUE(relay.hasRoom(kApiRoom));
    const FakeRelay::Request put = relay.requests().back();
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.path(), QStringLiteral("/api/remote/v1/room"));
    EXPECT_EQ(put.json().value(QStringLiteral("room")).toString(), kApiRoom);
    const QString keyHash = put.json().value(QStringLiteral("keyHash")).toString();
    EXPECT_EQ(keyHash, RemoteRelayAddress::keyHash(kApiKey));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(keyHash).hasMatch());
    EXPECT_EQ(put.headers.value("content-type"), "application/json");

    ASSERT_TRUE(finish(api().setPresence(QStringLiteral("paused"), 5s)));
    ASSERT_TRUE(finish(api().presence(5s)));
    ASSERT_TRUE(finish(api().send(QStringLiteral("mac"), QStringLiteral("phone"), 1, {}, RemoteRelayAPI::Leaving::no)));
    ASSERT_TRUE(finish(api().poll(QStringLiteral("phone"), 0, 250)));
    { RemoteRelayStream stream = openStream(api()); }
    for (const FakeRelay::Request& request : relay.requests()) {
        SCOPED_TRACE(request.target.toStdString());
        EXPECT_EQ(request.headers.value("authorization"), "Bearer " + kApiKey.toUtf8());
        EXPECT_EQ(request.headers.value("user-agent"), "QuillmereRemote/1");
        EXPECT_FALSE(request.headers.contains("cookie"));
    }
    EXPECT_EQ(relay.requestsOf(QStringLiteral("stream")).back().headers.value("accept"), "text/event-stream");
}

TEST_F(RemoteRelayAPITest, SendWritesFramesAsBase64UrlAndByeOnlyWhenLeaving) {
    ASSERT_TRUE(finish(api().send(QStringLiteral("mac"), QStringLiteral("p1"), 7, {"abc", QByteArray("\xfb\xff", 2)},
                                  RemoteRelayAPI::Leaving::no)));
    ASSERT_TRUE(finish(api().send(QStringLiteral("mac"), QStringLiteral("p1"), 8, {}, RemoteRelayAPI::Leaving::yes)));
    const std::vector<FakeRelay::Request> sends = relay.requestsOf(QStringLiteral("send"));
    ASSERT_EQ(sends.size(), 2u);
    const QJsonObject first = sends[0].json();
    EXPECT_EQ(sends[0].method, "POST");
    EXPECT_EQ(first.value(QStringLiteral("room")).toString(), kApiRoom);
    EXPECT_EQ(first.value(QStringLiteral("to")).toString(), QStringLiteral("mac"));
    EXPECT_EQ(first.value(QStringLiteral("from")).toString(), QStringLiteral("p1"));
    EXPECT_EQ(first.value(QStringLiteral("seq")).toInteger(), 7);
    EXPECT_EQ(first.value(QStringLiteral("frames")).toArray(),
              (QJsonArray{QStringLiteral("YWJj"), QStringLiteral("-_8")}));
    EXPECT_FALSE(first.contains(QStringLiteral("bye")));
    const QJsonObject second = sends[1].json();
    EXPECT_TRUE(second.value(QStringLiteral("frames")).isArray());
    EXPECT_TRUE(second.value(QStringLiteral("frames")).toArray().isEmpty());
    EXPECT_EQ(second.value(QStringLiteral("bye")), QJsonValue(true));
}

TEST_F(RemoteRelayAPITest, RefusalsCarryTheStatusAndTheRelaysText) {
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        RemoteRelayError expected;
    };
    const Case cases[] = {
        {"409 with text", 409, R"({"ok":false,"error":"room taken"})",
         RemoteRelayError::rejected(409, QStringLiteral("room taken"))},
        {"500 empty", 500, "", RemoteRelayError::rejected(500, QStringLiteral("error"))},
        {"500 without ok", 500, R"({"error":"boom"})", RemoteRelayError::rejected(500, QStringLiteral("error"))},
        {"500 not json", 500, "<html>", RemoteRelayError::rejected(500, QStringLiteral("error"))},
        {"404", 404, R"({"ok":false,"error":"gone"})", RemoteRelayError::rejected(404, QStringLiteral("gone"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        relay.answerNext(QStringLiteral("room"), c.status, c.body);
        const auto result = finish(api().registerRoom());
        ASSERT_TRUE(result);
        ASSERT_FALSE(result->has_value());
        EXPECT_EQ(apiRejection(result->error()), c.expected);
    }
    EXPECT_EQ(describe(RemoteTransportError(RemoteRelayError::rejected(404, QStringLiteral("gone")))),
              QStringLiteral("This pairing no longer opens your computer's relay. Scan a new code on the computer."));
    // The fake's own check: a key that does not hash to the room's is refused.
    const RemoteRelayAPI stranger(RemoteRelayAddress{relay.baseURL(), kApiRoom, QStringLiteral("other key")});
    const auto refused = finish(stranger.poll(QStringLiteral("phone"), 0, 250));
    ASSERT_TRUE(refused && !refused->has_value());
    EXPECT_EQ(apiRejection(refused->error()).status, 401);
    EXPECT_TRUE(RemoteRelayAPI::check(204, {}) == std::nullopt);
    EXPECT_EQ(RemoteRelayAPI::check(std::nullopt, {}), RemoteRelayError::rejected(0, QStringLiteral("error")));
}

TEST_F(RemoteRelayAPITest, StreamDeliversDataLinesAndEndsOnTheRelaysWord) {
    struct Case {
        const char* name;
        QByteArray text;
        int messages;
        // None: a clean end.
        std::optional<RemoteRelayError> failure;
    };
    const Case cases[] = {
        {"data without event", "data: " + apiMessageJson(1) + "\n\nevent: end\ndata: {}\n\n", 1, std::nullopt},
        {"end", "event: end\ndata: " + apiMessageJson(1) + "\n\n", 0, std::nullopt},
        {"error with space", "event: error\ndata: {}\n\n", 0,
         RemoteRelayError::rejected(503, QStringLiteral("stream"))},
        {"error without space", "event:error\r\ndata:{}\r\n\r\n", 0,
         RemoteRelayError::rejected(503, QStringLiteral("stream"))},
        {"other event covers only its next data line",
         "event: batch\ndata: " + apiMessageJson(1) + "\ndata: " + apiMessageJson(2) + "\nevent: end\ndata: x\n", 2,
         std::nullopt},
        {"comments and blank lines keep the event", "event: end\n\n: keep-alive\n\ndata: x\n", 0, std::nullopt},
        {"undecodable and bye-less lines are skipped",
         "data: nope\ndata: " + apiMessageJson(1, "") + "\ndata: " + apiMessageJson(3) + "\nevent:  end \ndata: x\n", 1,
         std::nullopt},
        {"prefixes are case-sensitive", "Event: end\nDATA: x\ndata: " + apiMessageJson(1) + "\nevent: end\ndata: x\n",
         1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteRelayStream stream = openStream(api());
        // Split in two writes, the cut inside a line: lines are joined across pieces.
        const qsizetype cut = c.text.size() / 2 + 1;
        relay.writeToStreams(QStringLiteral("phone"), c.text.left(cut));
        relay.writeToStreams(QStringLiteral("phone"), c.text.mid(cut));
        int messages = 0;
        while (true) {
            const auto step = finish(stream.next());
            ASSERT_TRUE(step);
            if (!step->has_value()) {
                ASSERT_TRUE(c.failure.has_value()) << describe(step->error()).toStdString();
                EXPECT_EQ(apiRejection(step->error()), *c.failure);
                break;
            }
            if (!step->value()) {
                EXPECT_FALSE(c.failure.has_value());
                break;
            }
            ++messages;
            EXPECT_EQ(step->value()->frames, QStringList{QStringLiteral("YWJj")});
        }
        EXPECT_EQ(messages, c.messages);
        relay.endStreams();
    }
}

TEST_F(RemoteRelayAPITest, StreamEndsCleanlyWithTheBodyAndFailsWhenBrokenOrRefused) {
    {
        RemoteRelayStream stream = openStream(api());
        relay.deliver(kApiRoom, QStringLiteral("phone"), QJsonDocument::fromJson(apiMessageJson(4)).object());
        const auto first = finish(stream.next());
        ASSERT_TRUE(first && first->has_value() && first->value());
        EXPECT_EQ(first->value()->seq, 4);
        EXPECT_EQ(first->value()->from, QStringLiteral("mac"));
        relay.endStreams(QStringLiteral("phone"), FakeRelay::StreamEnd::clean);
        const auto end = finish(stream.next());
        ASSERT_TRUE(end && end->has_value());
        EXPECT_FALSE(end->value().has_value());
    }
    {
        RemoteRelayStream stream = openStream(api());
        relay.endStreams(QStringLiteral("phone"), FakeRelay::StreamEnd::dropped);
        const auto broken = finish(stream.next());
        ASSERT_TRUE(broken && !broken->has_value());
        EXPECT_TRUE(std::holds_alternative<RemoteNetworkError>(broken->error()));
    }
    relay.answerNext(QStringLiteral("stream"), 404, R"({"ok":false,"error":"gone"})");
    RemoteRelayStream refused = api().streamMessages(QStringLiteral("phone"), 250);
    const auto step = finish(refused.next());
    ASSERT_TRUE(step && !step->has_value());
    EXPECT_EQ(apiRejection(step->error()), RemoteRelayError::rejected(404, QStringLiteral("stream")));
}

TEST_F(RemoteRelayAPITest, PollReadsMessagesAndFailsWholeOnABadOne) {
    relay.answerNext(QStringLiteral("poll"), 200, R"({"ok":true})");
    const auto empty = finish(api().poll(QStringLiteral("phone"), 0, 250));
    ASSERT_TRUE(empty && empty->has_value());
    EXPECT_TRUE(empty->value().isEmpty());

    relay.deliver(kApiRoom, QStringLiteral("phone"), QJsonDocument::fromJson(apiMessageJson(1)).object());
    relay.deliver(kApiRoom, QStringLiteral("phone"),
                  QJsonDocument::fromJson(apiMessageJson(2, R"(,"bye":true)")).object());
    const auto two = finish(api().poll(QStringLiteral("phone"), 0, 250));
    ASSERT_TRUE(two && two->has_value());
    ASSERT_EQ(two->value().size(), 2);
    EXPECT_EQ(two->value()[1].seq, 2);
    EXPECT_TRUE(two->value()[1].bye);

    relay.answerNext(QStringLiteral("poll"), 200, R"({"ok":true,"messages":[)" + apiMessageJson(1, "") + "]}");
    const auto bad = finish(api().poll(QStringLiteral("phone"), 0, 250));
    ASSERT_TRUE(bad && !bad->has_value());
    EXPECT_TRUE(std::holds_alternative<RemoteCodingError>(bad->error()));
}

TEST_F(RemoteRelayAPITest, PresenceAgeComesFromTheRelaysOwnClock) {
    struct Case {
        const char* body;
        std::optional<double> age;
    };
    const Case cases[] = {
        {R"({"ok":true,"state":"paused","nowMs":10000,"seenAtMs":4000})", 6.0},
        {R"({"ok":true,"state":"paused","nowMs":10000,"seenAtMs":12000})", 0.0},
        {R"({"ok":true,"nowMs":10000})", std::nullopt},
        {R"({"ok":true,"state":null,"nowMs":10000,"seenAtMs":null})", std::nullopt},
    };
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        relay.answerNext(QStringLiteral("presence"), 200, c.body);
        const auto presence = finish(api().presence(5s));
        ASSERT_TRUE(presence && presence->has_value());
        EXPECT_EQ(presence->value().age(), c.age);
        if (c.age) {
            EXPECT_EQ(presence->value().lastSeen(now), now.addMSecs(-qint64(*c.age * 1000)));
        } else {
            EXPECT_FALSE(presence->value().lastSeen(now).has_value());
        }
    }
    relay.answerNext(QStringLiteral("presence"), 200, R"({"ok":true,"seenAtMs":4000})");
    const auto noClock = finish(api().presence(5s));
    ASSERT_TRUE(noClock && !noClock->has_value());
    EXPECT_TRUE(std::holds_alternative<RemoteCodingError>(noClock->error()));

    // The fake keeps what was announced.
    ASSERT_TRUE(finish(api().setPresence(QStringLiteral("asleep"), 5s)));
    const auto announced = finish(api().presence(5s));
    ASSERT_TRUE(announced && announced->has_value());
    EXPECT_EQ(announced->value().state, QStringLiteral("asleep"));
    EXPECT_EQ(relay.requestsOf(QStringLiteral("presence")).back().query(QStringLiteral("room")), kApiRoom);
}

TEST_F(RemoteRelayAPITest, PresenceGivesUpAtTheCallersTimeout) {
    relay.stall(QStringLiteral("presence"));
    const auto presence = finish(api().presence(300ms));
    ASSERT_TRUE(presence && !presence->has_value());
    const auto* network = std::get_if<RemoteNetworkError>(&presence->error());
    ASSERT_NE(network, nullptr) << describe(presence->error()).toStdString();
    EXPECT_EQ(network->kind, RemoteNetworkError::Kind::timedOut);
}

namespace {

// Announces from the calling thread and notes where the answer came back.
QCoro::Task<void> announceFrom(RemoteRelayAPI api, QThread* caller, std::shared_ptr<std::atomic<int>> outcome) {
    auto announcing = api.setPresence(QStringLiteral("closed"), 5s);
    const RemoteTransportResult<void> announced = co_await announcing;
    *outcome = announced && QThread::currentThread() == caller ? 1 : 2;
}

}  // namespace

// The computer announces from its listener's thread: the call runs on the relay's own
// network thread and resumes on the caller's.
TEST_F(RemoteRelayAPITest, ACallFromAnotherThreadResumesOnThatThread) {
    QThread caller;
    caller.start();
    QObject context;
    context.moveToThread(&caller);
    auto outcome = std::make_shared<std::atomic<int>>(0);
    const RemoteRelayAPI client = api();
    QMetaObject::invokeMethod(&context, [&] { auto announcing = announceFrom(client, &caller, outcome); });
    EXPECT_TRUE(waitUntil([&] { return outcome->load() != 0; }));
    EXPECT_EQ(outcome->load(), 1);
    caller.quit();
    caller.wait();
    EXPECT_EQ(relay.requestsOf(QStringLiteral("presence")).back().json().value(QStringLiteral("state")).toString(),
              QStringLiteral("closed"));
}
