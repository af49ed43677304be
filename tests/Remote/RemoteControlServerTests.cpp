#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "Foundation/Runtime/ManualClock.h"
#include "Platform/Linux/AvahiServiceAdvertiser.h"
#include "Platform/Linux/SecretServiceStore.h"
#include "PlatformFakes/InMemorySecretStore.h"
#include "Remote/Host/RemoteConnection.h"
#include "Remote/Host/RemoteControlServer.h"
#include "Remote/Host/RemoteDeviceStore.h"
#include "Remote/Host/RemoteRequestHandling.h"
#include "Remote/PrivateAvahi.h"
#include "Remote/RemoteFileModes.h"
#include "Remote/TestPhone.h"
#include "RemoteKit/Protocol/RemoteMessage.h"
#include "Support/PhoneSimulator.h"
#include "Support/PrivateKeyring.h"
#include "Support/TestSupport.h"

namespace qm::remoteservertests {
namespace {

using namespace std::chrono_literals;
using test::TestPhone;
using test::waitUntil;

const QString kStaleCode =
    QStringLiteral("That pairing code isn't valid anymore. Show a new one in Quillmere › Settings › Phone.");
const QString kNotPaired =
    QStringLiteral("This phone isn't paired with this computer. Scan the code in Quillmere › Settings › Phone.");

RemoteRequest ping(qint64 id) { return RemoteRequest{id, RemoteOp::ping, {}}; }

// Answers every request at once and remembers what it saw.
class RecordingHandler final : public RemoteRequestHandling {
public:
    QCoro::Task<RemoteResponse> handle(RemoteRequest request, std::shared_ptr<RemoteConnection> connection) override {
        requests.append(request);
        from.append(connection->device.id);
        co_return RemoteResponse(request.id, true);
    }
    void connectionDidOpen(const std::shared_ptr<RemoteConnection>& connection) override {
        opened.append(connection->device.id);
    }
    void connectionDidClose(const std::shared_ptr<RemoteConnection>& connection) override {
        closed.append(connection->device.id);
    }

    QList<RemoteRequest> requests;
    QStringList from;
    QStringList opened;
    QStringList closed;
};

// A listener on 127.0.0.1 at a free port, over a store in a temporary folder.
class Listener {
public:
    explicit Listener(SecretStore& secrets, std::unique_ptr<ServiceAdvertiser> advertiser = nullptr) {
        auto opened = RemoteDeviceStore::open(dir.filePath(QStringLiteral("RemoteControl")), clock, secrets);
        EXPECT_TRUE(opened.has_value());
        if (opened) store = *opened;
        server = std::make_unique<RemoteControlServer>(store, QStringLiteral("Studio"), clock, std::move(advertiser));
    }

    quint16 start() {
        server->start(0, RemoteControlServer::Scope::localOnly);
        EXPECT_TRUE(waitUntil([&] { return server->status().isListening; }));
        return server->status().port.value_or(0);
    }
    QByteArray token() { return store->makeInvite(QStringLiteral("Studio"), {}, std::nullopt)->token; }
    QString macKey() const { return store->identity().publicKeyBase64(); }
    // A phone paired through a fresh code and connected.
    std::unique_ptr<TestPhone> pairedPhone(const QString& id) {
        auto phone = std::make_unique<TestPhone>(RemoteIdentity::generate(), id);
        EXPECT_TRUE(phone->connectTo(port));
        EXPECT_TRUE(phone->greet(macKey(), token()).has_value());
        return phone;
    }

    QTemporaryDir dir;
    ManualClock clock;
    std::shared_ptr<RemoteDeviceStore> store;
    std::unique_ptr<RemoteControlServer> server;
    quint16 port = 0;
};

TEST(RemoteControlServerKeyringTest, APhonePairsByItsCodeAndReconnectsWithoutIt) {
    if (!test::insidePrivateKeyring()) return test::runInPrivateKeyring();
    SecretServiceStore secrets;
    Listener listener(secrets);
    RecordingHandler handler;
    listener.server->setHandler(&handler);
    const quint16 port = listener.start();

    const auto invite = listener.store->makeInvite(QStringLiteral("Studio"),
                                                   RemoteControlServer::reachableEndpoints(port), std::nullopt);
    ASSERT_TRUE(invite);
    TestPhone phone(RemoteIdentity::generate(), QStringLiteral("phone-1"));
    ASSERT_TRUE(phone.connectTo(port));
    const auto ack = phone.greet(invite->macPublicKey, invite->token);
    ASSERT_TRUE(ack.has_value()) << qPrintable(describe(ack.error()));
    EXPECT_EQ(ack->macId, listener.store->macId());
    EXPECT_EQ(ack->macName, QStringLiteral("Studio"));
    const auto answer = phone.ask(ping(1));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok);
    EXPECT_EQ(handler.from, QStringList{QStringLiteral("phone-1")});
    EXPECT_EQ(handler.opened, QStringList{QStringLiteral("phone-1")});

    const QString folder = listener.store->directory();
    QFile devices(folder + QStringLiteral("/devices.json"));
    ASSERT_TRUE(devices.open(QIODevice::ReadOnly));
    EXPECT_EQ(test::modeOf(devices.fileName()), 0600);
    const QJsonArray listed = QJsonDocument::fromJson(devices.readAll()).array();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.at(0).toObject().value(QLatin1String("publicKey")).toString(), phone.identity().publicKeyBase64());
    QFile identity(folder + QStringLiteral("/identity.json"));
    ASSERT_TRUE(identity.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(identity.readAll()).object().keys(),
              (QStringList{QStringLiteral("macId"), QStringLiteral("roomId")}));

    // The code is spent; the phone comes back on its key alone.
    TestPhone again(phone.identity(), QStringLiteral("phone-1"));
    ASSERT_TRUE(again.connectTo(port));
    ASSERT_TRUE(again.greet(invite->macPublicKey, std::nullopt).has_value());
    const auto second = again.ask(ping(2));
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->ok);
    EXPECT_TRUE(waitUntil([&] { return listener.server->status().connectedDeviceIds.size() == 2; }));

    // Another phone holding the same, used code is refused and cut.
    TestPhone thief(RemoteIdentity::generate(), QStringLiteral("phone-2"));
    ASSERT_TRUE(thief.connectTo(port));
    const auto refused = thief.greet(invite->macPublicKey, invite->token);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, RemoteCryptoError::Kind::rejected);
    EXPECT_EQ(refused.error().reason, kStaleCode);
    EXPECT_TRUE(thief.waitClosed());
    EXPECT_EQ(listener.store->devices().size(), 1);
}

class RemoteControlServerTest : public ::testing::Test {
protected:
    void SetUp() override { m_listener.port = m_listener.start(); }

    InMemorySecretStore m_secrets;
    Listener m_listener{m_secrets};
    RecordingHandler m_handler;
};

TEST_F(RemoteControlServerTest, WithNoHandlerEveryRequestIsAnsweredNotReady) {
    auto phone = m_listener.pairedPhone(QStringLiteral("phone-1"));
    const auto answer = phone->ask(ping(7));
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, RemoteResponse::failure(7, QStringLiteral("Quillmere isn't ready yet.")));
}

// The phone side as it ships: the link read back, the real client over a web socket.
TEST_F(RemoteControlServerTest, ThePhoneSimulatorPairsByTheLinkAndReconnectsWithoutTheCode) {
    m_listener.server->setHandler(&m_handler);
    const auto invite = m_listener.store->makeInvite(
        QStringLiteral("Studio"), {QStringLiteral("127.0.0.1:%1").arg(m_listener.port)}, std::nullopt);
    ASSERT_TRUE(invite);
    test::PhoneSimulator phone(m_listener.clock);
    ASSERT_TRUE(phone.scan(invite->linkText()));
    for (const auto token : {test::PhoneSimulator::Token::send, test::PhoneSimulator::Token::omit}) {
        const auto ack = QCoro::waitFor(phone.connectDirect(token));
        ASSERT_TRUE(ack.has_value());
        EXPECT_EQ(ack->macId, m_listener.store->macId());
        const auto answer = QCoro::waitFor(phone.request(RemoteOp::ping));
        ASSERT_TRUE(answer.has_value());
        EXPECT_TRUE(answer->ok);
        phone.disconnect();
    }
    // Each connection's first request, the ping that proves it, and the test's own.
    EXPECT_EQ(m_handler.requests.size(), 4);
    ASSERT_EQ(m_listener.store->devices().size(), 1);
}

TEST_F(RemoteControlServerTest, TwoHundredConcurrentRequestsAreAllAnswered) {
    m_listener.server->setHandler(&m_handler);
    auto phone = m_listener.pairedPhone(QStringLiteral("phone-1"));
    for (qint64 id = 1; id <= 200; ++id) phone->sendRequest(ping(id));
    for (qint64 id = 1; id <= 200; ++id) {
        const auto answer = phone->responseTo(id);
        ASSERT_TRUE(answer) << id;
        EXPECT_TRUE(answer->ok);
    }
    EXPECT_EQ(m_handler.requests.size(), 200);
}

TEST_F(RemoteControlServerTest, AFrameThatDoesNotOpenIsDroppedAndTheConnectionGoesOn) {
    m_listener.server->setHandler(&m_handler);
    auto phone = m_listener.pairedPhone(QStringLiteral("phone-1"));
    const QByteArray first = phone->sealed(ping(1));
    phone->sendRaw(first);
    ASSERT_TRUE(phone->responseTo(1));
    phone->sendRaw(first);
    QByteArray flipped = phone->sealed(ping(2));
    flipped[flipped.size() - 1] = char(flipped.back() ^ 1);
    phone->sendRaw(flipped);
    const auto third = phone->ask(ping(3));
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->ok);
    EXPECT_EQ(m_handler.requests.size(), 2);
    EXPECT_TRUE(phone->isOpen());
}

// A freshly paired phone's first frame opens under its keys but holds no message: the
// keys are proven, the frame is dropped like any other that holds none, and the phone's
// next request is served on the same link.
TEST_F(RemoteControlServerTest, AFirstSealedFrameHoldingNoMessageProvesThePhoneAndIsDropped) {
    m_listener.server->setHandler(&m_handler);
    const QList<QByteArray> malformed{"not json", R"({"t":"request"})", R"({"t":"request","id":"x","op":7})",
                                      QByteArray(1, '\0')};
    for (const QByteArray& plaintext : malformed) {
        SCOPED_TRACE(plaintext.toStdString());
        const QByteArray code = m_listener.token();
        TestPhone phone(RemoteIdentity::generate(), QStringLiteral("phone-") + QString::fromLatin1(plaintext.toHex()));
        ASSERT_TRUE(phone.connectTo(m_listener.port));
        ASSERT_TRUE(phone.greet(m_listener.macKey(), code).has_value());
        phone.sendRaw(phone.sealedBytes(plaintext));
        const auto answer = phone.ask(ping(1));
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->ok);
        EXPECT_TRUE(phone.isOpen());
        EXPECT_FALSE(m_listener.store->activeTokens().contains(code));
    }
    EXPECT_EQ(m_listener.store->devices().size(), malformed.size());
    EXPECT_EQ(m_handler.requests.size(), malformed.size());
}

TEST_F(RemoteControlServerTest, APairedPhoneThatScansANewCodeHasItMixedInAndSpent) {
    m_listener.server->setHandler(&m_handler);
    auto phone = m_listener.pairedPhone(QStringLiteral("phone-1"));
    const QByteArray code = m_listener.token();
    TestPhone rescanned(phone->identity(), QStringLiteral("phone-1"));
    ASSERT_TRUE(rescanned.connectTo(m_listener.port));
    ASSERT_TRUE(rescanned.greet(m_listener.macKey(), code).has_value());
    const auto answer = rescanned.ask(ping(1));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok);
    EXPECT_FALSE(m_listener.store->activeTokens().contains(code));
    EXPECT_EQ(m_listener.store->devices().size(), 1);
}

TEST_F(RemoteControlServerTest, AFirstFrameThatIsNoHelloIsRefusedAndItsLinkClosed) {
    TestPhone phone;
    ASSERT_TRUE(phone.connectTo(m_listener.port));
    phone.sendRaw("not a hello");
    const auto reply = phone.nextFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ(QJsonDocument::fromJson(*reply).object().value(QLatin1String("reason")).toString(),
              QStringLiteral("Unexpected first message."));
    EXPECT_TRUE(phone.waitClosed());
}

TEST_F(RemoteControlServerTest, ALinkSilentForTenSecondsIsCutAndOneThatSpeaksAtNineStays) {
    m_listener.server->setHandler(&m_handler);
    TestPhone silent;
    TestPhone late(RemoteIdentity::generate(), QStringLiteral("late"));
    ASSERT_TRUE(silent.connectTo(m_listener.port));
    ASSERT_TRUE(late.connectTo(m_listener.port));
    ASSERT_TRUE(waitUntil([&] { return m_listener.clock.pendingTimers() == 2; }));

    m_listener.clock.advance(9s);
    ASSERT_TRUE(late.greet(m_listener.macKey(), m_listener.token()).has_value());
    const auto first = late.ask(ping(1));
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->ok);
    m_listener.clock.advance(1s);
    EXPECT_TRUE(silent.waitClosed());
    m_listener.clock.advance(60s);
    const auto answer = late.ask(ping(2));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok);
    EXPECT_TRUE(late.isOpen());
}

// A hello is sent in the clear, so anyone on the network can send it again; its answer
// holds no key the replayer can use. The link counts as the phone, is remembered as seen
// and reaches the handler only once a frame sealed under the hello's keys opens; one that
// sends what it cannot seal, or nothing, is cut, and the phone itself stays the one shown.
TEST_F(RemoteControlServerTest, AReplayedHelloIsNoSecondPhoneAndIsCut) {
    m_listener.server->setHandler(&m_handler);
    auto phone = m_listener.pairedPhone(QStringLiteral("phone-1"));
    const QByteArray recordedFrame = phone->sealed(ping(1));
    phone->sendRaw(recordedFrame);
    ASSERT_TRUE(phone->responseTo(1));
    const auto shown = [&] { return m_listener.server->status().connectedDeviceIds; };
    ASSERT_EQ(shown(), QStringList{QStringLiteral("phone-1")});
    const auto seen = m_listener.store->devices().first().lastSeenAt;
    m_listener.clock.advance(5s);

    enum class Replay { firstFrame, silence };
    qint64 id = 1;
    for (const Replay replay : {Replay::firstFrame, Replay::silence}) {
        SCOPED_TRACE(replay == Replay::firstFrame ? "the phone's first frame replayed" : "nothing after the hello");
        TestPhone replayer;
        ASSERT_TRUE(replayer.connectTo(m_listener.port));
        replayer.sendRaw(phone->lastHello());
        const auto answer = replayer.nextFrame();
        ASSERT_TRUE(answer);
        EXPECT_EQ(QJsonDocument::fromJson(*answer).object().value(QLatin1String("t")).toString(),
                  QStringLiteral("helloAck"));
        if (replay == Replay::firstFrame) {
            replayer.sendRaw(recordedFrame);
        } else {
            // Nothing sealed follows: its deadline cuts it.
            ASSERT_TRUE(waitUntil([&] {
                m_listener.clock.advance(1s);
                return !replayer.isOpen();
            }));
        }
        EXPECT_TRUE(replayer.waitClosed());
        // Frames are taken in order: by this answer all the replayer set off has run.
        const auto after = phone->ask(ping(++id));
        ASSERT_TRUE(after);
        EXPECT_TRUE(after->ok);
        EXPECT_EQ(shown(), QStringList{QStringLiteral("phone-1")});
    }
    EXPECT_EQ(m_handler.opened, QStringList{QStringLiteral("phone-1")});
    EXPECT_EQ(m_handler.requests.size(), id);
    EXPECT_TRUE(m_handler.closed.isEmpty());
    ASSERT_EQ(m_listener.store->devices().size(), 1);
    EXPECT_EQ(m_listener.store->devices().first().lastSeenAt, seen);
}

TEST_F(RemoteControlServerTest, OnlyEightLinksMayAwaitAHelloAndAHugeFirstFrameClosesItsLink) {
    std::vector<std::unique_ptr<TestPhone>> waiting;
    for (int i = 0; i < 8; ++i) {
        waiting.push_back(std::make_unique<TestPhone>());
        ASSERT_TRUE(waiting.back()->connectTo(m_listener.port));
    }
    ASSERT_TRUE(waitUntil([&] { return m_listener.clock.pendingTimers() == 8; }));
    TestPhone ninth;
    ninth.open(m_listener.port);
    EXPECT_TRUE(ninth.waitClosed());
    for (const auto& phone : waiting) EXPECT_TRUE(phone->isOpen());

    waiting.front()->sendRaw(QByteArray(64 * 1024 + 1, '{'));
    EXPECT_TRUE(waiting.front()->waitClosed());
    // Its place is free again.
    auto paired = m_listener.pairedPhone(QStringLiteral("phone-9"));
    EXPECT_TRUE(paired->isOpen());
}

TEST_F(RemoteControlServerTest, RemovingAPhoneClosesEveryConnectionThatProvedItsKey) {
    m_listener.server->setHandler(&m_handler);
    // Each counts, and a pairing holds, once it sealed a frame.
    auto phone = m_listener.pairedPhone(QStringLiteral("phone-1"));
    ASSERT_TRUE(phone->ask(ping(1)));
    // The same key may name itself otherwise in a later hello.
    TestPhone renamed(phone->identity(), QStringLiteral("someone-else"));
    ASSERT_TRUE(renamed.connectTo(m_listener.port));
    ASSERT_TRUE(renamed.greet(m_listener.macKey(), std::nullopt).has_value());
    ASSERT_TRUE(renamed.ask(ping(2)));
    auto other = m_listener.pairedPhone(QStringLiteral("phone-2"));
    ASSERT_TRUE(other->ask(ping(3)));
    ASSERT_TRUE(waitUntil([&] { return m_listener.server->status().connectedDeviceIds.size() == 3; }));

    m_listener.server->removeDevice(QStringLiteral("phone-1"));
    EXPECT_TRUE(phone->waitClosed());
    EXPECT_TRUE(renamed.waitClosed());
    EXPECT_TRUE(waitUntil(
        [&] { return m_listener.server->status().connectedDeviceIds == QStringList{QStringLiteral("phone-2")}; }));
    EXPECT_TRUE(other->isOpen());
    EXPECT_FALSE(m_listener.store->isPaired(phone->identity().publicKeyBase64()));
    EXPECT_TRUE(waitUntil([&] { return m_handler.closed.size() == 2; }));

    // And it cannot come back on its key.
    TestPhone back(phone->identity(), QStringLiteral("phone-1"));
    ASSERT_TRUE(back.connectTo(m_listener.port));
    EXPECT_FALSE(back.greet(m_listener.macKey(), std::nullopt).has_value());
}

// A phone the computer does not know, never paired or paired and then removed, is refused
// at its hello; the request it sends along with the hello (under the keys of its earlier
// session, or in the clear when it never had any) and again after the refusal reaches no
// handler. The same request from a paired phone, sent after, reaches it once: the server
// takes frames in order, so by its answer anything the stranger's frames set off has run.
TEST_F(RemoteControlServerTest, AnUnpairedOrRemovedPhonesRequestNeverReachesTheHandler) {
    m_listener.server->setHandler(&m_handler);
    auto paired = m_listener.pairedPhone(QStringLiteral("paired"));
    enum class Stranger { neverPaired, removed };
    qint64 id = 0;
    for (const Stranger kind : {Stranger::neverPaired, Stranger::removed}) {
        SCOPED_TRACE(kind == Stranger::neverPaired ? "never paired" : "removed");
        std::unique_ptr<TestPhone> stranger;
        if (kind == Stranger::neverPaired) {
            stranger = std::make_unique<TestPhone>(RemoteIdentity::generate(), QStringLiteral("stranger"));
        } else {
            stranger = m_listener.pairedPhone(QStringLiteral("stranger"));
            const auto whilePaired = stranger->ask(ping(++id));
            ASSERT_TRUE(whilePaired);
            ASSERT_TRUE(whilePaired->ok);
            m_listener.server->removeDevice(QStringLiteral("stranger"));
            ASSERT_TRUE(stranger->waitClosed());
        }
        m_handler.requests.clear();
        m_handler.from.clear();

        ASSERT_TRUE(stranger->connectTo(m_listener.port));
        const auto refused = stranger->greet(m_listener.macKey(), std::nullopt, ping(++id));
        EXPECT_FALSE(refused.has_value());
        if (!refused) {
            EXPECT_EQ(refused.error().kind, RemoteCryptoError::Kind::rejected);
            EXPECT_EQ(refused.error().reason, kNotPaired);
        }
        stranger->sendRequest(ping(++id));
        EXPECT_TRUE(stranger->waitClosed());

        const auto answer = paired->ask(ping(++id));
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->ok);
        EXPECT_EQ(m_handler.from.join(u',').toStdString(), "paired");
        ASSERT_EQ(m_handler.requests.size(), 1);
        EXPECT_EQ(m_handler.requests.first().id, id);
        EXPECT_TRUE(waitUntil(
            [&] { return m_listener.server->status().connectedDeviceIds == QStringList{QStringLiteral("paired")}; }));
    }
}

TEST_F(RemoteControlServerTest, StoppingClosesEveryLinkAndResetsTheStatus) {
    m_listener.server->setHandler(&m_handler);
    auto phone = m_listener.pairedPhone(QStringLiteral("phone-1"));
    ASSERT_TRUE(phone->ask(ping(1)));
    ASSERT_TRUE(waitUntil([&] { return !m_listener.server->status().connectedDeviceIds.isEmpty(); }));
    m_listener.server->stop();
    EXPECT_TRUE(phone->waitClosed());
    EXPECT_TRUE(waitUntil([&] { return m_listener.server->status() == RemoteServerStatus{}; }));
    EXPECT_TRUE(m_handler.closed.isEmpty());
}

TEST(RemoteEndpointsTest, PhonesTryTheRoutableAddressesThenTheLocalNameThenLoopback) {
    using Address = RemoteControlServer::InterfaceAddress;
    const QList<Address> addresses{
        {QHostAddress(QStringLiteral("192.168.1.5")), true, false},
        {QHostAddress(QStringLiteral("169.254.3.3")), true, false},
        {QHostAddress(QStringLiteral("10.0.0.9")), false, false},
        {QHostAddress(QStringLiteral("127.0.0.1")), true, true},
        {QHostAddress(QStringLiteral("fe80::1")), true, false},
        {QHostAddress(QStringLiteral("192.168.1.5")), true, false},
    };
    EXPECT_EQ(RemoteControlServer::reachableEndpoints(addresses, QStringLiteral("studio.local"), 47821),
              (QStringList{QStringLiteral("192.168.1.5:47821"), QStringLiteral("studio.local:47821"),
                           QStringLiteral("127.0.0.1:47821")}));
    EXPECT_EQ(RemoteControlServer::reachableEndpoints({}, QStringLiteral("studio"), 1),
              QStringList{QStringLiteral("127.0.0.1:1")});
}

TEST(RemoteAvahiTest, TheListenerIsAnnouncedWithItsBoundPortAndListensWithoutADaemon) {
    if (auto missing = test::PrivateAvahi::missing()) GTEST_FAIL() << qPrintable(*missing);
    if (auto reason = test::PrivateAvahi::unavailableReason()) GTEST_SKIP() << qPrintable(*reason);
    InMemorySecretStore secrets;
    {
        // Nothing serves the private bus yet: the announcement fails, the listener listens.
        test::PrivateAvahi::useAddress();
        Listener alone(secrets, std::make_unique<AvahiServiceAdvertiser>());
        const quint16 port = alone.start();
        TestPhone phone;
        EXPECT_TRUE(phone.connectTo(port));
    }
    test::PrivateAvahi avahi;
    QString error;
    ASSERT_TRUE(avahi.start(&error)) << qPrintable(error);
    Listener listener(secrets, std::make_unique<AvahiServiceAdvertiser>());
    const quint16 port = listener.start();
    const QString portField = QLatin1Char(';') + QString::number(port) + QLatin1Char(';');
    const QStringList found =
        avahi.browseUntil(QStringLiteral("_quillmere-remote._tcp"), [&](const QStringList& entries) {
            return std::any_of(entries.begin(), entries.end(), [&](const QString& e) { return e.endsWith(portField); });
        });
    ASSERT_EQ(found.size(), 1) << qPrintable(found.join(QLatin1Char('\n')));
    EXPECT_TRUE(found.first().startsWith(QStringLiteral("=;lo;IPv4;Studio;_quillmere-remote._tcp;")));
}

}  // namespace
}  // namespace qm::remoteservertests
