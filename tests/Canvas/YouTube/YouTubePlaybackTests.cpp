#include <chrono>

#include <gtest/gtest.h>

#include <QUrlQuery>

#include "Canvas/YouTube/YouTubePageScripts.h"
#include "Canvas/YouTube/YouTubePlaybackFixture.h"

namespace qm::test::youtubeplaybacktests {
namespace {

using namespace std::chrono_literals;
using Identity = RequestedMediaIdentityPolicy::CatalogIdentity;

const QString kNightDrive = QStringLiteral("ndrive01");
const QString kOtherVideo = QStringLiteral("other002");

YouTubePlayRequest nightDriveRequest(EffectCancellationTokenPtr token = {}) {
    return YouTubePlayRequest{
        .query = QStringLiteral("Night Drive by Mira Vale"),
        .title = QStringLiteral("Night Drive"),
        .artist = QStringLiteral("Mira Vale"),
        .catalogIdentities = {Identity{QStringLiteral("Night Drive"), QStringLiteral("Mira Vale")}},
        .authoritativeUserIntent = QStringLiteral("play Night Drive by Mira Vale on YouTube"),
        .cancellationToken = std::move(token)};
}

QJsonArray nightDriveResults() {
    return QJsonArray{
        youtubeResult(QStringLiteral("Mira Vale - Night Drive (Official Video)"),
                      youtubeWatch(kNightDrive) + "&list=RDndrive01&index=1", QStringLiteral("Mira Vale")),
        youtubeResult(QStringLiteral("Night Drive (Cover)"), youtubeWatch(kOtherVideo), QStringLiteral("Some Covers")),
    };
}

class YouTubePlaybackFlowTest : public YouTubePlaybackTest {
protected:
    // A request for "Night Drive" by Mira Vale taken to its selected watch page.
    QUuid startOnWatchPage() {
        site.results = nightDriveResults();
        site.playerVideoID = kNightDrive;
        site.watchTitle = QStringLiteral("Mira Vale - Night Drive (Official Video)");
        const std::optional<QUuid> id = card->searchAndPlayYouTube(nightDriveRequest());
        EXPECT_TRUE(id.has_value());
        loadRequested(QStringLiteral("Night Drive by Mira Vale - YouTube"));
        pumpUntil([&] { return site.assigned.has_value(); });
        followSelection(QStringLiteral("Mira Vale - Night Drive (Official Video) - YouTube"));
        pumpUntil([&] { return card->youtubePlayback().selectedVideoID.has_value(); });
        return id.value_or(QUuid());
    }
};

TEST_F(YouTubePlaybackFlowTest, TheExactResultIsOpenedAtItsCanonicalAddressAndProvenAfterSeventeenSeconds) {
    const QUuid id = startOnWatchPage();
    ASSERT_EQ(engine->loads.size(), 1);
    EXPECT_TRUE(YouTubePlaybackPolicy::isYouTubeSearchURL(engine->loads.first().toString(QUrl::FullyEncoded),
                                                          QStringLiteral("Night Drive by Mira Vale")));
    // The result's playlist parameters never reach the page.
    EXPECT_EQ(site.assigned, youtubeWatch(kNightDrive));
    EXPECT_EQ(card->youtubePlayback().selectedVideoID, kNightDrive);
    const YouTubeNavigationOwnership* record = card->youtubeNavigationOwnerships().record(id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->expectedVideoID, kNightDrive);
    EXPECT_TRUE(record->selectionEnqueued);

    const Nanoseconds t0 = clock.uptime();
    const QString query = nightDriveRequest().query;
    std::optional<Nanoseconds> succeededAt;
    QJsonObject last;
    for (int poll = 0; poll < 60 && !succeededAt; ++poll) {
        last = verify(id, query);
        if (last.value(QStringLiteral("verified")).toBool())
            succeededAt = clock.uptime() - t0;
        else
            pumpFor(500ms);
    }
    ASSERT_TRUE(succeededAt.has_value()) << QJsonDocument(last).toJson().toStdString();
    EXPECT_EQ(*succeededAt, 17000ms);
    EXPECT_EQ(last.value(QStringLiteral("status")), QStringLiteral("succeeded"));
    EXPECT_EQ(last.value(QStringLiteral("url")), youtubeWatch(kNightDrive));
    EXPECT_EQ(last.value(QStringLiteral("identity_policy")),
              QStringLiteral("exact requested identity plus closed presentation labels"));
    EXPECT_EQ(card->youtubePlayback().lastVerifiedVideoID, kNightDrive);
    EXPECT_FALSE(record->selectionEnqueued);
    // Reasserted at once, then three times within five seconds.
    pumpFor(5500ms);
    EXPECT_EQ(site.reasserts, 4);
}

TEST_F(YouTubePlaybackFlowTest, AnotherVideoInTheAddressIsPausedAndReportedAsASourceMismatch) {
    const QUuid id = startOnWatchPage();
    // The site's own script moves the page on to another video, without a new load.
    engine->commit(QUrl(youtubeWatch(kOtherVideo)));
    const QJsonObject answer = verify(id, nightDriveRequest().query);
    EXPECT_EQ(answer.value(QStringLiteral("status")), QStringLiteral("uncertain"));
    EXPECT_EQ(answer.value(QStringLiteral("source_mismatch")), true);
    EXPECT_EQ(answer.value(QStringLiteral("identity_mismatch")), true);
    EXPECT_EQ(answer.value(QStringLiteral("safety_pause_requested")), true);
    EXPECT_EQ(answer.value(QStringLiteral("safety_pause_verified")), true);
    EXPECT_EQ(site.pauses, 1);
    EXPECT_FALSE(card->youtubePlaybackRequestID().has_value());
    EXPECT_EQ(state().navigationIntentOwner, ProgrammaticNavigationIntentOwner::revokedYouTube(id));
}

TEST_F(YouTubePlaybackFlowTest, ACancelAfterTheClickPausesTheOwnedWatchPage) {
    const QUuid id = startOnWatchPage();
    const YouTubeCancellationOutcome outcome = await(card->cancelYouTubePlayback(id));
    EXPECT_EQ(outcome, (YouTubeCancellationOutcome{true, true, true, true}));
    EXPECT_FALSE(card->youtubePlaybackRequestID().has_value());
    EXPECT_TRUE(card->youtubeNavigationOwnerships().record(id)->cancelled);
}

TEST_F(YouTubePlaybackFlowTest, ACancelWhileTheClickedPageHasNotArrivedSendsTheCardBackToItsResults) {
    site.results = nightDriveResults();
    const std::optional<QUuid> id = card->searchAndPlayYouTube(nightDriveRequest());
    ASSERT_TRUE(id);
    loadRequested(QStringLiteral("Night Drive by Mira Vale - YouTube"));
    pumpUntil([&] { return card->youtubePlayback().selectedVideoID.has_value(); });
    ASSERT_TRUE(site.assigned.has_value());
    const YouTubeCancellationOutcome outcome = await(card->cancelYouTubePlayback(*id));
    EXPECT_EQ(outcome, (YouTubeCancellationOutcome{true, false, false, true}));
    EXPECT_EQ(state().navigationIntentOwner, ProgrammaticNavigationIntentOwner::youtubeCleanup(*id));
    ASSERT_EQ(engine->loads.size(), 2);
    EXPECT_EQ(engine->loads.last(), engine->loads.first());
    // The clicked watch page, late, is the cancelled request's and refused; its cleanup is let through.
    EXPECT_FALSE(engine->requestNavigation(QUrl(*site.assigned)));
    EXPECT_TRUE(engine->requestNavigation(engine->loads.last()));
}

TEST_F(YouTubePlaybackTest, TwoExactResultsOnUnnamedChannelsAreRefusedWithoutAClick) {
    site.results = QJsonArray{youtubeResult("Night Drive", youtubeWatch("first001"), "Channel One"),
                              youtubeResult("Night Drive", youtubeWatch("second02"), "Channel Two")};
    const YouTubePlayRequest request{
        .query = "Night Drive", .title = "Night Drive", .authoritativeUserIntent = "play Night Drive on YouTube"};
    const std::optional<QUuid> id = card->searchAndPlayYouTube(request);
    ASSERT_TRUE(id);
    loadRequested("Night Drive - YouTube");
    pumpUntil([&] { return card->youtubePlayback().selectionError.has_value(); });
    const QJsonObject answer = verify(*id, "Night Drive");
    EXPECT_EQ(answer.value("error"),
              QStringLiteral("YouTube found multiple distinct exact results for that title. Ask for the artist or "
                             "another identifying detail before playing anything."));
    EXPECT_EQ(answer.value("ambiguous_identity"), true);
    EXPECT_EQ(answer.value("status"), QStringLiteral("failed"));
    EXPECT_FALSE(site.assigned.has_value());
}

TEST_F(YouTubePlaybackTest, NoExactResultIsRefusedWithTheTitlesSeen) {
    site.results = QJsonArray{youtubeResult("Night Driving Mix", youtubeWatch("mix00001"), "Mixes")};
    const std::optional<QUuid> id = card->searchAndPlayYouTube(nightDriveRequest());
    ASSERT_TRUE(id);
    loadRequested("Night Drive by Mira Vale - YouTube");
    pumpUntil([&] { return card->youtubePlayback().selectionError.has_value(); });
    const QJsonObject answer = verify(*id, nightDriveRequest().query);
    EXPECT_EQ(answer.value("observed_candidates"), QJsonArray{"Night Driving Mix"});
    EXPECT_FALSE(answer.contains("ambiguous_identity"));
}

TEST_F(YouTubePlaybackTest, APlusInTheQueryReachesTheSiteEscaped) {
    const std::optional<QUrl> url = BrowserNodeModel::youtubeSearchURL(Identity{"C++ Blues", std::nullopt});
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->toString(QUrl::FullyEncoded).endsWith("/results?search_query=C%2B%2B%20Blues"));
    EXPECT_TRUE(YouTubePlaybackPolicy::isYouTubeSearchURL(url->toString(QUrl::FullyEncoded), "C++ Blues"));
}

TEST_F(YouTubePlaybackTest, AStartThatDoesNotLoadLeavesTheCardAsItWas) {
    engine->startsLoads = false;
    const quint64 epoch = state().navigationIntentEpoch;
    EXPECT_FALSE(card->searchAndPlayYouTube(nightDriveRequest()).has_value());
    EXPECT_EQ(state().navigationIntentEpoch, epoch);
    EXPECT_EQ(state().navigationIntentOwner, ProgrammaticNavigationIntentOwner::independent());
    EXPECT_TRUE(card->youtubeNavigationOwnerships().order().isEmpty());
    EXPECT_TRUE(state().programmaticNavigationAuthorities.submittedByURL.empty());

    auto token = std::make_shared<EffectCancellationToken>();
    token->cancel();
    engine->startsLoads = true;
    EXPECT_FALSE(card->searchAndPlayYouTube(nightDriveRequest(token)).has_value());
    EXPECT_TRUE(engine->loads.size() == 1 && card->youtubeNavigationOwnerships().order().isEmpty());
}

// The watch page already shown is adopted; a start the card makes itself there is undone by
// a cancel, which then cannot claim nothing happened.
TEST_F(YouTubePlaybackTest, AnAdoptedWatchPageIsStartedByTheCardAndPausedOnCancel) {
    loadThrough(QUrl(youtubeWatch(kNightDrive)), false);
    engine->setTitle("Mira Vale - Night Drive (Official Video) - YouTube");
    engine->finish();
    site.playerVideoID = kNightDrive;
    site.watchTitle = "Mira Vale - Night Drive (Official Video)";
    site.playing = false;
    const quint64 generation = state().navigationGeneration;
    const std::optional<QUuid> id = card->searchAndPlayYouTube(nightDriveRequest());
    ASSERT_TRUE(id);
    EXPECT_TRUE(engine->loads.isEmpty());
    EXPECT_EQ(card->youtubePlayback().startGeneration, generation - 1);
    EXPECT_TRUE(card->youtubePlayback().reusesCurrentWatchPage);
    EXPECT_FALSE(card->pendingYouTubeAutoplay());
    EXPECT_EQ(card->youtubeNavigationOwnerships().record(*id)->expectedVideoID, kNightDrive);

    const QJsonObject started = verify(*id, nightDriveRequest().query);
    EXPECT_EQ(started.value("playback_start_requested"), true);
    EXPECT_EQ(site.starts, 2);
    const YouTubeCancellationOutcome outcome = await(card->cancelYouTubePlayback(*id));
    EXPECT_EQ(outcome, (YouTubeCancellationOutcome{true, true, true, true}));
    EXPECT_EQ(site.pauses, 1);
}

TEST_F(YouTubePlaybackTest, ACancelBeforeAnyClickTouchesNothingButTheRequest) {
    const std::optional<QUuid> id = card->searchAndPlayYouTube(nightDriveRequest());
    ASSERT_TRUE(id);
    const int stops = engine->stops;
    const YouTubeCancellationOutcome outcome = await(card->cancelYouTubePlayback(*id));
    EXPECT_EQ(outcome, YouTubeCancellationOutcome{});
    EXPECT_EQ(engine->stops, stops + 1);
    EXPECT_EQ(engine->loads.size(), 1);
    EXPECT_EQ(state().navigationIntentOwner, ProgrammaticNavigationIntentOwner::revokedYouTube(*id));
    EXPECT_FALSE(card->pendingYouTubeAutoplay());
    EXPECT_EQ(site.pauses, 0);
}

TEST_F(YouTubePlaybackTest, ScriptValuesStayInsideTheirLiterals) {
    const QString script = YouTubePageScripts::ownedPause("https://x/\"__EXPECTED_URL__');alert(1)//");
    EXPECT_TRUE(script.contains(R"("https://x/\"__EXPECTED_URL__');alert(1)//")"));
    EXPECT_EQ(script.count("__EXPECTED_URL__"), 1);
}

}  // namespace
}  // namespace qm::test::youtubeplaybacktests
