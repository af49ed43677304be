#include <gtest/gtest.h>

#include "Canvas/Browser/Card/BrowserCardFixture.h"
#include "Support/TestSupport.h"

namespace qm::test {
namespace {

using BrowserNodeModelOwnershipTest = BrowserCardTest;

TEST_F(BrowserNodeModelOwnershipTest, ASupersessionEndsOnlyAPlaybackInProgress) {
    // Nothing plays: not even the epoch moves.
    card->supersedeYouTubePlaybackForIndependentBrowserAction(false);
    EXPECT_EQ(state().navigationIntentEpoch, 0u);
    EXPECT_EQ(state().navigationIntentOwner, ProgrammaticNavigationIntentOwner::independent());

    for (const bool preserve : {false, true}) {
        SCOPED_TRACE(preserve);
        const QUuid request = QUuid::createUuid();
        card->registerYouTubeNavigationOwnership(request, {{QStringLiteral("song"), std::nullopt}});
        const quint64 epoch = card->beginNavigationIntent(ProgrammaticNavigationIntentOwner::youtube(request));
        YouTubePlaybackState& playback = card->youtubePlayback();
        playback.requestID = request;
        playback.query = QStringLiteral("song");
        playback.pendingAutoplay = true;
        playback.startAttempts = 2;
        playback.authoritativeIntent = QStringLiteral("play song");
        playback.cancellationToken = std::make_shared<EffectCancellationToken>();

        card->supersedeYouTubePlaybackForIndependentBrowserAction(preserve);
        EXPECT_EQ(state().navigationIntentEpoch, preserve ? epoch : epoch + 1);
        EXPECT_EQ(state().navigationIntentOwner, preserve ? ProgrammaticNavigationIntentOwner::youtube(request)
                                                          : ProgrammaticNavigationIntentOwner::revokedYouTube(request));
        EXPECT_FALSE(playback.requestID.has_value());
        EXPECT_FALSE(playback.pendingAutoplay);
        EXPECT_EQ(playback.startAttempts, 0);
        EXPECT_TRUE(playback.authoritativeIntent.isEmpty());
        EXPECT_FALSE(playback.cancellationToken);
        EXPECT_EQ(playback.query, QStringLiteral("song"));
        ASSERT_TRUE(card->youtubeNavigationOwnerships().record(request));
        EXPECT_TRUE(card->youtubeNavigationOwnerships().record(request)->cancelled);
    }
}

TEST_F(BrowserNodeModelOwnershipTest, MediaRequestsCompareByTheirLettersAndDigitsAlone) {
    const struct {
        const char* a;
        const char* b;
    } same[] = {
        {"Beyoncé – Halo", "beyonce halo"},
        {"AC/DC", "ac dc"},
        {"  Blue   Song!! ", "bluesong"},
    };
    for (const auto& c : same)
        EXPECT_EQ(BrowserNodeModel::canonicalMediaRequest(QString::fromUtf8(c.a)),
                  BrowserNodeModel::canonicalMediaRequest(QString::fromUtf8(c.b)))
            << c.a;
    EXPECT_EQ(BrowserNodeModel::canonicalMediaRequest(QStringLiteral("?!. --")), QString());
}

TEST_F(BrowserNodeModelOwnershipTest, OnlyTheEntryWithTheExpectedVideoAndTitleIsClaimed) {
    const QString href = QStringLiteral("https://www.youtube.com/watch?v=abcdef123");
    const struct {
        const char* name;
        QJsonObject candidate;
        bool claimed;
    } cases[] = {
        {"the resolved entry", {{"title", "Blue Song"}, {"href", href}}, true},
        {"another letter case of the id",
         {{"title", "Blue Song"}, {"href", "https://www.youtube.com/watch?v=ABCDEF123"}},
         false},
        {"another work under the id", {{"title", "Red Song"}, {"href", href}}, false},
        {"no title", {{"href", href}}, false},
        {"a title that is no string", {{"title", 7}, {"href", href}}, false},
        {"no address", {{"title", "Blue Song"}}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BrowserNodeModel::youtubeCandidate(c.candidate, QStringLiteral("abcdef123"),
                                                     QStringLiteral("blue song"), std::nullopt),
                  c.claimed)
            << c.name;
    }
}

TEST_F(BrowserNodeModelOwnershipTest, TheStartProbeIsLoggedWithItsDefaultsOrAsMissing) {
    const struct {
        std::optional<QString> result;
        const char* line;
    } cases[] = {
        {QStringLiteral("{\"playerMethodAvailable\":true,\"usedYouTubePlayer\":false,\"playerStateBefore\":-1,"
                        "\"playerStateAfter\":1,\"mediaCount\":2}"),
         "start_probe phase=first method=1 used=0 before=-1 after=1 media=2"},
        {QStringLiteral("{}"), "start_probe phase=first method=0 used=0 before=-99 after=-99 media=-1"},
        {QStringLiteral("{\"playerStateBefore\":\"1\",\"usedYouTubePlayer\":1}"),
         "start_probe phase=first method=0 used=0 before=-99 after=-99 media=-1"},
        {QStringLiteral("null"), "start_probe phase=first result=missing"},
        {QStringLiteral("false"), "start_probe phase=first result=missing"},
        {QStringLiteral("{not json"), "start_probe phase=first result=missing"},
        {std::nullopt, "start_probe phase=first result=missing"},
    };
    for (const auto& c : cases) {
        CategoryLog log("com.quillmere.app.YouTubePlayback");
        BrowserNodeModel::logYouTubePlaybackStartProbe(c.result, QStringLiteral("first"));
        EXPECT_EQ(log.messages(), QStringList{QString::fromUtf8(c.line)}) << c.line;
    }
}

TEST_F(BrowserNodeModelOwnershipTest, AVerdictThatArrivesAfterTeardownChangesNothing) {
    ASSERT_TRUE(card->navigate(kPrivatePage.toString(), nullptr));
    EXPECT_TRUE(engine->requestNavigation(kPrivatePage));
    card->teardown();
    const QJsonObject before = evidence();
    settle();
    EXPECT_EQ(evidence(), before);
    EXPECT_EQ(engine->stops, 1);  // teardown's own
}

}  // namespace
}  // namespace qm::test
