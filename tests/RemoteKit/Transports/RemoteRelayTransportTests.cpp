#include <gtest/gtest.h>

#include <QJsonArray>

#include "Foundation/Runtime/ManualClock.h"
#include "RemoteKit/Security/RemoteEncodings.h"
#include "RemoteKit/Security/RemoteRelayAddress.h"
#include "RemoteKit/Transports/RemoteRelayTransport.h"
#include "RemoteKit/Transports/TransportTestSupport.h"
#include "Support/FakeRelay.h"

using namespace qm;
using namespace qm::test;
using namespace std::chrono_literals;

namespace {

const QString kTransportRoom = QStringLiteral("room-7");
const QString kTransportKey = QStringLiteral("the-room-key");
const QString kTransportPhone = QStringLiteral("phone-1");

class RemoteRelayTransportTest : public ::testing::Test {
protected:
    RemoteRelayTransportTest() {
        relay.addRoom(kTransportRoom, RemoteRelayAddress::keyHash(kTransportKey));
        transport = std::make_shared<RemoteRelayTransport>(
            RemoteRelayAddress{relay.baseURL(), kTransportRoom, kTransportKey}, kTransportPhone, clock, session);
    }
    ~RemoteRelayTransportTest() override {
        transport->close();
        // The goodbye and the reader's cut-short pause end while the clock and relay live.
        EXPECT_TRUE(waitUntil([&] { return session->activeTransfers() == 0; }));
        QCoreApplication::processEvents();
    }

    // A message from the computer to this phone.
    void fromComputer(const QList<QByteArray>& frames, bool bye = false, qint64 seq = 1) {
        QJsonArray texts;
        for (const QByteArray& frame : frames) texts.append(RemoteEncodings::base64URLEncoded(frame));
        relay.deliver(kTransportRoom, kTransportPhone,
                      {{QStringLiteral("from"), QStringLiteral("mac")},
                       {QStringLiteral("seq"), seq},
                       {QStringLiteral("frames"), texts},
                       {QStringLiteral("bye"), bye}});
    }

    std::size_t streamRequests() const { return relay.requestsOf(QStringLiteral("stream")).size(); }

    ManualClock clock;
    FakeRelay relay;
    std::shared_ptr<RemoteRelaySession> session = RemoteRelaySession::create();
    std::shared_ptr<RemoteRelayTransport> transport;
};

std::optional<RemoteTransportError> receiveFailure(
    const std::shared_ptr<std::optional<RemoteTransportResult<RemoteFrame>>>& r) {
    if (!r->has_value() || r->value().has_value()) return std::nullopt;
    return r->value().error();
}

}  // namespace

TEST_F(RemoteRelayTransportTest, FramesBeforeTheComputersByeAreStillHandedOut) {
    EXPECT_TRUE(transport->needsKeepAlive());
    EXPECT_EQ(transport->connectionId(), kTransportPhone);
    auto first = start(transport->receive());
    ASSERT_TRUE(waitUntil([&] { return relay.openStreams(kTransportPhone) == 1; }));
    const auto stream = relay.requestsOf(QStringLiteral("stream")).front();
    EXPECT_EQ(stream.query(QStringLiteral("peer")), kTransportPhone);
    EXPECT_EQ(stream.query(QStringLiteral("interval")), QStringLiteral("250"));
    fromComputer({"one", "two"}, true);
    ASSERT_TRUE(waitUntil([&] { return first->has_value(); }));
    ASSERT_TRUE(first->value().has_value());
    EXPECT_EQ(first->value()->bytes, QByteArray("one"));
    const auto second = finish(transport->receive());
    ASSERT_TRUE(second && second->has_value());
    EXPECT_EQ((*second)->bytes, QByteArray("two"));
    const auto end = finish(transport->receive());
    ASSERT_TRUE(end && !end->has_value());
    EXPECT_EQ(end->error(), RemoteTransportError(RemoteRelayError::closed()));
    // The computer said goodbye: the phone's close says nothing more.
    transport->close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(relay.sentTo(QStringLiteral("mac")).empty());
}

TEST_F(RemoteRelayTransportTest, CloseSaysGoodbyeOnceAndLaterSendsFail) {
    ASSERT_TRUE(finish(transport->send("hello")));
    auto pending = start(transport->receive());
    transport->close();
    transport->close();
    ASSERT_TRUE(waitUntil([&] { return pending->has_value(); }));
    EXPECT_EQ(receiveFailure(pending), RemoteTransportError(RemoteRelayError::closed()));
    const auto late = finish(transport->send("late"));
    ASSERT_TRUE(late && !late->has_value());
    EXPECT_EQ(late->error(), RemoteTransportError(RemoteRelayError::closed()));
    ASSERT_TRUE(waitUntil([&] { return relay.sentTo(QStringLiteral("mac")).size() == 2; }));
    QCoreApplication::processEvents();
    const std::vector<QJsonObject> sent = relay.sentTo(QStringLiteral("mac"));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].value(QStringLiteral("seq")).toInteger(), 1);
    EXPECT_FALSE(sent[0].contains(QStringLiteral("bye")));
    const QJsonObject bye = sent[1];
    EXPECT_EQ(bye.value(QStringLiteral("bye")), QJsonValue(true));
    EXPECT_EQ(bye.value(QStringLiteral("from")).toString(), kTransportPhone);
    EXPECT_TRUE(bye.value(QStringLiteral("frames")).toArray().isEmpty());
    // Wall time in milliseconds: far above every batch number.
    EXPECT_EQ(bye.value(QStringLiteral("seq")).toInteger(), clock.now().toMSecsSinceEpoch());
}

TEST_F(RemoteRelayTransportTest, A404OnTheStreamEndsTheTransportWithoutAPause) {
    relay.answerNext(QStringLiteral("stream"), 404, R"({"ok":false,"error":"gone"})");
    auto pending = start(transport->receive());
    ASSERT_TRUE(waitUntil([&] { return pending->has_value(); }));
    EXPECT_EQ(receiveFailure(pending), RemoteTransportError(RemoteRelayError::rejected(404, QStringLiteral("stream"))));
    EXPECT_EQ(streamRequests(), 1u);
    EXPECT_EQ(clock.pendingTimers(), 0u);
    const auto sent = finish(transport->send("x"));
    ASSERT_TRUE(sent && !sent->has_value());
}

TEST_F(RemoteRelayTransportTest, StreamFailuresPauseOnTheClockAndTheSixthIsFinal) {
    for (int i = 0; i < 6; ++i) relay.answerNext(QStringLiteral("stream"), 500);
    auto pending = start(transport->receive());
    const std::chrono::milliseconds pauses[] = {500ms, 1000ms, 1500ms, 2000ms, 2000ms};
    for (std::size_t i = 0; i < std::size(pauses); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() == 1; }));
        EXPECT_EQ(streamRequests(), i + 1);
        clock.advance(pauses[i] - 1ms);
        QCoreApplication::processEvents();
        EXPECT_EQ(streamRequests(), i + 1);
        clock.advance(1ms);
        ASSERT_TRUE(waitUntil([&] { return streamRequests() == i + 2; }));
    }
    ASSERT_TRUE(waitUntil([&] { return pending->has_value(); }));
    EXPECT_EQ(receiveFailure(pending), RemoteTransportError(RemoteRelayError::rejected(500, QStringLiteral("stream"))));
}

TEST_F(RemoteRelayTransportTest, AMessageResetsTheFailureCountAndACleanEndReopensAtOnce) {
    for (int i = 0; i < 5; ++i) relay.answerNext(QStringLiteral("stream"), 503);
    auto pending = start(transport->receive());
    for (const std::chrono::milliseconds pause : {500ms, 1000ms, 1500ms, 2000ms, 2000ms}) {
        ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() == 1; }));
        clock.advance(pause);
    }
    ASSERT_TRUE(waitUntil([&] { return relay.openStreams(kTransportPhone) == 1; }));
    fromComputer({"after"});
    ASSERT_TRUE(waitUntil([&] { return pending->has_value(); }));
    ASSERT_TRUE(pending->value().has_value());
    // A clean end: a new stream at once, no timer.
    const std::size_t before = streamRequests();
    relay.endStreams(kTransportPhone, FakeRelay::StreamEnd::clean);
    ASSERT_TRUE(waitUntil([&] { return streamRequests() == before + 1 && relay.openStreams(kTransportPhone) == 1; }));
    EXPECT_EQ(clock.pendingTimers(), 0u);
    // The count started again: a broken stream now pauses half a second, not two.
    relay.endStreams(kTransportPhone, FakeRelay::StreamEnd::dropped);
    ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() == 1; }));
    const std::size_t dropped = streamRequests();
    clock.advance(499ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(streamRequests(), dropped);
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return relay.openStreams(kTransportPhone) == 1; }));
}

TEST_F(RemoteRelayTransportTest, QueuedFramesLeaveInBatchesOfAtMostThirtyTwoAndUnderTheByteCap) {
    struct Case {
        const char* name;
        int frames;
        qsizetype size;
        std::vector<int> batches;
    };
    const Case cases[] = {
        {"33 small", 33, 10, {32, 1}},
        {"three large", 3, 200'000, {2, 1}},
        {"exactly at the cap", 2, 449'999 / 2, {2}},
        {"one oversize", 1, 500'000, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto phone =
            std::make_shared<RemoteRelayTransport>(RemoteRelayAddress{relay.baseURL(), kTransportRoom, kTransportKey},
                                                   QString::fromLatin1(c.name), clock, session);
        std::vector<std::shared_ptr<std::optional<RemoteTransportResult<void>>>> sends;
        for (int i = 0; i < c.frames; ++i) sends.push_back(start(phone->send(QByteArray(c.size, char('a' + i % 26)))));
        ASSERT_TRUE(waitUntil(
            [&] { return std::all_of(sends.begin(), sends.end(), [](const auto& s) { return s->has_value(); }); }));
        for (const auto& s : sends) EXPECT_TRUE(s->value().has_value());
        std::vector<int> batches;
        qint64 seq = 0;
        for (const QJsonObject& sent : relay.sentTo(QStringLiteral("mac"))) {
            if (sent.value(QStringLiteral("from")).toString() != QString::fromLatin1(c.name)) continue;
            EXPECT_EQ(sent.value(QStringLiteral("seq")).toInteger(), ++seq);
            batches.push_back(int(sent.value(QStringLiteral("frames")).toArray().size()));
        }
        EXPECT_EQ(batches, c.batches);
        phone->close();
    }
}

TEST_F(RemoteRelayTransportTest, ARefusedBatchFailsItsFramesAndTheNextGoesOut) {
    relay.answerNext(QStringLiteral("send"), 500);
    auto a = start(transport->send("a"));
    auto b = start(transport->send("b"));
    ASSERT_TRUE(waitUntil([&] { return a->has_value() && b->has_value(); }));
    for (const auto& refused : {a, b}) {
        ASSERT_FALSE(refused->value().has_value());
        EXPECT_EQ(refused->value().error(),
                  RemoteTransportError(RemoteRelayError::rejected(500, QStringLiteral("error"))));
    }
    const auto c = finish(transport->send("c"));
    ASSERT_TRUE(c && c->has_value());
    const std::vector<FakeRelay::Request> sends = relay.requestsOf(QStringLiteral("send"));
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[1].json().value(QStringLiteral("seq")).toInteger(), 2);
    EXPECT_EQ(sends[1].json().value(QStringLiteral("frames")).toArray(), QJsonArray{QStringLiteral("Yw")});
}
