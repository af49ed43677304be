#include "Agents/Installers/BoundedHTTPSDownload.h"

#include <memory>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>

#include "Foundation/Runtime/ManualClock.h"
#include "Support/RawHttpsServer.h"
#include "Support/TlsTestIdentity.h"

namespace qm::boundedhttpsdownloadtests {
namespace {

namespace Verified = CursorAgentVerifiedInstaller;
using CursorAgentArchivePolicy::PolicyError;

QByteArray response(const QByteArray& status, const QByteArray& body, std::optional<qint64> declared,
                    const QByteArray& extra = {}) {
    QByteArray head = "HTTP/1.1 " + status + "\r\nConnection: close\r\n" + extra;
    if (declared) head += "Content-Length: " + QByteArray::number(*declared) + "\r\n";
    return head + "\r\n" + body;
}

class BoundedHTTPSDownloadTest : public ::testing::Test {
protected:
    Verified::Expected<BoundedHTTPSDownload::Body> fetch(const QString& address, qint64 maximumBytes,
                                                         QFileDevice* file = nullptr) {
        BoundedHTTPSDownload download(clock, address, maximumBytes, file, nullptr);
        return QCoro::waitFor(download.run(20));
    }
    static std::unexpected<Verified::Error> badResponse() {
        return std::unexpected<Verified::Error>(Verified::SystemError{BoundedHTTPSDownload::badServerResponse()});
    }
    // Runs the event loop until the server has seen `count` requests.
    void waitForRequests(qsizetype count) {
        QElapsedTimer waited;
        waited.start();
        while (server.heads.size() < count && waited.elapsed() < 10'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_EQ(server.heads.size(), count);
    }

    test::TlsIdentity identity = test::TlsIdentity::selfSigned();
    test::ScopedTrust trust{identity.certificate};
    test::RawHttpsServer server{identity};
    ManualClock clock;
};

TEST_F(BoundedHTTPSDownloadTest, TheExactBodyArrivesInMemoryOrInTheFile) {
    server.answer = [](const QByteArray&) { return response("200 OK", "0123456789", 10, "Set-Cookie: a=b\r\n"); };
    EXPECT_EQ(fetch(server.url("/install"), 10)->bytes, "0123456789");
    const QByteArray head = server.heads.front();
    EXPECT_TRUE(head.startsWith("GET /install HTTP/1.1\r\n"));
    EXPECT_TRUE(head.toLower().contains("\r\naccept-encoding: identity")) << head.constData();
    EXPECT_FALSE(head.toLower().contains("\r\ncookie:"));

    QTemporaryDir folder;
    QFile file(folder.filePath("archive"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    server.answer = [](const QByteArray&) { return response("200 OK", "0123456789", std::nullopt); };
    EXPECT_EQ(fetch(server.url("/a.tar.gz"), 10, &file)->bytes, QByteArray());
    EXPECT_TRUE(file.isOpen());
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "0123456789");
    EXPECT_FALSE(server.heads.back().toLower().contains("\r\ncookie:"));
}

TEST_F(BoundedHTTPSDownloadTest, OnlyAPlainOkForTheExpectedAddressWithinTheCapIsAccepted) {
    const QString address = server.url("/lab/a.tar.gz");
    const struct {
        QByteArray raw;
        std::unexpected<Verified::Error> error;
        const char* what;
    } cases[] = {
        {response("302 Found", {}, 0, "Location: " + address.toUtf8() + "\r\n"),
         std::unexpected<Verified::Error>(PolicyError::unsafeArchiveURL), "a redirect to the same address"},
        {response("301 Moved", {}, 0, "Location: https://example.org/\r\n"),
         std::unexpected<Verified::Error>(PolicyError::unsafeArchiveURL), "a redirect elsewhere"},
        {response("206 Partial Content", "0123", 4), badResponse(), "a partial answer"},
        {response("307 Temporary Redirect", {}, 0, "Location: " + address.toUtf8() + "\r\n"),
         std::unexpected<Verified::Error>(PolicyError::unsafeArchiveURL), "a temporary redirect"},
        {response("304 Not Modified", {}, 0), badResponse(), "not modified"},
        {response("404 Not Found", {}, 0), badResponse(), "missing"},
        {response("200 OK", "01234567890", 11), badResponse(), "a declared length over the cap"},
        {response("200 OK", "01234567890", std::nullopt),
         std::unexpected<Verified::Error>(PolicyError::archiveTooLarge), "an undeclared length over the cap"},
    };
    for (const auto& [raw, error, what] : cases) {
        server.answer = [raw = raw](const QByteArray&) { return raw; };
        EXPECT_EQ(fetch(address, 10), error) << what;
    }
    server.answer = [](const QByteArray&) { return response("200 OK", "0123456789", 10); };
    EXPECT_EQ(fetch(address, 10)->bytes, "0123456789");
    const qsizetype asked = server.heads.size();
    for (const QString& refused :
         {QString(address).replace("https", "HTTPS"), QString(address).replace("https", "http")})
        EXPECT_EQ(fetch(refused, 10), std::unexpected<Verified::Error>(PolicyError::unsafeArchiveURL));
    EXPECT_EQ(server.heads.size(), asked);
}

TEST_F(BoundedHTTPSDownloadTest, ASilentServerEndsAtTheLimitOnTheClockAndATokenEndsItAtOnce) {
    server.answer = [](const QByteArray&) { return std::nullopt; };
    {
        BoundedHTTPSDownload download(clock, server.url("/install"), 10, nullptr, nullptr);
        auto running = download.run(20);
        waitForRequests(1);
        clock.advance(std::chrono::seconds(19));
        QCoreApplication::processEvents();
        EXPECT_FALSE(running.isReady());
        clock.advance(std::chrono::seconds(1));
        EXPECT_EQ(QCoro::waitFor(running),
                  std::unexpected<Verified::Error>(Verified::SystemError{BoundedHTTPSDownload::timedOut()}));
    }
    {
        // A longer limit still ends after 30 silent seconds.
        BoundedHTTPSDownload download(clock, server.url("/install"), 10, nullptr, nullptr);
        auto running = download.run(180);
        waitForRequests(2);
        clock.advance(std::chrono::seconds(30));
        EXPECT_EQ(QCoro::waitFor(running),
                  std::unexpected<Verified::Error>(Verified::SystemError{BoundedHTTPSDownload::timedOut()}));
    }
    const auto token = std::make_shared<EffectCancellationToken>();
    BoundedHTTPSDownload download(clock, server.url("/install"), 10, nullptr, token);
    auto running = download.run(20);
    waitForRequests(3);
    token->cancel();
    clock.advance(std::chrono::milliseconds(25));
    EXPECT_EQ(QCoro::waitFor(running), std::unexpected<Verified::Error>(Verified::Cancelled{}));

    BoundedHTTPSDownload never(clock, server.url("/install"), 10, nullptr, token);
    EXPECT_EQ(QCoro::waitFor(never.run(20)), std::unexpected<Verified::Error>(Verified::Cancelled{}));
    EXPECT_EQ(server.heads.size(), 3);
}

}  // namespace
}  // namespace qm::boundedhttpsdownloadtests
