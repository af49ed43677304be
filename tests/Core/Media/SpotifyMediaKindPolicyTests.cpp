#include <gtest/gtest.h>

#include <ostream>

#include <QLocale>

#include "Core/Media/SpotifyMediaKindPolicy.h"

namespace qm::SpotifyMediaKindPolicy {

void PrintTo(const Evidence& evidence, std::ostream* out) {
    QStringList codes;
    for (EvidenceCode code : evidence.codes) codes.append(rawValue(code));
    *out << rawValue(evidence.kind).toStdString() << ", authority " << int(evidence.authority) << ", ["
         << codes.join(u',').toStdString() << ']';
}

namespace {

using enum RequestedKind;
using enum EvidenceCode;
using A = Authority;

TEST(SpotifyMediaKindPolicy, RawValuesAreTheArgumentsWordForWord) {
    for (RequestedKind kind : {song, album, playlist, ambiguous, unspecified})
        EXPECT_EQ(requestedKindFromRaw(rawValue(kind)), kind);
    EXPECT_EQ(rawValue(playlist), "playlist");
    for (const char* other : {"Song", "ALBUM", " song", "songs", ""})
        EXPECT_FALSE(requestedKindFromRaw(other).has_value()) << other;

    const std::pair<EvidenceCode, const char*> codes[] = {
        {explicitSong, "explicit_song"},
        {implicitSongDefault, "implicit_song_default"},
        {explicitAlbum, "explicit_album"},
        {explicitPlaylist, "explicit_playlist"},
        {conflictingKindMarkers, "conflicting_kind_markers"},
        {multipleItems, "multiple_items"},
        {negatedAuthority, "negated_authority"},
        {hypotheticalAuthority, "hypothetical_authority"},
        {EvidenceCode::noPlaybackAction, "no_playback_action"},
    };
    for (const auto& [code, raw] : codes) EXPECT_EQ(rawValue(code), raw);
}

TEST(SpotifyMediaKindPolicy, WordsKeepDontWhole) {
    const struct {
        QString text;
        QStringList words;
    } cases[] = {
        {QStringLiteral("Don\u2019t play it"), {"dont", "play", "it"}},
        {QStringLiteral("DON'T play it"), {"dont", "play", "it"}},
        {QStringLiteral("can't"), {"can", "t"}},
        {QStringLiteral("Café del Mar, Vol. 2"), {"cafe", "del", "mar", "vol", "2"}},
        {QString(), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizedWords(c.text), c.words) << c.text.toStdString();

    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    const QStringList turkish = normalizedWords(QStringLiteral("PLAY IT"));
    QLocale::setDefault(previous);
    EXPECT_EQ(turkish, (QStringList{QStringLiteral("play"), QStringLiteral("ıt")}));
}

TEST(SpotifyMediaKindPolicy, ClassifiesTheKindAskedFor) {
    const struct {
        const char* utterance;
        Evidence evidence;
    } cases[] = {
        {"play blue river", {song, A::authorized, {implicitSongDefault}}},
        {"put on blue river", {song, A::authorized, {implicitSongDefault}}},
        {"play the song blue river", {song, A::authorized, {explicitSong}}},
        {"start playing the album blue river", {album, A::authorized, {explicitAlbum}}},
        {"queue the LP blue river", {album, A::authorized, {explicitAlbum}}},
        {"listen to my discover weekly", {playlist, A::authorized, {explicitPlaylist}}},
        {"play my liked songs", {playlist, A::authorized, {explicitPlaylist}}},
        {"play my play list road trip", {playlist, A::authorized, {explicitPlaylist}}},
        {"play albums by north lanterns", {ambiguous, A::authorized, {multipleItems}}},
        {"play tracks by north lanterns", {ambiguous, A::authorized, {multipleItems}}},
        {"play songs by north lanterns", {ambiguous, A::authorized, {multipleItems}}},
        {"play my saved songs playlists", {ambiguous, A::authorized, {multipleItems}}},
        {"play the single from the album", {ambiguous, A::authorized, {conflictingKindMarkers}}},
        {"play the record blue river single", {ambiguous, A::authorized, {conflictingKindMarkers}}},
        {"play the album from my daily mix", {ambiguous, A::authorized, {conflictingKindMarkers}}},
        // A restatement is classified alone.
        {"play the album blue river i said play the playlist road trip", {playlist, A::authorized, {explicitPlaylist}}},
        // A lone "playing" or "start" is no action.
        {"now playing blue river", {unspecified, A::noPlaybackAction, {EvidenceCode::noPlaybackAction}}},
        {"start blue river", {unspecified, A::noPlaybackAction, {EvidenceCode::noPlaybackAction}}},
        {"the album blue river", {album, A::noPlaybackAction, {explicitAlbum, EvidenceCode::noPlaybackAction}}},
        {"", {unspecified, A::noPlaybackAction, {EvidenceCode::noPlaybackAction}}},
    };
    for (const auto& c : cases) {
        const Evidence evidence = classify(c.utterance);
        EXPECT_EQ(evidence, c.evidence) << c.utterance;
    }
}

TEST(SpotifyMediaKindPolicy, NegatedAndHypotheticalRequestsKeepTheirKind) {
    const struct {
        const char* utterance;
        Evidence evidence;
    } cases[] = {
        {"don't play the album blue river", {album, A::negated, {explicitAlbum, negatedAuthority}}},
        {"Don\u2019t play blue river", {song, A::negated, {implicitSongDefault, negatedAuthority}}},
        {"never play blue river", {song, A::negated, {implicitSongDefault, negatedAuthority}}},
        {"i told you not to play that", {song, A::negated, {implicitSongDefault, negatedAuthority}}},
        {"play blue river cancel", {song, A::negated, {implicitSongDefault, negatedAuthority}}},
        {"play blue river actually don't", {song, A::negated, {implicitSongDefault, negatedAuthority}}},
        {"play my playlist road trip but do not", {playlist, A::negated, {explicitPlaylist, negatedAuthority}}},
        {"play it not now", {song, A::negated, {implicitSongDefault, negatedAuthority}}},
        // Negation wins over hypothesis.
        {"what if you don't play it", {song, A::negated, {implicitSongDefault, negatedAuthority}}},
        {"what if you play blue river", {song, A::hypothetical, {implicitSongDefault, hypotheticalAuthority}}},
        {"maybe play blue river", {song, A::hypothetical, {implicitSongDefault, hypotheticalAuthority}}},
        {"imagine playing the album blue river", {album, A::hypothetical, {explicitAlbum, hypotheticalAuthority}}},
        {"play blue river for example", {song, A::hypothetical, {implicitSongDefault, hypotheticalAuthority}}},
        {"play blue river hypothetically", {song, A::hypothetical, {implicitSongDefault, hypotheticalAuthority}}},
        {"play blue river maybe", {song, A::hypothetical, {implicitSongDefault, hypotheticalAuthority}}},
        // A lone "maybe" after the action is the title.
        {"play maybe", {song, A::authorized, {implicitSongDefault}}},
        {"play perhaps love", {song, A::authorized, {implicitSongDefault}}},
        {"play the cancel song", {song, A::authorized, {explicitSong}}},
    };
    for (const auto& c : cases) {
        const Evidence evidence = classify(c.utterance);
        EXPECT_EQ(evidence, c.evidence) << c.utterance;
    }
}

TEST(SpotifyMediaKindPolicy, RestatedRequestKeepsOnlyTheRestatement) {
    const struct {
        QStringList words;
        QStringList repaired;
    } cases[] = {
        {{"play", "blue", "river", "i", "said", "play", "red", "river"}, {"play", "red", "river"}},
        {{"play", "x", "i", "m", "saying", "put", "on", "y"}, {"put", "on", "y"}},
        // The restated action must come within the first five words.
        {{"play", "x", "i", "said", "so", "can", "you", "please", "play", "y"},
         {"so", "can", "you", "please", "play", "y"}},
        {{"play", "x", "i", "said", "i", "would", "like", "you", "to", "play", "y"},
         {"play", "x", "i", "said", "i", "would", "like", "you", "to", "play", "y"}},
        {{"play", "blue", "river", "i", "said", "it", "twice"}, {"play", "blue", "river", "i", "said", "it", "twice"}},
        {{"play", "blue", "river", "i", "said"}, {"play", "blue", "river", "i", "said"}},
        // Nothing was asked for before the preamble, or at the very start.
        {{"blue", "river", "i", "said", "play", "red", "river"},
         {"blue", "river", "i", "said", "play", "red", "river"}},
        {{"i", "said", "play", "red", "river"}, {"i", "said", "play", "red", "river"}},
        {{}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(repeatedSpokenPlaybackRepair(c.words), c.repaired) << c.words.join(u' ').toStdString();
}

TEST(SpotifyMediaKindPolicy, IdentityBearingUtteranceDropsTheKindWords) {
    const struct {
        const char* utterance;
        RequestedKind kind;
        const char* identity;
    } cases[] = {
        {"Play the album Blue River on Spotify", album, "play blue river on spotify"},
        {"play the whole album blue river", album, "play blue river"},
        {"play a full album blue river", album, "play blue river"},
        {"play entire album blue river", album, "play blue river"},
        {"play my playlist road trip", playlist, "play road trip"},
        {"play my play list road trip", playlist, "play road trip"},
        {"play the album blue river i said play the playlist road trip", playlist, "play road trip"},
        // The earliest kind word after the action; wholeness words only for an album.
        {"play the record lp", album, "play lp"},
        {"play the whole playlist road trip", playlist, "play the whole road trip"},
        // Nothing but fillers would remain.
        {"play the album on spotify", album, "play the album on spotify"},
        {"Play my playlist now, please", playlist, "Play my playlist now, please"},
        // Other kinds, no action, or no kind word after the action: unchanged.
        {"Play the album Blue River", song, "Play the album Blue River"},
        {"Play the album Blue River", ambiguous, "Play the album Blue River"},
        {"The album Blue River", album, "The album Blue River"},
        {"album blue river play", album, "album blue river play"},
        {"play blue river", playlist, "play blue river"},
    };
    for (const auto& c : cases) EXPECT_EQ(identityBearingUtterance(c.utterance, c.kind), c.identity) << c.utterance;
}

}  // namespace
}  // namespace qm::SpotifyMediaKindPolicy
