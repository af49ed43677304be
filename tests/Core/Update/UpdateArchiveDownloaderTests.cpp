#include "Core/Update/UpdateArchiveDownloader.h"

#include <sys/stat.h>

#include <stop_token>

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>

#include "Core/Update/UpdateFeedClient.h"
#include "Support/FakeUpdateService.h"
#include "Support/TestSupport.h"

namespace qm::updatearchivedownloadertests {
namespace {

using test::FakeUpdateService;

const QString kExceeded = QStringLiteral("The update archive exceeded Quillmere's safety limit.");
const QString kInsecure = QStringLiteral("The update download redirected to an insecure destination.");

FakeUpdateService::Response archive(const QByteArray& body, const QByteArray& type = "application/zip") {
    return FakeUpdateService::reply(body, type);
}

class UpdateArchiveDownloaderTest : public ::testing::Test {
protected:
    using Result = std::expected<QString, UpdateError>;

    // The failure's sentence; empty for an accepted archive.
    static std::string messageOf(const Result& result) {
        return result ? std::string() : result.error().message.toStdString();
    }

    UpdateRelease release(const QString& path = QStringLiteral("/Quillmere-1.5.zip")) {
        UpdateRelease release;
        release.version = QStringLiteral("1.5");
        release.build = 231;
        release.url = QUrl(service.url(path));
        return release;
    }
    UpdateArchiveDownloader::Settings settings(qint64 byteLimit = 1024) {
        return {&feed.network(), feed.sslConfiguration(), folder.path(), byteLimit, std::chrono::seconds(120), {}};
    }
    Result download(UpdateArchiveDownloader::Settings with, const UpdateRelease& of) {
        return QCoro::waitFor(UpdateArchiveDownloader::download(
            std::move(with), of, [this](double fraction) { published.append(fraction); }));
    }
    Result download(qint64 byteLimit = 1024) { return download(settings(byteLimit), release()); }
    // What the downloads left in the temporary folder.
    QStringList leftBehind() const {
        return QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    FakeUpdateService service;
    UpdateFeedClient feed{{QUrl(service.url("")), {service.authority()}}};
    QTemporaryDir folder;
    QList<double> published;
};

TEST_F(UpdateArchiveDownloaderTest, AnAcceptedArchiveIsAPrivateFileNamedAfterTheBuild) {
    const QByteArray bytes(1024, 'z');
    service.set("/Quillmere-1.5.zip", archive(bytes));
    const Result first = download();
    ASSERT_TRUE(first) << first.error().message.toStdString();
    const QFileInfo info(*first);
    EXPECT_EQ(info.absolutePath(), QDir(folder.path()).absolutePath());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Quillmere-update-231-[0-9A-F]{8}\\.zip$"))
                    .match(info.fileName())
                    .hasMatch())
        << info.fileName().toStdString();
    struct stat status {};
    ASSERT_EQ(::lstat(QFile::encodeName(*first).constData(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600);
    QFile file(*first);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
    EXPECT_EQ(leftBehind(), QStringList{info.fileName()});

    EXPECT_EQ(published, QList<double>{1.0});

    const Result second = download();
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    EXPECT_EQ(leftBehind().size(), 2);
}

TEST_F(UpdateArchiveDownloaderTest, EachResponseTestRefusesWithItsMessageAndLeavesNothing) {
    const QByteArray bytes(1000, 'z');
    const struct {
        FakeUpdateService::Response response;
        std::optional<QString> message;  // none: accepted
        const char* what;
    } cases[] = {
        {archive(bytes, "application/x-zip-compressed"), std::nullopt, "a zip type"},
        {archive(bytes, "Application/Octet-Stream"), std::nullopt, "octet-stream in capitals"},
        {{"200 OK", {}, bytes, 0}, std::nullopt, "no type and no length"},
        {archive(bytes, "text/html"), "The update server returned an unexpected file type.", "an HTML page"},
        {FakeUpdateService::Response{"404 Not Found", {{"Content-Length", "9"}}, "not found", 0},
         "The update download failed (HTTP 404).", "status 404"},
        {FakeUpdateService::Response{"206 Partial Content", {{"Content-Length", "1000"}}, bytes, 0},
         "The update download failed (HTTP 206).", "a partial answer"},
        {archive({}), "The update download was empty.", "an empty body"},
        {{"200 OK", {}, QByteArray(1025, 'z'), 0}, kExceeded, "one byte over, unannounced"},
        {{"200 OK", {}, {}, qint64(1) << 40}, kExceeded, "an endless body, cut off as it arrives"},
        {{"200 OK", {{"Content-Length", "1099511627776"}}, {}, qint64(1) << 40},
         kExceeded,
         "an endless body, announced"},
        {archive(QByteArray(1025, 'z')), kExceeded, "one byte over, announced"},
        {archive(QByteArray(1024, 'z')), std::nullopt, "exactly the limit"},
    };
    for (const auto& [response, message, what] : cases) {
        service.set("/Quillmere-1.5.zip", response);
        published.clear();
        const Result result = download();
        if (message) {
            EXPECT_EQ(messageOf(result), message->toStdString()) << what;
            EXPECT_EQ(leftBehind(), QStringList()) << what;
        } else {
            ASSERT_TRUE(result) << what << ": " << result.error().message.toStdString();
            EXPECT_TRUE(QFile::remove(*result));
        }
    }
}

TEST_F(UpdateArchiveDownloaderTest, ABodyCutShortOfItsAnnouncedLengthIsIncomplete) {
    service.set("/Quillmere-1.5.zip",
                {"200 OK", {{"Content-Type", "application/zip"}, {"Content-Length", "1000"}}, "short", 0});
    EXPECT_EQ(messageOf(download()), "The update download was incomplete.");
    EXPECT_EQ(leftBehind(), QStringList());
}

TEST_F(UpdateArchiveDownloaderTest, ARedirectToPlainHttpIsRefusedBeforeAnyBody) {
    QTcpServer plain;
    int connections = 0;
    QObject::connect(&plain, &QTcpServer::newConnection, &plain, [&] { ++connections; });
    ASSERT_TRUE(plain.listen(QHostAddress::LocalHost, 0));
    const QByteArray location =
        QStringLiteral("http://127.0.0.1:%1/Quillmere-1.5.zip").arg(plain.serverPort()).toUtf8();
    service.set("/Quillmere-1.5.zip", {"302 Found", {{"Location", location}, {"Content-Length", "0"}}, {}, 0});
    EXPECT_EQ(messageOf(download()), kInsecure.toStdString());
    QCoreApplication::processEvents();
    EXPECT_EQ(connections, 0);
    EXPECT_EQ(leftBehind(), QStringList());

    // A redirect that stays on https is followed.
    service.set("/Quillmere-1.5.zip",
                {"302 Found", {{"Location", service.url("/moved.zip").toEncoded()}, {"Content-Length", "0"}}, {}, 0});
    service.set("/moved.zip", archive("PK"));
    EXPECT_TRUE(download());
}

TEST_F(UpdateArchiveDownloaderTest, AStopEndsTheTransferAndAMissingFolderFailsAtOnce) {
    service.set("/Quillmere-1.5.zip", {"200 OK", {{"Content-Type", "application/zip"}}, {}, qint64(1) << 40});
    std::stop_source stop;
    UpdateArchiveDownloader::Settings stopping = settings(UpdateArchiveDownloader::byteLimit);
    stopping.stop = stop.get_token();
    auto running = UpdateArchiveDownloader::download(stopping, release(), [&](double) {});
    ASSERT_TRUE(test::waitUntil([&] { return service.heads().size() == 1; }));
    stop.request_stop();
    const Result stopped = QCoro::waitFor(running);
    EXPECT_EQ(messageOf(stopped), "Operation canceled");
    EXPECT_EQ(leftBehind(), QStringList());

    UpdateArchiveDownloader::Settings nowhere = settings();
    nowhere.temporaryDirectory = folder.filePath("missing");
    const Result failed = download(nowhere, release());
    ASSERT_FALSE(failed);
    EXPECT_EQ(service.heads().size(), 1);
}

// The real limit, over loopback: exactly the limit, announced, arrives in half-percent
// steps; one byte past it with no length announced is cut off.
TEST_F(UpdateArchiveDownloaderTest, TheRealLimitHoldsWhileTheBytesArrive) {
    constexpr qint64 limit = UpdateArchiveDownloader::byteLimit;
    service.set("/Quillmere-1.5.zip", {"200 OK", {{"Content-Length", QByteArray::number(limit)}}, {}, limit});
    const Result whole = download(limit);
    ASSERT_TRUE(whole) << messageOf(whole);
    EXPECT_EQ(QFileInfo(*whole).size(), limit);
    ASSERT_TRUE(QFile::remove(*whole));
    ASSERT_FALSE(published.isEmpty());
    EXPECT_EQ(published.back(), 1.0);
    EXPECT_LE(published.size(), 202);
    for (qsizetype i = 1; i + 1 < published.size(); ++i)
        EXPECT_GE(published[i] - published[i - 1], UpdateArchiveDownloader::minimumProgressStep);

    published.clear();
    service.set("/Quillmere-1.5.zip", {"200 OK", {{"Content-Type", "application/zip"}}, {}, limit + 1});
    EXPECT_EQ(messageOf(download(limit)), kExceeded.toStdString());
    EXPECT_TRUE(published.isEmpty());
    EXPECT_EQ(leftBehind(), QStringList());
}

}  // namespace
}  // namespace qm::updatearchivedownloadertests
