#include "Core/Update/UpdateFeedClient.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QTcpServer>

#include "Support/FakeUpdateService.h"

namespace qm::updatefeedclienttests {
namespace {

using Outcome = UpdateFeedClient::FeedOutcome;
using test::FakeUpdateService;

QJsonObject typed(const char* member, const QJsonValue& value) { return QJsonObject{{QLatin1String(member), value}}; }

QJsonObject fieldsOf(const char* build, const char* notes, const char* publishedAt) {
    return QJsonObject{
        {"version", typed("stringValue", "1.5")},
        {"build", typed("integerValue", build)},
        {"url", typed("stringValue", "https://updates.example/Quillmere-1.5.zip")},
        {"notes", typed("stringValue", notes)},
        {"publishedAt", typed("timestampValue", publishedAt)},
    };
}

QByteArray documentOf(const QJsonObject& fields) {
    return QJsonDocument(QJsonObject{{"fields", fields}}).toJson(QJsonDocument::Compact);
}

QByteArray release231(const char* notes = "Faster start.", const char* publishedAt = "2026-03-01T10:20:30.250Z") {
    return documentOf(fieldsOf("231", notes, publishedAt));
}

// A document of exactly `size` bytes that parses as release 231, padded in an ignored member.
QByteArray paddedRelease231(qsizetype size) {
    QByteArray body = release231();
    body.chop(1);
    body += ",\"padding\":\"";
    return body + QByteArray(size - body.size() - 2, 'x') + "\"}";
}

class UpdateFeedClientTest : public ::testing::Test {
protected:
    UpdateFeedClient::FeedResult fetchFeed() { return QCoro::waitFor(client.fetchFeed()); }
    bool matches(const UpdateRelease& release) { return QCoro::waitFor(client.durableReleaseMatches(release)); }

    FakeUpdateService service;
    UpdateFeedClient client{{QUrl(service.url("/")), {service.authority()}}};
};

TEST_F(UpdateFeedClientTest, AFeedAndItsCatalogEntryAgreeOnRelease231) {
    service.set("/api/releases/latest", FakeUpdateService::reply(release231()));
    service.set("/api/releases/build-231", FakeUpdateService::reply(release231()));
    const UpdateFeedClient::FeedResult feed = fetchFeed();
    ASSERT_EQ(feed.outcome, Outcome::parsed) << feed.errorText.toStdString();
    ASSERT_TRUE(feed.release);
    EXPECT_EQ(feed.release->build, 231);
    EXPECT_EQ(feed.release->version, "1.5");
    EXPECT_TRUE(matches(*feed.release));
    ASSERT_EQ(service.heads().size(), 2);
    for (const QByteArray& head : service.heads()) {
        const QByteArray lower = head.toLower();
        EXPECT_FALSE(lower.contains("\r\ncookie:")) << head.constData();
        EXPECT_FALSE(lower.contains("\r\nauthorization:")) << head.constData();
    }
    EXPECT_EQ(service.requests("/api/releases/latest"), 1);
    EXPECT_EQ(service.requests("/api/releases/build-231"), 1);
    // The test's authority went into the client's own configuration only.
    EXPECT_FALSE(QSslConfiguration::defaultConfiguration().caCertificates().contains(service.authority()));
    EXPECT_TRUE(client.sslConfiguration().caCertificates().contains(service.authority()));
}

TEST_F(UpdateFeedClientTest, ACatalogEntryThatDiffersOrIsRefusedDoesNotMatch) {
    service.set("/api/releases/latest", FakeUpdateService::reply(release231()));
    const UpdateRelease release = *fetchFeed().release;
    const struct {
        FakeUpdateService::Response entry;
        const char* what;
    } cases[] = {
        {FakeUpdateService::reply(release231("Faster start!")), "other notes"},
        {FakeUpdateService::reply(release231("Faster start.", "2026-03-01T10:20:30.750Z")), "another fraction"},
        {FakeUpdateService::reply(release231(), "application/json", "404 Not Found"), "status 404"},
        {FakeUpdateService::reply(paddedRelease231(1'000'001)), "over the cap"},
        {FakeUpdateService::reply(documentOf(fieldsOf("231 ", "Faster start.", "2026-03-01T10:20:30.250Z"))),
         "a malformed entry"},
    };
    for (const auto& [entry, what] : cases) {
        service.set("/api/releases/build-231", entry);
        EXPECT_FALSE(matches(release)) << what;
    }
    service.set("/api/releases/build-231", FakeUpdateService::reply(release231()));
    EXPECT_TRUE(matches(release));
}

TEST_F(UpdateFeedClientTest, EachRefusalOfTheFeedHasItsOutcome) {
    const QByteArray overCap = paddedRelease231(1'000'001);
    const struct {
        FakeUpdateService::Response response;
        Outcome outcome;
        const char* what;
    } cases[] = {
        {FakeUpdateService::reply(paddedRelease231(1'000'000)), Outcome::parsed, "exactly a million bytes"},
        {FakeUpdateService::reply(overCap), Outcome::tooLarge, "a million and one, announced"},
        {{"200 OK", {}, overCap, 0}, Outcome::tooLarge, "a million and one, unannounced"},
        {{"200 OK", {}, {}, qint64(1) << 40}, Outcome::tooLarge, "an endless body"},
        {FakeUpdateService::reply(overCap, "application/json", "404 Not Found"), Outcome::unexpectedResponse,
         "404 before the size"},
        {{"404 Not Found", {}, {}, qint64(1) << 40}, Outcome::unexpectedResponse, "an endless 404"},
        {FakeUpdateService::reply(release231(), "application/json", "500 Internal Server Error"),
         Outcome::unexpectedResponse, "500"},
        {FakeUpdateService::reply(release231(), "application/json", "204 No Content"), Outcome::unexpectedResponse,
         "204"},
        {FakeUpdateService::reply(documentOf(QJsonObject{{"build", typed("integerValue", 231)}})), Outcome::malformed,
         "an integer value as a number"},
        {FakeUpdateService::reply("[]"), Outcome::malformed, "an array"},
        {FakeUpdateService::reply({}), Outcome::malformed, "an empty body"},
    };
    for (const auto& [response, outcome, what] : cases) {
        service.set("/api/releases/latest", response);
        EXPECT_EQ(fetchFeed().outcome, outcome) << what;
    }
    QJsonObject numberBuild = fieldsOf("231", "Faster start.", "2026-03-01T10:20:30.250Z");
    numberBuild.insert("build", typed("integerValue", 231));
    service.set("/api/releases/latest", FakeUpdateService::reply(documentOf(numberBuild)));
    EXPECT_EQ(fetchFeed().outcome, Outcome::malformed);
}

TEST_F(UpdateFeedClientTest, AnUnreachableServiceIsDescribedAndNoAddressAsksNothing) {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    UpdateFeedClient refused({QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port)), {}});
    const UpdateFeedClient::FeedResult result = QCoro::waitFor(refused.fetchFeed());
    EXPECT_EQ(result.outcome, Outcome::unreachable);
    EXPECT_FALSE(result.errorText.isEmpty());
    EXPECT_FALSE(result.release);

    // A certificate nobody vouches for is a failed connection too.
    UpdateFeedClient untrusting({QUrl(service.url("")), {}});
    service.set("/api/releases/latest", FakeUpdateService::reply(release231()));
    EXPECT_EQ(QCoro::waitFor(untrusting.fetchFeed()).outcome, Outcome::unreachable);
    EXPECT_EQ(service.heads().size(), 0);

    // No base, or one that is not https, asks nothing at all.
    UpdateRelease release;
    release.build = 231;
    for (const QUrl& base : {QUrl(), QUrl(service.base().toString().replace("https:", "http:"))}) {
        UpdateFeedClient addressless({base, {service.authority()}});
        EXPECT_FALSE(addressless.hasAddress());
        const UpdateFeedClient::FeedResult none = QCoro::waitFor(addressless.fetchFeed());
        EXPECT_EQ(none.outcome, Outcome::unreachable);
        EXPECT_EQ(none.errorText, "this build has no update address.");
        EXPECT_FALSE(QCoro::waitFor(addressless.durableReleaseMatches(release)));
    }
    EXPECT_EQ(service.heads().size(), 0);
}

// A feed that takes the connection and never answers ends at the request's time limit, which
// the text names: nobody cancelled it.
TEST_F(UpdateFeedClientTest, AFeedThatNeverAnswersSaysItDidNotAnswerInTime) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    UpdateFeedClient stalled(
        {QUrl(QStringLiteral("https://127.0.0.1:%1").arg(silent.serverPort())), {}, std::chrono::seconds(1)});
    const UpdateFeedClient::FeedResult result = QCoro::waitFor(stalled.fetchFeed());
    EXPECT_EQ(result.outcome, Outcome::unreachable);
    EXPECT_EQ(result.errorText, "the update feed did not answer within 1 s.");
}

TEST_F(UpdateFeedClientTest, TheTwoAddressesLieUnderTheBase) {
    UpdateFeedClient slashed({QUrl(QStringLiteral("https://updates.example/service/")), {}});
    EXPECT_EQ(slashed.feedURL(), QUrl(QStringLiteral("https://updates.example/service/api/releases/latest")));
    EXPECT_EQ(slashed.catalogURL(231), QUrl(QStringLiteral("https://updates.example/service/api/releases/build-231")));
    UpdateFeedClient bare({QUrl(QStringLiteral("https://updates.example")), {}});
    EXPECT_EQ(bare.catalogURL(-4), QUrl(QStringLiteral("https://updates.example/api/releases/build--4")));
}

TEST_F(UpdateFeedClientTest, AFeedRedirectedToPlainHttpIsNotFollowed) {
    QTcpServer plain;
    ASSERT_TRUE(plain.listen(QHostAddress::LocalHost, 0));
    const QByteArray location = QStringLiteral("http://127.0.0.1:%1/latest").arg(plain.serverPort()).toUtf8();
    service.set("/api/releases/latest", {"302 Found", {{"Location", location}, {"Content-Length", "0"}}, {}, 0});
    EXPECT_NE(fetchFeed().outcome, Outcome::parsed);
    EXPECT_FALSE(plain.hasPendingConnections());
}

}  // namespace
}  // namespace qm::updatefeedclienttests
