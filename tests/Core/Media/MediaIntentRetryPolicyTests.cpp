#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>

#include <QLocale>

#include "Core/Media/MediaIntentRetryPolicy.h"

namespace qm {

void PrintTo(const MediaIntentBinding& binding, std::ostream* out) {
    *out << rawValue(binding.service).toStdString() << ' ' << binding.query.toStdString() << " ("
         << SpotifyMediaKindPolicy::rawValue(binding.mediaKind).toStdString() << ", epoch " << binding.originEpoch
         << ", at " << binding.createdAtUptime << ')';
}

namespace MediaIntentRetryPolicy {
namespace {

using Service = MediaIntentBinding::Service;
using SpotifyMediaKindPolicy::RequestedKind;
using Identity = RequestedMediaIdentityPolicy::CatalogIdentity;

constexpr std::uint64_t kOriginEpoch = 41;
constexpr double kCreatedAt = 1000.0;

MediaIntentBinding spotifyBinding() {
    return MediaIntentBinding(QStringLiteral("blue river by north lanterns"), QStringLiteral("Blue River"),
                              QStringLiteral("North Lanterns"), RequestedKind::album,
                              {Identity{QStringLiteral("blue river"), QStringLiteral("north lanterns")}},
                              {Identity{QStringLiteral("Blue River"), QStringLiteral("North Lanterns")}},
                              Service::spotify, QStringLiteral("conversation-1"), kOriginEpoch, kCreatedAt);
}

// A retry the policy accepts; each test changes one thing.
struct Call {
    QString userIntent = QStringLiteral("try that again");
    bool authorityIsFinal = true;
    std::optional<QString> conversationID = QStringLiteral("conversation-1");
    std::optional<std::uint64_t> userIntentEpoch = kOriginEpoch + 1;
    std::optional<QString> proposedQuery = QStringLiteral("Blue River by North Lanterns");
    std::optional<Service> proposedService = Service::spotify;
    std::optional<RequestedKind> proposedMediaKind = RequestedKind::album;
    std::optional<MediaIntentBinding> previous = spotifyBinding();
    double nowUptime = kCreatedAt + 30;
    bool semanticAuthorityEstablished = false;

    std::optional<MediaIntentBinding> run() const {
        return authorizedBinding(userIntent, authorityIsFinal, conversationID, userIntentEpoch, proposedQuery,
                                 proposedService, proposedMediaKind, previous, nowUptime, semanticAuthorityEstablished);
    }
};

TEST(MediaIntentRetryPolicy, OnlyTheTwoPlayToolsHaveAService) {
    EXPECT_EQ(service(QStringLiteral("play_on_spotify")), Service::spotify);
    EXPECT_EQ(service(QStringLiteral("play_media")), Service::youtube);
    for (const char* other : {"media_control", "Play_Media", "play_on_spotify ", ""})
        EXPECT_EQ(service(QString::fromLatin1(other)), std::nullopt) << other;
    EXPECT_EQ(rawValue(Service::spotify), "spotify");
    EXPECT_EQ(rawValue(Service::youtube), "youtube");
}

TEST(MediaIntentRetryPolicy, TheBindingNormalisesItsQueryAndFallsBackToItForTheTitle) {
    const MediaIntentBinding binding(QStringLiteral("  Café  del Mar, Vol. 2 "), std::nullopt, std::nullopt,
                                     RequestedKind::song, {}, {}, Service::youtube, QStringLiteral("c"), 1, 2.5);
    EXPECT_EQ(binding.normalizedQuery, QStringLiteral("cafe del mar vol 2"));
    EXPECT_EQ(binding.title, binding.query);
    EXPECT_EQ(binding.artist, std::nullopt);

    const MediaIntentBinding titled(QStringLiteral("q"), QString(), QStringLiteral("a"), RequestedKind::song, {}, {},
                                    Service::youtube, QStringLiteral("c"), 1, 2.5);
    EXPECT_EQ(titled.title, QString());  // an empty title is still a title
    EXPECT_NE(titled, binding);
    EXPECT_EQ(spotifyBinding(), spotifyBinding());
}

TEST(MediaIntentRetryPolicy, NormalisedTextKeepsApostrophesInsideWords) {
    const struct {
        QString text;
        const char* normalized;
    } cases[] = {
        {QStringLiteral("Let\u2019s TRY that again!"), "let's try that again"},
        {QStringLiteral("No, try it again on YouTube."), "no try it again on youtube"},
        {QStringLiteral("  Réessaie\t—  ça "), "reessaie ca"},
        {QStringLiteral("?!"), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalized(c.text), QString::fromUtf8(c.normalized)) << c.normalized;

    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    const QString turkish = normalized(QStringLiteral("RETRY IT"));
    QLocale::setDefault(previous);
    EXPECT_EQ(turkish, QStringLiteral("retry ıt"));
}

TEST(MediaIntentRetryPolicy, PolitenessIsStrippedFromTheEndOnly) {
    const struct {
        QStringList words;
        QStringList stripped;
    } cases[] = {
        {{"try", "again", "for", "me", "please"}, {"try", "again"}},
        {{"try", "again", "please", "now", "right", "now"}, {"try", "again"}},
        {{"please", "try", "again"}, {"please", "try", "again"}},
        {{"for", "me"}, {}},
        {{"me", "please"}, {"me"}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(stripRetryPoliteness(c.words), c.stripped) << c.words.join(' ').toStdString();
}

TEST(MediaIntentRetryPolicy, RetryRequestsAreCompatibleOnlyWithTheServiceTheyName) {
    const struct {
        const char* utterance;
        bool spotify;
        bool youtube;
    } cases[] = {
        {"Try that again on the Spotify app please", true, false},
        {"same song", true, true},
        {"Retry.", true, true},
        {"please please play it again now", true, true},
        {"retry it for me please", true, true},
        {"try again on YouTube", false, true},
        {"try again in the you tube app", false, true},
        {"same one via spotify right now", true, false},
        {"try again with the other one", false, false},
        {"try again on spotify and youtube", false, false},
        {"try again spotify", false, false},
        {"can you try again", false, false},
        {"again", false, false},
        // A correction counts only word for word.
        {"No, try it again on YouTube", false, true},
        {"no try that again on spotify", true, false},
        {"no, try it again on YouTube please", false, false},
        {"no, try again", false, false},
        {"no same song", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utterance);
        EXPECT_EQ(retryRequestIsCompatible(QString::fromUtf8(c.utterance), Service::spotify), c.spotify);
        EXPECT_EQ(retryRequestIsCompatible(QString::fromUtf8(c.utterance), Service::youtube), c.youtube);
    }
}

TEST(MediaIntentRetryPolicy, APlainRetryReissuesThePreviousBindingUnchanged) {
    EXPECT_EQ(Call{}.run(), spotifyBinding());

    Call youtube;
    youtube.previous =
        MediaIntentBinding(QStringLiteral("blue river"), std::nullopt, std::nullopt, RequestedKind::song, {}, {},
                           Service::youtube, QStringLiteral("conversation-1"), kOriginEpoch, kCreatedAt);
    youtube.proposedQuery = QStringLiteral("Blue River!");
    youtube.proposedService = Service::youtube;
    youtube.proposedMediaKind = std::nullopt;  // no kind check for YouTube
    youtube.userIntent = QStringLiteral("no, try it again on YouTube");
    EXPECT_EQ(youtube.run(), youtube.previous);
}

TEST(MediaIntentRetryPolicy, EveryMissingInputRefuses) {
    const struct {
        const char* name;
        void (*change)(Call&);
    } cases[] = {
        {"authority not final", [](Call& c) { c.authorityIsFinal = false; }},
        {"no conversation", [](Call& c) { c.conversationID = std::nullopt; }},
        {"empty conversation", [](Call& c) { c.conversationID = QString(); }},
        {"no epoch", [](Call& c) { c.userIntentEpoch = std::nullopt; }},
        {"no query", [](Call& c) { c.proposedQuery = std::nullopt; }},
        {"no service", [](Call& c) { c.proposedService = std::nullopt; }},
        {"no previous binding", [](Call& c) { c.previous = std::nullopt; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool semantic : {false, true}) {
            Call call;
            call.semanticAuthorityEstablished = semantic;
            c.change(call);
            EXPECT_EQ(call.run(), std::nullopt) << "semantic " << semantic;
        }
    }
}

TEST(MediaIntentRetryPolicy, ARetryHoldsOnlyForTheNextTurnOfTheSameConversationWithin120Seconds) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const struct {
        const char* name;
        std::optional<QString> conversationID;
        std::uint64_t originEpoch;
        std::uint64_t userIntentEpoch;
        double elapsed;
        bool accepted;
    } cases[] = {
        {"next turn, at once", QStringLiteral("conversation-1"), 41, 42, 0, true},
        {"exactly 120 s", QStringLiteral("conversation-1"), 41, 42, 120, true},
        {"120.5 s", QStringLiteral("conversation-1"), 41, 42, 120.5, false},
        {"uptime went back", QStringLiteral("conversation-1"), 41, 42, -0.001, false},
        {"same turn", QStringLiteral("conversation-1"), 41, 41, 1, false},
        {"two turns later", QStringLiteral("conversation-1"), 41, 43, 1, false},
        {"another conversation", QStringLiteral("conversation-2"), 41, 42, 1, false},
        {"origin at the largest epoch", QStringLiteral("conversation-1"), max, 0, 1, false},
        {"origin just below it", QStringLiteral("conversation-1"), max - 1, max, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool semantic : {false, true}) {
            Call call;
            MediaIntentBinding previous = spotifyBinding();
            previous.originEpoch = c.originEpoch;
            call.previous = previous;
            call.conversationID = c.conversationID;
            call.userIntentEpoch = c.userIntentEpoch;
            call.nowUptime = kCreatedAt + c.elapsed;
            call.semanticAuthorityEstablished = semantic;
            const auto binding = call.run();
            EXPECT_EQ(binding.has_value(), c.accepted) << "semantic " << semantic;
            // The retry keeps the authorising turn, so it cannot chain on to later turns.
            if (binding) {
                EXPECT_EQ(binding->originEpoch, c.originEpoch);
            }
        }
    }
}

TEST(MediaIntentRetryPolicy, TheProposedQueryMustNameTheSameItem) {
    const struct {
        const char* name;
        const char* proposedQuery;
        bool bindingHasArtist;
        bool accepted;
    } cases[] = {
        {"same query, other spelling", "Blue-River  by North LANTERNS", true, true},
        {"only the title", "blue river", true, true},
        {"only the title, no artist bound", "blue river", false, false},
        {"another item", "red river by north lanterns", true, false},
        {"only the artist", "north lanterns", true, false},
        {"empty query", "", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Call call;
        MediaIntentBinding previous = spotifyBinding();
        if (!c.bindingHasArtist) previous.artist = std::nullopt;
        call.previous = previous;
        call.proposedQuery = QString::fromUtf8(c.proposedQuery);
        EXPECT_EQ(call.run().has_value(), c.accepted);
    }

    // A blank artist does not allow the title alone.
    Call blankArtist;
    MediaIntentBinding previous = spotifyBinding();
    previous.artist = QStringLiteral(" \n");
    blankArtist.previous = previous;
    blankArtist.proposedQuery = QStringLiteral("blue river");
    EXPECT_EQ(blankArtist.run(), std::nullopt);
}

TEST(MediaIntentRetryPolicy, ASpotifyRetryMustRepeatTheKind) {
    for (bool semantic : {false, true}) {
        SCOPED_TRACE(semantic);
        Call missing;
        missing.semanticAuthorityEstablished = semantic;
        missing.proposedMediaKind = std::nullopt;
        EXPECT_EQ(missing.run(), std::nullopt);

        Call other = missing;
        other.proposedMediaKind = RequestedKind::song;
        EXPECT_EQ(other.run(), std::nullopt);
    }
}

TEST(MediaIntentRetryPolicy, WithoutSemanticAuthorityTheWordsAndServiceMustBeARetry) {
    Call notARetry;
    notARetry.userIntent = QStringLiteral("play something else");
    EXPECT_EQ(notARetry.run(), std::nullopt);

    Call otherService;
    otherService.proposedService = Service::youtube;
    otherService.userIntent = QStringLiteral("try again");
    EXPECT_EQ(otherService.run(), std::nullopt);

    Call namesOtherService;
    namesOtherService.userIntent = QStringLiteral("try again on YouTube");
    EXPECT_EQ(namesOtherService.run(), std::nullopt);
}

TEST(MediaIntentRetryPolicy, SemanticAuthorityMayMoveTheBindingToTheOtherService) {
    Call toYouTube;
    toYouTube.semanticAuthorityEstablished = true;
    toYouTube.userIntent = QStringLiteral("put it on the video site instead");
    toYouTube.proposedService = Service::youtube;
    toYouTube.proposedMediaKind = std::nullopt;
    const auto binding = toYouTube.run();
    ASSERT_TRUE(binding.has_value());
    MediaIntentBinding expected = spotifyBinding();
    expected.service = Service::youtube;
    expected.mediaKind = RequestedKind::song;
    EXPECT_EQ(*binding, expected);

    // Back to Spotify: the kind is the one proposed (which must equal the binding's).
    Call toSpotify;
    toSpotify.semanticAuthorityEstablished = true;
    toSpotify.userIntent = QStringLiteral("anything");
    MediaIntentBinding previous = spotifyBinding();
    previous.service = Service::youtube;
    toSpotify.previous = previous;
    const auto back = toSpotify.run();
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->service, Service::spotify);
    EXPECT_EQ(back->mediaKind, RequestedKind::album);
    EXPECT_EQ(back->query, previous.query);
    EXPECT_EQ(back->authoritativeCatalogIdentities, previous.authoritativeCatalogIdentities);
}

}  // namespace
}  // namespace MediaIntentRetryPolicy
}  // namespace qm
