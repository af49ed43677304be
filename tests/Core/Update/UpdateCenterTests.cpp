// The update center against a local HTTPS fake of the update service: the outcomes of a
// check, when polling, activation and waking check, the install run's re-entry rules and a
// whole update from an installed 230 to a signed 231.
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include "Core/Update/BundleInfo.h"
#include "Core/Update/UpdateCenter.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Support/FakeUpdateService.h"
#include "Support/TestSupport.h"
#include "Support/UpdateBundleFixture.h"

namespace qm::updatecentertests {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;
using Mode = UpdateCenter::CheckMode;
using test::FakeUpdateService;
using Document = test::ReleaseDocument;

const QByteArray kFeed = FakeUpdateService::feedPath;
const QByteArray kArchive = FakeUpdateService::archivePath;
QByteArray catalogPath(qint64 build) { return FakeUpdateService::catalogPath(build); }
QByteArray documentBody(const FakeUpdateService& service, const Document& document) {
    return service.document(document);
}

BundleInfo runningBuild(qint64 build, std::optional<QString> bundlePath = std::nullopt) {
    BundleInfo info;
    info.bundlePath = std::move(bundlePath);
    info.identifier = BundleInfo::productionIdentifier;
    info.version = QStringLiteral("1.4");
    info.build = build;
    return info;
}

QStringList leftovers(const QString& folder) {
    QStringList names;
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        if (name.startsWith(QLatin1String("Quillmere-download-")) ||
            name.startsWith(QLatin1String("Quillmere-update-")) || name.startsWith(QLatin1String("quillmere-update-")))
            names.append(name);
    return names;
}

class UpdateCenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        locations = InstallLocations{root.filePath(QStringLiteral("home")), root.filePath(QStringLiteral("opt")),
                                     root.filePath(QStringLiteral("run")), root.filePath(QStringLiteral("tmp"))};
        for (const QString& folder : {locations.home, locations.runtimeDirectory, locations.temporaryDirectory})
            ASSERT_TRUE(QDir().mkpath(folder));
        offer(Document{});
    }
    void TearDown() override {
        // A loop or sleep still pending ends on the event loop before the clock goes.
        center.reset();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    void offer(const Document& document) { service.offer(document); }

    UpdateCenter& make(std::optional<QUrl> base = std::nullopt, BundleInfo running = runningBuild(230),
                       ReleaseTrust trust = {}) {
        center = std::make_unique<UpdateCenter>(UpdateCenter::Services{
            .clock = clock,
            .configuration = ReleaseConfiguration{std::move(trust), base.value_or(service.base())},
            .extraAuthorities = {service.authority()},
            .running = std::move(running),
            .locations = locations,
            .handOver = [this] { ++handOvers; },
            .processId = handOverPid,
        });
        return *center;
    }

    void check(Mode mode) {
        auto checking = center->check(mode);
        QCoro::waitFor(checking);
    }
    void install() {
        auto installing = center->downloadAndInstall();
        QCoro::waitFor(installing);
    }
    UpdatePublication& published() { return center->publication(); }

    QTemporaryDir root;
    InstallLocations locations;
    ManualClock clock;
    FakeUpdateService service;
    std::unique_ptr<UpdateCenter> center;
    int handOvers = 0;
    qint64 handOverPid = 0;
};

TEST_F(UpdateCenterTest, ABuildWithoutAnAddressAsksNobodyAndSaysSoOnlyWhenAsked) {
    make(QUrl());
    check(Mode::visible);
    EXPECT_EQ(published().phase(),
              UpdatePhase::failed(QStringLiteral("Not checked: this build has no update address.")));
    EXPECT_EQ(published().lastChecked(), clock.now());
    EXPECT_FALSE(published().lastCheckAnswered());
    clock.advance(1s);
    check(Mode::silent);
    EXPECT_EQ(published().phase(), UpdatePhase::idle());
    EXPECT_EQ(published().lastChecked(), clock.now());
    EXPECT_FALSE(published().available());
    EXPECT_EQ(service.heads().size(), 0);
}

TEST_F(UpdateCenterTest, EachCheckOutcomeSetsThePhaseTheReleaseAndTheTime) {
    struct Case {
        const char* name;
        std::function<void(FakeUpdateService&)> serve;
        QString message;  // empty: the check succeeds
        enum { kept, cleared, found } available;
        int catalogAsked;  // requests of build 231's catalog entry
    };
    const QByteArray oversized(1'000'001, ' ');
    const std::vector<Case> cases{
        {"newer", [](FakeUpdateService&) {}, {}, Case::found, 1},
        {"equal build",
         [](FakeUpdateService& s) {
             s.set(kFeed, FakeUpdateService::reply(documentBody(s, Document{.build = 230})));
             s.set(catalogPath(230), FakeUpdateService::reply(documentBody(s, Document{.build = 230})));
         },
         {},
         Case::cleared,
         0},
        {"catalog differs",
         [](FakeUpdateService& s) {
             s.set(catalogPath(231),
                   FakeUpdateService::reply(documentBody(s, Document{.notes = QStringLiteral("Other notes.")})));
         },
         QStringLiteral("The update feed and release catalog do not match."), Case::cleared, 1},
        {"integer as number",
         [](FakeUpdateService& s) {
             s.set(kFeed, FakeUpdateService::reply(documentBody(s, Document{.buildAsNumber = true})));
         },
         QStringLiteral("The update feed looks empty or malformed."), Case::kept, 0},
        {"status 500",
         [](FakeUpdateService& s) {
             s.set(kFeed, FakeUpdateService::reply("{}", "application/json", "500 Internal Server Error"));
         },
         QStringLiteral("The update feed returned an unexpected response."), Case::kept, 0},
        {"too large", [&](FakeUpdateService& s) { s.set(kFeed, FakeUpdateService::reply(oversized)); },
         QStringLiteral("The update feed was unexpectedly large."), Case::kept, 0},
    };
    for (const Case& c : cases) {
        for (const Mode mode : {Mode::visible, Mode::silent}) {
            SCOPED_TRACE(testing::Message() << c.name << (mode == Mode::silent ? " silent" : " visible"));
            offer(Document{});
            make();
            // A first check finds 231, so each outcome shows what it does to a known release.
            check(Mode::silent);
            ASSERT_TRUE(published().available());
            const UpdateRelease found = *published().available();
            EXPECT_EQ(found.build, 231);
            EXPECT_EQ(found.version, QStringLiteral("1.5"));
            const int catalogAsked = service.requests(catalogPath(231));

            c.serve(service);
            clock.advance(1min);
            check(mode);
            if (mode == Mode::visible && !c.message.isEmpty())
                EXPECT_EQ(published().phase(), UpdatePhase::failed(c.message));
            else
                EXPECT_EQ(published().phase(), UpdatePhase::idle());
            EXPECT_EQ(published().lastChecked(), clock.now());
            switch (c.available) {
            case Case::kept:
            case Case::found: EXPECT_EQ(published().available(), found); break;
            case Case::cleared: EXPECT_FALSE(published().available()); break;
            }
            // The catalog is asked exactly when the feed parsed, for the feed's build.
            EXPECT_EQ(service.requests(catalogPath(231)) - catalogAsked, c.catalogAsked);
        }
    }
}

TEST_F(UpdateCenterTest, AnUnreachableFeedIsReportedWithTheTransportsWords) {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QUrl base(QStringLiteral("https://127.0.0.1:%1").arg(closed.serverPort()));
    closed.close();
    make(base);
    check(Mode::visible);
    ASSERT_EQ(published().phase().kind, UpdatePhase::Kind::failed);
    EXPECT_TRUE(published().phase().message.startsWith(QStringLiteral("Couldn't reach the update feed: ")));
    EXPECT_GT(published().phase().message.size(), QStringLiteral("Couldn't reach the update feed: ").size());
}

TEST_F(UpdateCenterTest, TheTestAuthorityStaysInTheUpdateCodesOwnConfiguration) {
    make();
    check(Mode::visible);
    ASSERT_TRUE(published().available());
    EXPECT_FALSE(QSslConfiguration::defaultConfiguration().caCertificates().contains(service.authority()));
    // Anyone else's request to the same server still meets an unknown authority.
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(service.url(QString::fromLatin1(kFeed))));
    ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->error(), QNetworkReply::SslHandshakeFailedError);
    reply->deleteLater();
}

TEST_F(UpdateCenterTest, PollingChecksAtOnceThenEveryTwoHoursAndARestartReplacesTheLoop) {
    make();
    center->startPolling();
    ASSERT_TRUE(waitUntil([&] { return published().lastChecked().has_value(); }));
    EXPECT_EQ(service.requests(kFeed), 1);
    EXPECT_TRUE(published().available());

    clock.advance(UpdateCenter::pollInterval - 1s);
    EXPECT_EQ(published().phase(), UpdatePhase::idle());
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return service.requests(kFeed) == 2 && published().phase() == UpdatePhase::idle(); }));

    // A restart checks at once; the old loop's sleep ends and it never checks again.
    center->startPolling();
    ASSERT_TRUE(waitUntil([&] { return service.requests(kFeed) == 3 && published().phase() == UpdatePhase::idle(); }));
    clock.advance(UpdateCenter::pollInterval);
    // One loop alone sleeps: a second would have started its own check in the same advance.
    ASSERT_TRUE(waitUntil([&] { return service.requests(kFeed) == 4 && published().phase() == UpdatePhase::idle(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(published().phase(), UpdatePhase::idle());
    EXPECT_EQ(service.requests(kFeed), 4);
}

TEST_F(UpdateCenterTest, WakingOrActivationChecksOnlyWhenTheLastCheckIsHalfAnHourOld) {
    make();
    // Never checked: stale.
    center->applicationBecameActive();
    ASSERT_TRUE(waitUntil([&] { return published().lastChecked().has_value(); }));
    EXPECT_EQ(service.requests(kFeed), 1);

    // A fresh last check: nothing starts (a check would show "checking" at once).
    clock.advance(29min);
    center->systemWoke();
    center->applicationBecameActive();
    EXPECT_EQ(published().phase(), UpdatePhase::idle());
    QCoreApplication::processEvents();
    EXPECT_EQ(service.requests(kFeed), 1);

    clock.advance(1min);
    const QDateTime woke = clock.now();
    center->systemWoke();
    EXPECT_EQ(published().phase(), UpdatePhase::checking());
    ASSERT_TRUE(waitUntil([&] { return published().lastChecked() == woke && !published().phase().isBusy(); }));
    EXPECT_EQ(published().phase(), UpdatePhase::idle());
    EXPECT_EQ(service.requests(kFeed), 2);

    // A last check in the future (the wall clock was set back) counts as fresh.
    clock.setNow(woke.addSecs(-3600));
    center->systemWoke();
    EXPECT_EQ(published().phase(), UpdatePhase::idle());
    QCoreApplication::processEvents();
    EXPECT_EQ(service.requests(kFeed), 2);
}

TEST_F(UpdateCenterTest, NothingAvailableMeansAnInstallRequestChangesNothing) {
    make();
    install();
    EXPECT_EQ(published().phase(), UpdatePhase::idle());
    EXPECT_FALSE(published().lastChecked());
    EXPECT_EQ(service.heads().size(), 0);
}

TEST_F(UpdateCenterTest, WhileDownloadingChecksAndASecondInstallChangeNothing) {
    make();
    check(Mode::visible);
    ASSERT_TRUE(published().available());
    const QDateTime checked = *published().lastChecked();
    service.hold(kArchive);
    service.set(kArchive, FakeUpdateService::reply("gone", "text/plain", "404 Not Found"));
    auto running = center->downloadAndInstall();
    ASSERT_TRUE(waitUntil([&] { return service.requests(kArchive) == 1; }));
    EXPECT_EQ(published().phase(), UpdatePhase::downloading(0));
    const qsizetype asked = service.heads().size();

    clock.advance(3h);
    center->systemWoke();
    center->applicationBecameActive();
    center->startPolling();
    auto visible = center->check(Mode::visible);
    QCoro::waitFor(visible);
    install();
    QCoreApplication::processEvents();
    EXPECT_EQ(published().phase(), UpdatePhase::downloading(0));
    EXPECT_EQ(published().lastChecked(), checked);
    EXPECT_EQ(service.heads().size(), asked);

    // The run fails; the release stays for a retry and no file of it remains.
    service.release(kArchive);
    QCoro::waitFor(running);
    EXPECT_EQ(published().phase(), UpdatePhase::failed(QStringLiteral("The update download failed (HTTP 404).")));
    EXPECT_TRUE(published().available());
    EXPECT_EQ(leftovers(locations.temporaryDirectory), QStringList());
}

TEST_F(UpdateCenterTest, ACheckEndingDuringAnInstallRunLeavesTheRunsPhase) {
    make();
    check(Mode::silent);
    ASSERT_TRUE(published().available());
    service.hold(kFeed);
    auto checking = center->check(Mode::visible);
    ASSERT_TRUE(waitUntil([&] { return service.requests(kFeed) == 2; }));
    EXPECT_EQ(published().phase(), UpdatePhase::checking());
    service.hold(kArchive);
    auto running = center->downloadAndInstall();
    ASSERT_TRUE(waitUntil([&] { return service.requests(kArchive) == 1; }));
    service.release(kFeed);
    QCoro::waitFor(checking);
    EXPECT_EQ(published().phase(), UpdatePhase::downloading(0));
    // The run still admits no second one.
    install();
    EXPECT_EQ(service.requests(catalogPath(231)), 3);
    service.set(kArchive, FakeUpdateService::reply("gone", "text/plain", "404 Not Found"));
    service.release(kArchive);
    QCoro::waitFor(running);
    EXPECT_EQ(published().phase().kind, UpdatePhase::Kind::failed);
}

TEST_F(UpdateCenterTest, AReleaseTheCatalogNoLongerConfirmsIsNotDownloaded) {
    make();
    check(Mode::silent);
    ASSERT_TRUE(published().available());
    service.set(catalogPath(231), FakeUpdateService::reply("gone", "text/plain", "404 Not Found"));
    install();
    EXPECT_EQ(
        published().phase(),
        UpdatePhase::failed(QStringLiteral("This Quillmere release is no longer verified by the update service.")));
    EXPECT_TRUE(published().available());
    EXPECT_EQ(service.requests(kArchive), 0);
}

// The phases a run showed, each once, in order.
void recordPhases(UpdatePublication& publication, QList<UpdatePhase>& phases) {
    QObject::connect(&publication, &UpdatePublication::changed, &publication, [&publication, &phases] {
        if (phases.isEmpty() || phases.last() != publication.phase()) phases.append(publication.phase());
    });
}

TEST_F(UpdateCenterTest, AWholeUpdatePutsTheSignedNewBuildInPlaceAndHandsOverOnce) {
    const test::ReleaseKey key = test::ReleaseKey::generate(root.path());
    const QString installed = locations.userDestination();
    test::makeSignedBundle(installed, test::BundleSpec{.version = QStringLiteral("1.4"), .build = 230}, key);
    const QString release = root.filePath(QStringLiteral("release/quillmere"));
    test::makeSignedBundle(release, test::BundleSpec{}, key);
    const QString zip = root.filePath(QStringLiteral("release.zip"));
    test::zipBundle(release, zip);
    QFile archive(zip);
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    service.set(kArchive, FakeUpdateService::reply(archive.readAll(), "application/zip"));
    // The helper waits for this process to end in place of the application.
    QProcess standIn;
    standIn.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(standIn.waitForStarted());
    handOverPid = standIn.processId();

    make(std::nullopt, runningBuild(230, QDir::cleanPath(installed)), test::trustFor(key));
    check(Mode::silent);
    ASSERT_TRUE(published().available());
    QList<UpdatePhase> phases;
    recordPhases(published(), phases);
    install();

    EXPECT_EQ(handOvers, 1);
    ASSERT_GE(phases.size(), 3);
    EXPECT_EQ(phases.first(), UpdatePhase::downloading(0));
    EXPECT_EQ(phases.at(phases.size() - 2), UpdatePhase::downloading(1));
    EXPECT_EQ(phases.last(), UpdatePhase::installing());
    for (qsizetype i = 1; i + 1 < phases.size(); ++i) {
        EXPECT_EQ(phases.at(i).kind, UpdatePhase::Kind::downloading);
        EXPECT_GT(phases.at(i).progress, phases.at(i - 1).progress);
    }
    const auto info = readInfoDictionary(installed + QStringLiteral("/Contents/Info.plist"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->value(QStringLiteral("CFBundleVersion")), QStringLiteral("231"));
    EXPECT_EQ(published().phase(), UpdatePhase::installing());
    EXPECT_EQ(leftovers(locations.temporaryDirectory), QStringList());

    // Once the stand-in is gone the helper removes the old contents and its own folder.
    standIn.kill();
    const QString parent = QFileInfo(installed).absolutePath();
    EXPECT_TRUE(waitUntil(
        [&] {
            return QDir(parent)
                .entryList({QStringLiteral(".quillmere-install-*")}, QDir::AllEntries | QDir::Hidden)
                .isEmpty();
        },
        20s));
    // A later poll changes nothing: the application is on its way out.
    check(Mode::visible);
    EXPECT_EQ(published().phase(), UpdatePhase::installing());
}

}  // namespace
}  // namespace qm::updatecentertests
