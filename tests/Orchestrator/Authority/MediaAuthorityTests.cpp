#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include <QJsonObject>

#include "Core/Media/RequestedMediaIdentityPolicy.h"
#include "Core/Media/SpotifyMediaKindPolicy.h"
#include "Orchestrator/Authority/AuthorityTestArguments.h"
#include "Orchestrator/Authority/MediaAuthority.h"

namespace qm::RequestedMediaIdentityPolicy {
[[maybe_unused]] void PrintTo(const CatalogIdentity& identity, std::ostream* out) {
    *out << '(' << identity.title.toStdString();
    if (identity.artist) *out << " / " << identity.artist->toStdString();
    *out << ')';
}
}  // namespace qm::RequestedMediaIdentityPolicy

namespace qm::IntentAuthority::mediaAuthorityTest {

namespace {

using RequestedMediaIdentityPolicy::CatalogIdentity;
using SpotifyMediaKindPolicy::RequestedKind;
using test::authority::merged;
using test::authority::show;

const QString kMultipleServices =
    "The request names more than one music service. Ask which service to use before playing anything.";
const QString kAppleMusic =
    "Apple Music has no player on this computer: Quillmere can pause, resume or skip whatever player is playing "
    "now, but cannot search or play from Apple Music. Do not substitute Spotify or YouTube without asking.";
const QString kConflictingKinds =
    "The Spotify request names conflicting or multiple media kinds. Ask for one exact song, album, or playlist "
    "before changing playback.";

QJsonObject song(const char* title, const char* query) {
    return {{"title", title}, {"query", query}, {"media_kind", "song"}};
}

QJsonObject song(const char* title, const char* artist, const char* query) {
    return merged(song(title, query), {{"artist", artist}});
}

CatalogIdentity identity(const char* title, std::optional<QString> artist = std::nullopt) {
    return {title, std::move(artist)};
}

// --- Service routing -----------------------------------------------------------------

struct RouteCase {
    const char* intent;
    const char* tool;
    QJsonObject args;
    const char* routedTool;  // null: rejected
    QJsonObject routedArgs;  // or the rejection message as "message"
};

void expectRoutes(std::initializer_list<RouteCase> cases) {
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + show(c.args) + " / \"" + c.intent + "\"");
        const MediaAuthorityRouting routing = routeMediaCallWithProviderAuthority(c.tool, c.args, c.intent, c.intent);
        if (!c.routedTool) {
            const auto* rejection = routing.decision.rejection();
            ASSERT_NE(rejection, nullptr);
            EXPECT_EQ(rejection->message, c.routedArgs.value("message").toString());
            continue;
        }
        const auto* proceeding = routing.decision.proceeding();
        ASSERT_NE(proceeding, nullptr) << routing.decision.rejection()->message.toStdString();
        EXPECT_EQ(proceeding->name, c.routedTool);
        EXPECT_EQ(proceeding->args, c.routedArgs) << show(proceeding->args);
    }
}

QJsonObject message(const QString& text) { return {{"message", text}}; }

TEST(MediaServiceRouting, TransportControlNamesTheServiceTheUserSaid) {
    expectRoutes({
        {"pause youtube",
         "media_control",
         {{"action", "pause"}},
         "media_control",
         {{"action", "pause"}, {"service", "now_playing"}}},
        {"pause you tube", "media_control", {}, "media_control", {{"service", "now_playing"}}},
        {"pause", "media_control", {{"service", "spotify"}}, "media_control", {{"service", "auto"}}},
        {"skip this one on Spotify", "media_control", {}, "media_control", {{"service", "spotify"}}},
        {"pause APPLE MUSIC", "media_control", {}, "media_control", {{"service", "apple_music"}}},
        // The system facade's media keys resolve to the same control.
        {"pause youtube",
         "system_tool",
         {{"action", "pause"}},
         "media_control",
         {{"action", "pause"}, {"service", "now_playing"}}},
        {"pause spotify and youtube", "media_control", {}, nullptr, message(kMultipleServices)},
    });
}

TEST(MediaServiceRouting, PlayCallsGoToTheNamedService) {
    const QJsonObject blueRiver = song("Blue River", "Blue River");
    expectRoutes({
        {"play it on spotify and youtube", "play_media", blueRiver, nullptr, message(kMultipleServices)},
        {"play blue river on spotify or apple music", "play_on_spotify", blueRiver, nullptr,
         message(kMultipleServices)},
        {"play something on apple music", "play_on_spotify", blueRiver, nullptr, message(kAppleMusic)},
        {"play blue river on youtube", "play_on_spotify", blueRiver, "play_media", blueRiver},
        {"play blue river", "play_media", blueRiver, "play_media", blueRiver},
        {"play the new album by the band on spotify", "play_media", blueRiver, "play_on_spotify",
         merged(blueRiver, {{"media_kind", "album"}})},
        {"play my discover weekly on spotify", "play_on_spotify", blueRiver, "play_on_spotify",
         merged(blueRiver, {{"media_kind", "playlist"}})},
    });
}

TEST(MediaServiceRouting, SpotifyCallsCarryOneKindOfItem) {
    const QJsonObject bare{{"title", "Blue River"}, {"query", "Blue River"}};
    expectRoutes({
        {"play the album from my daily mix on spotify", "play_on_spotify", bare, nullptr, message(kConflictingKinds)},
        {"play songs by north lanterns on spotify", "play_on_spotify", bare, nullptr, message(kConflictingKinds)},
        // The words name no kind and hold no playback action: the model's kind stands when it
        // is one.
        {"blue river on spotify", "play_on_spotify", merged(bare, {{"media_kind", "track"}}), "play_on_spotify",
         merged(bare, {{"media_kind", "song"}})},
        {"blue river on spotify", "play_on_spotify", merged(bare, {{"media_kind", "Album"}}), "play_on_spotify",
         merged(bare, {{"media_kind", "album"}})},
        {"blue river on spotify", "play_on_spotify", merged(bare, {{"media_kind", 3}}), "play_on_spotify",
         merged(bare, {{"media_kind", "song"}})},
        {"blue river on spotify", "play_on_spotify", bare, "play_on_spotify", merged(bare, {{"media_kind", "song"}})},
        // Spoken words outrank the model's kind.
        {"play blue river on spotify", "play_on_spotify", merged(bare, {{"media_kind", "playlist"}}), "play_on_spotify",
         merged(bare, {{"media_kind", "song"}})},
    });
}

TEST(MediaServiceRouting, OtherCallsProceedAsTheyResolve) {
    const QJsonObject args{{"text", "hello"}};
    const MediaAuthorityRouting routing =
        routeMediaCallWithProviderAuthority("set_clipboard", args, "copy hello on spotify and youtube", "other words");
    EXPECT_EQ(routing,
              (MediaAuthorityRouting{ExplicitMediaRoutingDecision::proceed("set_clipboard", args),
                                     "copy hello on spotify and youtube", "copy hello on spotify and youtube"}));
}

// --- Authority intent ----------------------------------------------------------------

TEST(MediaAuthorityIntent, TheTranscriptGovernsOnlyWhenAnchoredInTheLocalWordsAndNotNegated) {
    const QJsonObject midnight =
        song("Harbour Lights at Midnight in the City", "Harbour Lights at Midnight in the City");
    const struct {
        const char* primary;
        const char* transcript;
        QJsonObject args;
        bool transcriptGoverns;
    } cases[] = {
        // The local words are too garbled to bind the title; the transcript binds it.
        {"play harbor lights", "play harbour lights", song("Harbour Lights", "Harbour Lights"), true},
        {"don't play harbor lights", "play harbour lights", song("Harbour Lights", "Harbour Lights"), false},
        // A long title stays anchored with the extra words, which negate or only wonder.
        {"play harbor lights at midnight in the city", "play harbour lights at midnight in the city", midnight, true},
        {"don't play harbour lights at midnight in the city", "play harbour lights at midnight in the city", midnight,
         false},
        {"play harbour lights at midnight in the city maybe", "play harbour lights at midnight in the city", midnight,
         false},
        // Bound to the local words already: nothing to take from the transcript.
        {"play harbour lights", "play harbour lights", song("Harbour Lights", "Harbour Lights"), false},
        // Bound to the transcript but not anchored in what was heard here.
        {"play something nice", "play harbour lights", song("Harbour Lights", "Harbour Lights"), false},
        {"play moonlite", "play moonlight", song("Moonlight", "Moonlight"), false},
        // Anchored but the transcript does not bind the call.
        {"play harbor lights", "play harbour lites", song("Harbour Lights", "Harbour Lights"), false},
        {"play harbor lights", "", song("Harbour Lights", "Harbour Lights"), false},
        // A spoken artist must be close in sound to the proposed one.
        {"play moonlite by north lantern", "play moonlight by north lanterns",
         song("Moonlight", "North Lanterns", "Moonlight by North Lanterns"), true},
        {"play moonlite by north lantern", "play moonlight by southern skies",
         song("Moonlight", "Southern Skies", "Moonlight by Southern Skies"), false},
        // The transcript restores an artist the call left out, then binds it.
        {"play harbor lights", "play harbour lights by the docks", song("Harbour Lights", "Harbour Lights"), true},
        // The local words named the kind; the transcript must name the same one.
        {"play the song harbor lights", "play the album harbour lights", song("Harbour Lights", "Harbour Lights"),
         false},
        // Only the play tools qualify.
        {"play harbor lights", "play harbour lights", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.primary) + " / " + c.transcript + " / " + show(c.args));
        const QString expected = c.transcriptGoverns ? c.transcript : c.primary;
        EXPECT_EQ(mediaAuthorityIntent("play_on_spotify", c.args, c.primary, c.transcript), expected);
        EXPECT_EQ(mediaAuthorityIntent("play_media", c.args, c.primary, c.transcript), expected);
    }
    EXPECT_EQ(mediaAuthorityIntent("media_control", song("Harbour Lights", "Harbour Lights"), "play harbor lights",
                                   "play harbour lights"),
              "play harbor lights");
}

TEST(MediaAuthorityIntent, TheGoverningTranscriptAlsoNamesTheService) {
    const QJsonObject args = song("Harbour Lights", "Harbour Lights");
    const MediaAuthorityRouting routing = routeMediaCallWithProviderAuthority(
        "play_on_spotify", args, "play harbor lights", "play harbour lights on youtube");
    EXPECT_EQ(routing.authorityIntent, "play harbour lights on youtube");
    EXPECT_EQ(routing.serviceIntent, "play harbour lights on youtube");
    EXPECT_EQ(routing.decision, ExplicitMediaRoutingDecision::proceed("play_media", args));

    // A service in the local words is the one that counts.
    const MediaAuthorityRouting local = routeMediaCallWithProviderAuthority(
        "play_media", args, "play harbor lights on spotify", "play harbour lights on youtube");
    EXPECT_EQ(local.serviceIntent, "play harbor lights on spotify");
    ASSERT_NE(local.decision.proceeding(), nullptr);
    EXPECT_EQ(local.decision.proceeding()->name, "play_on_spotify");
}

// --- Execution-side binding ----------------------------------------------------------

TEST(MediaExecutionIdentities, ReadEveryIntentOnceUnlessAnAuthorisedRetryKeepsTheStoredOnes) {
    const QList<CatalogIdentity> stored{identity("Blue River", "North Lanterns")};
    EXPECT_EQ(catalogIdentitiesForExecution(stored, true, "play something else entirely", {}, RequestedKind::song),
              stored);

    const QList<CatalogIdentity> expected{identity("blue river"), identity("harbour lights by the docks"),
                                          identity("harbour lights", "the docks")};
    for (const auto& existing : {std::optional<QList<CatalogIdentity>>(), std::optional(QList<CatalogIdentity>())}) {
        EXPECT_EQ(
            catalogIdentitiesForExecution(existing, true, "play blue river",
                                          {"play Blue River", "play harbour lights by the docks"}, RequestedKind::song),
            expected);
    }
    EXPECT_EQ(
        catalogIdentitiesForExecution(stored, false, "play blue river",
                                      {"play harbour lights by the docks", "play blue river"}, RequestedKind::song),
        expected);
    // Words that only name the kind are not part of the title.
    EXPECT_EQ(catalogIdentitiesForExecution(std::nullopt, false, "play the album blue river", {}, RequestedKind::album),
              QList<CatalogIdentity>{identity("blue river")});
    EXPECT_TRUE(catalogIdentitiesForExecution(std::nullopt, false, "play", {}, RequestedKind::song).isEmpty());
}

TEST(MediaCreatorRecovery, OnlyASingleDistinctArtistIsRestored) {
    const QList<CatalogIdentity> oneArtist{identity("harbour lights"), identity("Harbour Lights", " The Docks "),
                                           identity("harbour-lights", "the  docks"), identity("other", "Someone")};
    const QList<CatalogIdentity> twoArtists{identity("harbour lights", "the docks"),
                                            identity("harbour lights", "north lanterns")};
    const struct {
        const char* title;
        std::optional<QString> artist;
        QList<CatalogIdentity> readings;
        CatalogIdentity expected;
    } cases[] = {
        {" Harbour Lights ", std::nullopt, oneArtist, identity("Harbour Lights", "The Docks")},
        {"Harbour Lights", "  ", oneArtist, identity("Harbour Lights", "The Docks")},
        {"Harbour Lights", " Given ", oneArtist, identity("Harbour Lights", "Given")},
        {"Harbour Lights", std::nullopt, twoArtists, identity("Harbour Lights")},
        {"Blue River", std::nullopt, oneArtist, identity("Blue River")},
        {"Harbour Lights", std::nullopt, {}, identity("Harbour Lights")},
        // A title without words matches nothing, not another title without words.
        {"!!!", std::nullopt, {identity("???", "Someone")}, identity("!!!")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(mediaIdentityByRecoveringAuthoritativeCreator(c.title, c.artist, c.readings), c.expected);
    }
}

TEST(MediaCreatorRecovery, ArgumentsGainTheArtistOnlyWhenTheQueryIsTheTitle) {
    const QList<CatalogIdentity> oneArtist{identity("harbour lights"), identity("harbour lights", "the docks")};
    const QList<CatalogIdentity> twoArtists{identity("harbour lights", "the docks"),
                                            identity("harbour lights", "north lanterns")};
    const QJsonObject bare = song("Harbour Lights", "Harbour Lights");
    const struct {
        QJsonObject args;
        QList<CatalogIdentity> readings;
        QJsonObject expected;
    } cases[] = {
        {bare, oneArtist, song("Harbour Lights", "the docks", "Harbour Lights by the docks")},
        {merged(bare, {{"artist", " "}}), oneArtist,
         song("Harbour Lights", "the docks", "Harbour Lights by the docks")},
        {merged(bare, {{"media_kind", "Playlist"}}), oneArtist,
         merged(song("Harbour Lights", "the docks", "Harbour Lights by the docks"), {{"media_kind", "Playlist"}})},
        {merged(bare, {{"media_kind", "album"}}), oneArtist,
         merged(song("Harbour Lights", "the docks", "Harbour Lights by the docks"), {{"media_kind", "album"}})},
        {song("Harbour Lights", "harbour lights by the docks"), oneArtist,
         song("Harbour Lights", "the docks", "harbour lights by the docks")},
        // Left alone: two artists, another query, an artist already, another kind or shape.
        {bare, twoArtists, bare},
        {song("Harbour Lights", "harbour lights live"), oneArtist, song("Harbour Lights", "harbour lights live")},
        {song("Harbour Lights", "Someone", "Harbour Lights"), oneArtist,
         song("Harbour Lights", "Someone", "Harbour Lights")},
        {merged(bare, {{"artist", QJsonValue::Null}}), oneArtist, merged(bare, {{"artist", QJsonValue::Null}})},
        {merged(bare, {{"media_kind", "ambiguous"}}), oneArtist, merged(bare, {{"media_kind", "ambiguous"}})},
        {QJsonObject{{"title", "Harbour Lights"}, {"query", "Harbour Lights"}}, oneArtist,
         QJsonObject{{"title", "Harbour Lights"}, {"query", "Harbour Lights"}}},
        {merged(bare, {{"query", 4}}), oneArtist, merged(bare, {{"query", 4}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(show(c.args));
        EXPECT_EQ(mediaArgumentsByRecoveringAuthoritativeCollectionCreator(c.args, c.readings), c.expected)
            << show(mediaArgumentsByRecoveringAuthoritativeCollectionCreator(c.args, c.readings));
    }
}

TEST(MediaSongReadingBinding, TheOneReadingWithAnArtistOrTheOnlyReadingBindsTheCall) {
    const QJsonObject proposed = song("Harbor Lites", "Someone", "Harbor Lites by Someone");
    const struct {
        QJsonObject args;
        QList<CatalogIdentity> readings;
        QJsonObject expected;
    } cases[] = {
        {proposed,
         {identity("harbour lights by the docks"), identity(" harbour lights ", " the docks "), identity("docks")},
         song("harbour lights", "the docks", "harbour lights by the docks")},
        {proposed,
         {identity(" harbour lights "), identity("harbour lights", " ")},
         song("harbour lights", "harbour lights")},
        // Two readings with artists, or several without: unchanged.
        {proposed, {identity("harbour lights", "the docks"), identity("harbour lights", "north lanterns")}, proposed},
        {proposed, {identity("harbour lights"), identity("harbor lights")}, proposed},
        {proposed, {identity("  ")}, proposed},
        {proposed, {}, proposed},
        {merged(proposed, {{"media_kind", "album"}}),
         {identity("harbour lights")},
         merged(proposed, {{"media_kind", "album"}})},
        // Already bound to the user's words.
        {song("Blue River", "Blue River"), {identity("harbour lights")}, song("Blue River", "Blue River")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(show(c.args));
        const QJsonObject bound =
            mediaArgumentsByBindingAuthoritativeSongReading(c.args, c.readings, "play blue river");
        EXPECT_EQ(bound, c.expected) << show(bound);
    }
    QJsonObject withoutKind = proposed;
    withoutKind.remove("media_kind");
    EXPECT_EQ(mediaArgumentsByBindingAuthoritativeSongReading(withoutKind, {identity("harbour lights")}, "play it"),
              (QJsonObject{{"title", "harbour lights"}, {"query", "harbour lights"}}));
}

TEST(MediaContaminatedTitles, TitlesStillHoldingTheServiceAreDropped) {
    const QList<CatalogIdentity> identities{identity("blue river on spotify"), identity("blue river"),
                                            identity("blue river on youtube", "someone")};
    EXPECT_EQ(
        catalogIdentitiesWithUncontaminatedTitles(identities, ToolName::playOnSpotify, "play blue river on spotify"),
        (QList<CatalogIdentity>{identity("blue river"), identity("blue river on youtube", "someone")}));
    EXPECT_EQ(catalogIdentitiesWithUncontaminatedTitles(identities, ToolName::playMedia, "play blue river on youtube"),
              (QList<CatalogIdentity>{identity("blue river on spotify"), identity("blue river")}));
}

}  // namespace

}  // namespace qm::IntentAuthority::mediaAuthorityTest
