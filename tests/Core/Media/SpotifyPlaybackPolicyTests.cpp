#include <gtest/gtest.h>

#include <optional>

#include <QLocale>

#include "Core/Media/SpotifyPlaybackPolicy.h"

namespace qm::SpotifyPlaybackPolicy {
namespace {

using SpotifyMediaKindPolicy::RequestedKind;

const QString kID = QStringLiteral("4uLU6hMCjMI75M1A2tKUQC");  // 22 letters and digits
const std::optional<QString> none;

std::optional<QString> text(const char* value) { return QString::fromUtf8(value); }

TEST(SpotifyPlaybackPolicy, AutomationRefusalIsReadFromTheScriptOutput) {
    const struct {
        const char* output;
        bool denied;
    } cases[] = {
        {"execution error: Not authorized to send Apple events to Spotify. (-1743)", true},
        {"error -1743", true},
        {"NOT ALLOWED TO SEND APPLE EVENTS", true},
        {"execution error: Spotify got an error: Connection is invalid. (-609)", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(automationPermissionDenied(QString::fromUtf8(c.output)), c.denied) << c.output;

    EXPECT_EQ(automationPermissionMessage(QStringLiteral("Spotify")),
              QStringLiteral("This computer is blocking Quillmere from controlling Spotify (automation permission). "
                             "Make sure Spotify is running and accepts control from other programs \u2014 then ask "
                             "again."));
}

TEST(SpotifyPlaybackPolicy, WordsAndCleaning) {
    EXPECT_EQ(normalizedWords(QStringLiteral("Log In to Spotify!")), (QStringList{"log", "in", "to", "spotify"}));
    EXPECT_EQ(normalizedWords(QStringLiteral("Beyonce\u0301 — Déjà Vu")), (QStringList{"beyonce", "deja", "vu"}));
    EXPECT_EQ(cleaned(QStringLiteral("\n  Blue\t\tRiver \r\n (Live)  ")), QStringLiteral("Blue River (Live)"));
    EXPECT_EQ(cleaned(QStringLiteral(" \t\n")), QString());

    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    const QStringList turkish = normalizedWords(QStringLiteral("IŞIK"));
    QLocale::setDefault(previous);
    EXPECT_EQ(turkish, QStringList{QStringLiteral("ısık")});
}

TEST(SpotifyPlaybackPolicy, ALoginScreenShowsBothALoginAndAnAccountMarker) {
    const struct {
        QStringList texts;
        bool login;
    } cases[] = {
        {{"Log in", "Sign up free"}, true},
        {{"Log in"}, false},
        {{"Login", "Forgot your password?"}, true},
        {{"Logging in", "Sign up free"}, false},
        {{"Log in to Spotify", "Continue with Google"}, true},
        {{"LOG IN TO SPOTIFY or create account"}, true},
        {{"", "!!", "Home", "Search"}, false},
        {{"Sign up", "Create account"}, false},
        {{}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(loginScreenDetected(c.texts), c.login) << c.texts.join(" | ").toStdString();
}

TEST(SpotifyPlaybackPolicy, ResourceIDsComeFromURIsAndLinksToTheSpotifyHosts) {
    const struct {
        QString value;
        const char* type;
        std::optional<QString> id;
    } cases[] = {
        {"spotify:track:" + kID, "track", kID},
        {"spotify:track:" + kID.chopped(1), "track", none},
        {"spotify:track:" + kID + "X", "track", none},
        {"spotify:track:" + kID + ":extra", "track", none},
        {"spotify:album:" + kID, "track", none},
        {"open.spotify.com/track/" + kID + "?si=abc", "track", kID},
        {"https://open.spotify.com/track/" + kID + "?si=abc#x", "track", kID},
        {"http://open.spotify.com/track/" + kID, "track", none},
        {"HTTPS://open.spotify.com/track/" + kID, "track", none},
        {"https://open.spotify.com/intl-de/album/" + kID, "album", kID},
        {"https://xpui.app.spotify.com/playlist/" + kID + "/", "playlist", kID},
        {"xpui.app.spotify.com/artist/" + kID, "artist", kID},
        // Only the first component equal to the type word counts.
        {"https://open.spotify.com/track/short/track/" + kID, "track", none},
        {"https://open.spotify.com/track", "track", none},
        {"https://open.spotify.com/album/" + kID, "track", none},
        {"https://spotify.com/track/" + kID, "track", none},
        {"https://open.spotify.com.example.com/track/" + kID, "track", none},
        {"https://example.com/open.spotify.com/track/" + kID, "track", none},
        {"open.spotify.com:8080/track/" + kID, "track", none},
        {"not a link", "track", none},
        {"", "track", none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        EXPECT_EQ(resourceID(c.value, QString::fromLatin1(c.type)), c.id);
    }

    // The hosts are settings: another pair replaces the defaults, and an empty one matches nothing.
    const SpotifyHosts custom{.webHost = QStringLiteral("play.example.test"), .desktopWebViewHost = QString()};
    EXPECT_EQ(resourceID("play.example.test/track/" + kID, QStringLiteral("track"), custom), kID);
    EXPECT_EQ(resourceID("https://open.spotify.com/track/" + kID, QStringLiteral("track"), custom), none);
    EXPECT_EQ(resourceID("/track/" + kID, QStringLiteral("track"), custom), none);
    EXPECT_EQ(resourceID("https:///track/" + kID, QStringLiteral("track"), custom), none);
    EXPECT_EQ(resourceID("spotify:track:" + kID, QStringLiteral("track"), custom), kID);
}

TEST(SpotifyPlaybackPolicy, PlaylistOwnersComeFromUserURIsAndUserLinks) {
    const struct {
        const char* value;
        std::optional<QString> owner;
    } cases[] = {
        {"spotify:user:dj.north_lanterns-42", text("dj.north_lanterns-42")},
        {"spotify:user:dj:playlist:37i9dQZF1DXcBWIGoYBM5M", none},
        {"spotify:user:", none},
        {"spotify:user:a b", none},
        {"https://open.spotify.com/user/north%2Elanterns", text("north.lanterns")},
        {"https://open.spotify.com/user/%C3%A9lodie", text("élodie")},
        {"open.spotify.com/user/lanterns?si=1", text("lanterns")},
        {"https://open.spotify.com/user/lanterns/playlists", none},
        {"https://open.spotify.com/user/a%2Fb", none},
        {"https://open.spotify.com/profile/lanterns", none},
        {"https://open.spotify.com/user", none},
        {"http://open.spotify.com/user/lanterns", none},
    };
    for (const auto& c : cases) EXPECT_EQ(playlistOwnerID(QString::fromUtf8(c.value)), c.owner) << c.value;
}

TEST(SpotifyPlaybackPolicy, IDsAreValidatedByLengthAndCharacters) {
    EXPECT_EQ(validatedSpotifyID(kID), kID);
    EXPECT_EQ(validatedSpotifyID(QString(21, u'a') + QStringLiteral("\u00e9")), QString(21, u'a') + u'\u00e9');
    // A combining mark joins its letter: still 22 characters.
    EXPECT_TRUE(validatedSpotifyID(QString(21, u'a') + QStringLiteral("e\u0301")).has_value());
    for (const QString& bad : {kID.chopped(1), kID + u'a', kID.chopped(1) + u'-', kID.chopped(1) + u' ', QString()})
        EXPECT_EQ(validatedSpotifyID(bad), none) << bad.toStdString();

    EXPECT_EQ(validatedSpotifyUserID(QStringLiteral("a")), QStringLiteral("a"));
    EXPECT_TRUE(validatedSpotifyUserID(QString(128, u'x')).has_value());
    for (const QString& bad : {QString(), QString(129, u'x'), QStringLiteral("a/b"), QStringLiteral("a:b"),
                               QStringLiteral("a b"), QStringLiteral("a%2E")})
        EXPECT_EQ(validatedSpotifyUserID(bad), none) << bad.toStdString();
}

TEST(SpotifyPlaybackPolicy, LosslessEqualityAndArtistEquivalence) {
    EXPECT_TRUE(losslessEqual(QStringLiteral("Blue-River!"), QStringLiteral("blue river")));
    EXPECT_TRUE(losslessEqual(QStringLiteral("The Song"), QStringLiteral("the song")));
    EXPECT_FALSE(losslessEqual(QStringLiteral("Blue River (Live)"), QStringLiteral("Blue River")));

    const struct {
        const char* requested;
        const char* observed;
        bool equivalent;
    } cases[] = {
        {"Lanterns", "North Lanterns", true},
        {"North Lanterns feat. Someone", "north lanterns", true},
        {"North Lanterns", "South Lanterns", false},
        {"?!", "North Lanterns", true},
        {"North Lanterns", "?!", false},
        {"", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.requested) + " / " + c.observed);
        EXPECT_EQ(artistsEquivalent(QString::fromUtf8(c.requested), QString::fromUtf8(c.observed)), c.equivalent);
    }
}

TEST(SpotifyPlaybackPolicy, IdentityScoresNeedALosslessTitleAndAnExactArtistCredit) {
    const struct {
        const char* name;
        const char* title;
        std::optional<QString> artist;
        const char* candidateTitle;
        const char* candidateArtist;
        std::optional<int> score;
    } cases[] = {
        {"title and artist", "Blue River", text("North Lanterns"), "blue river", "North Lanterns", 1330},
        {"artist among a credit", "Blue River", text("North Lanterns"), "Blue River", "Guest, North Lanterns", 1330},
        {"artist inside a longer name", "Blue River", text("North Lanterns"), "Blue River", "North Lanterns Orchestra",
         std::nullopt},
        {"another artist", "Blue River", text("North Lanterns"), "Blue River", "South Lanterns", std::nullopt},
        {"longer title", "Blue River", text("North Lanterns"), "Blue River (Live)", "North Lanterns", std::nullopt},
        {"title only", "Blue River", none, "Blue River", "Anyone", 250},
        {"blank artist is title only", "Blue River", text("  "), "Blue River", "", 250},
        {"title without words", "?!", none, "?!", "Anyone", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(identityScore(QString::fromUtf8(c.title), c.artist, QString::fromUtf8(c.candidateTitle),
                                QString::fromUtf8(c.candidateArtist)),
                  c.score);
    }

    EXPECT_EQ(
        identityScore(QStringLiteral("Blue River"), QStringLiteral("North Lanterns"), QStringLiteral("Blue River"),
                      QStringList{QStringLiteral("Guest"), QStringLiteral("north-lanterns")}),
        1330);
    EXPECT_EQ(identityScore(QStringLiteral("Blue River"), QStringLiteral("North Lanterns"),
                            QStringLiteral("Blue River"), QStringList{}),
              std::nullopt);
}

TEST(SpotifyPlaybackPolicy, UniqueDropsTextsWithoutWordsAndRepeats) {
    EXPECT_EQ(unique({"Blue River", "?!", "blue-river", "", "Blue River Live", "BLUE RIVER"}),
              (QStringList{"Blue River", "Blue River Live"}));
}

TEST(SpotifyPlaybackPolicy, SearchPlansTryTheFieldedQueryThenThePlainOne) {
    const struct {
        const char* name;
        RequestedKind kind;
        const char* title;
        std::optional<QString> artist;
        SearchPlan plan;
    } cases[] = {
        {"song by an artist",
         RequestedKind::song,
         "Hello",
         text("Some Band"),
         {RequestedKind::song, "Hello", "Some Band", {R"(track:"Hello" artist:"Some Band")", "Hello Some Band"}}},
        {"album without an artist",
         RequestedKind::album,
         "  Blue \n River ",
         none,
         {RequestedKind::album, "Blue River", none, {R"(album:"Blue River")", "Blue River"}}},
        {"playlist: no artist clause",
         RequestedKind::playlist,
         "Road Trip",
         text("dj lanterns"),
         {RequestedKind::playlist, "Road Trip", "dj lanterns", {R"(playlist:"Road Trip")", "Road Trip dj lanterns"}}},
        {"quotes become spaces",
         RequestedKind::song,
         R"(Say "Hi")",
         text(R"(The "Band")"),
         {RequestedKind::song,
          R"(Say "Hi")",
          R"(The "Band")",
          {R"(track:"Say Hi" artist:"The Band")", R"(Say "Hi" The "Band")"}}},
        {"blank artist",
         RequestedKind::song,
         "Hello",
         text(" \t"),
         {RequestedKind::song, "Hello", none, {R"(track:"Hello")", "Hello"}}},
        {"plain query without words is dropped",
         RequestedKind::song,
         "!!",
         none,
         {RequestedKind::song, "!!", none, {R"(track:"!!")"}}},
        {"ambiguous",
         RequestedKind::ambiguous,
         " Blue  River ",
         text(" North  Lanterns "),
         {RequestedKind::ambiguous, "Blue River", "North Lanterns", {}}},
        {"unspecified",
         RequestedKind::unspecified,
         "Blue River",
         none,
         {RequestedKind::unspecified, "Blue River", none, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SearchPlan plan = searchPlan(c.kind, QString::fromUtf8(c.title), c.artist);
        EXPECT_EQ(plan.kind, c.plan.kind);
        EXPECT_EQ(plan.title, c.plan.title);
        EXPECT_EQ(plan.artist, c.plan.artist);
        EXPECT_EQ(plan.queries, c.plan.queries);
    }
}

TEST(SpotifyPlaybackPolicy, AControlOffersPlayOrPauseOnlyForItsOwnContext) {
    using enum SemanticPlaybackControlState;
    const struct {
        const char* label;
        const char* title;
        std::optional<SemanticPlaybackControlState> state;
    } cases[] = {
        {"Pause", "Anything", offersPause},
        {"Play", "My Album", offersPlay},
        {"Play My Album", "My Album", offersPlay},
        {"pause my-album!", "My Album", offersPause},
        {"Play Other Album", "My Album", std::nullopt},
        {"Play", "", std::nullopt},
        {"Play", "?!", std::nullopt},
        {"Playing", "My Album", std::nullopt},
        {"", "My Album", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " / " + c.title);
        EXPECT_EQ(semanticPlaybackControlState(QString::fromUtf8(c.label), QString::fromUtf8(c.title)), c.state);
    }
}

TEST(SpotifyPlaybackPolicy, AmbiguityOfExactMatches) {
    EXPECT_FALSE(exactCandidatesAreAmbiguous({kID, kID, ""}));
    EXPECT_TRUE(exactCandidatesAreAmbiguous({kID, "", kID.chopped(1)}));
    EXPECT_FALSE(exactCandidatesAreAmbiguous({}));

    const struct {
        const char* name;
        RequestedKind kind;
        std::optional<QString> creator;
        QStringList creators;
        bool ambiguous;
    } collections[] = {
        {"one creator in different spellings",
         RequestedKind::album,
         none,
         {"North Lanterns", "north-lanterns!"},
         false},
        {"no creators", RequestedKind::album, none, {}, true},
        {"only creators without words", RequestedKind::playlist, none, {"", "?!"}, true},
        {"two creators", RequestedKind::playlist, none, {"dj one", "dj two"}, true},
        {"a creator was asked for", RequestedKind::album, text("North Lanterns"), {"a", "b"}, false},
        {"a blank creator counts as none", RequestedKind::album, text(" \n"), {"a", "b"}, true},
        {"songs never", RequestedKind::song, none, {"a", "b"}, false},
    };
    for (const auto& c : collections) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(multipleExactMatchesRequireDisambiguation(c.kind, c.creator, c.creators), c.ambiguous);
    }

    const struct {
        const char* name;
        std::optional<QString> artist;
        QStringList artists;
        bool ambiguous;
    } songs[] = {
        {"two artists", none, {"North Lanterns", "South Lanterns"}, true},
        {"one artist, spelled twice", none, {"North Lanterns", "NORTH LANTERNS", ""}, false},
        {"no artists", none, {}, false},
        {"an artist was asked for", text("North Lanterns"), {"a", "b"}, false},
        {"blank artist", text(""), {"a", "b"}, true},
    };
    for (const auto& c : songs) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(titleOnlySongArtistsAreAmbiguous(c.artist, c.artists), c.ambiguous);
    }
}

TEST(SpotifyPlaybackPolicy, CollectionReadbackProvesOnlyTheRequestedAlbumOrAPlayingPlaylist) {
    const struct {
        const char* name;
        RequestedKind kind;
        const char* title;
        std::optional<QString> creator;
        const char* album;
        const char* artist;
        bool playing;
        bool matches;
    } cases[] = {
        {"playlist playing", RequestedKind::playlist, "Road Trip", none, "Any Album", "Anyone", true, true},
        {"playlist not playing", RequestedKind::playlist, "Road Trip", none, "Any Album", "Anyone", false, false},
        {"album and artist", RequestedKind::album, "Blue River", text("Lanterns"), "blue-river", "North Lanterns", true,
         true},
        {"album without a creator", RequestedKind::album, "Blue River", none, "Blue River", "Anyone", true, true},
        {"album with a blank creator", RequestedKind::album, "Blue River", text(" "), "Blue River", "Anyone", true,
         true},
        {"another album", RequestedKind::album, "Blue River", none, "Blue River (Deluxe)", "Anyone", true, false},
        {"another artist", RequestedKind::album, "Blue River", text("North Lanterns"), "Blue River", "South Band", true,
         false},
        {"album not playing", RequestedKind::album, "Blue River", none, "Blue River", "Anyone", false, false},
        {"song", RequestedKind::song, "Blue River", none, "Blue River", "Anyone", true, false},
        {"ambiguous", RequestedKind::ambiguous, "Blue River", none, "Blue River", "Anyone", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exactCollectionReadbackMatches(c.kind, QString::fromUtf8(c.title), c.creator,
                                                 QString::fromUtf8(c.album), QString::fromUtf8(c.artist), c.playing),
                  c.matches);
    }
}

TEST(SpotifyPlaybackPolicy, OnlyPlaybackTheSelectionStartedOrChangedIsPausedAgain) {
    const QString other = QStringLiteral("0VjIjW4GlUZAMYd2vXMi3b");
    const struct {
        const char* name;
        bool wasRunning;
        bool readbackSucceeded;
        bool reportedPlaying;
        std::optional<QString> before;
        std::optional<QString> after;
        bool attempted;
        bool pause;
    } cases[] = {
        {"not attempted", false, true, false, none, kID, false, false},
        {"no track after", false, true, false, none, none, true, false},
        {"malformed track after", false, true, false, none, text("short"), true, false},
        {"Spotify was not running", false, false, false, none, kID, true, true},
        {"prior state unknown", true, false, true, other, kID, true, false},
        {"was not playing", true, true, false, kID, kID, true, true},
        {"was playing another track", true, true, true, other, kID, true, true},
        {"was playing the same track", true, true, true, kID, kID, true, false},
        {"was playing, track unknown", true, true, true, none, kID, true, false},
        {"was playing, track malformed", true, true, true, text("spotify:track:x"), kID, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shouldPauseAfterUnverifiedCollectionSelection(c.wasRunning, c.readbackSucceeded, c.reportedPlaying,
                                                                c.before, c.after, c.attempted),
                  c.pause);
    }
}

}  // namespace
}  // namespace qm::SpotifyPlaybackPolicy
