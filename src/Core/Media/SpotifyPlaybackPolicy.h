#pragma once

#include <cstdint>
#include <optional>

#include <QString>
#include <QStringList>

#include "Core/Media/SpotifyMediaKindPolicy.h"

// The text rules of Spotify playback: refused automation, the login screen, resource IDs in
// links and URIs, what to type into the search field, how well a visible candidate matches
// the spoken title and artist, when exact matches are ambiguous, what a context's own control
// offers, and when an unverified album or playlist selection must be paused again. Reads no
// clock and no interface; only word folding follows the current locale. Pure; any thread.
namespace qm::SpotifyPlaybackPolicy {

// The hosts whose links name Spotify resources; both are settings. An empty host matches no link.
struct SpotifyHosts {
    QString webHost = QStringLiteral("open.spotify.com");
    QString desktopWebViewHost = QStringLiteral("xpui.app.spotify.com");
};

struct SearchPlan {
    SpotifyMediaKindPolicy::RequestedKind kind = SpotifyMediaKindPolicy::RequestedKind::unspecified;
    // Cleaned.
    QString title;
    // Cleaned; none when absent or blank.
    std::optional<QString> artist;
    // In the order to try; none for the kinds ambiguous and unspecified.
    QStringList queries;
    bool operator==(const SearchPlan&) const = default;
};

enum class SemanticPlaybackControlState : std::uint8_t {
    // The context's own control reads "play": the context is not playing.
    offersPlay,
    // It reads "pause": the context is playing.
    offersPause,
};

// Whether a script's output says the system refused to let us send the app Apple Events.
bool automationPermissionDenied(const QString& scriptOutput);
// What the user is told to do about such a refusal.
QString automationPermissionMessage(const QString& appName);

// Playback words: folded (case, diacritics; the current locale's rules), lower-cased, split at
// every character that is not a letter, mark or number.
QStringList normalizedWords(const QString& text);
// Trimmed, inner runs of white space made one space.
QString cleaned(const QString& text);

// Both a login marker ("Log in") and an account marker ("Sign up", "Forgot your password?")
// are visible, in one text or in two.
bool loginScreenDetected(const QStringList& visibleTexts);

// The 22-character resource ID that a "spotify:<type>:<id>" URI or an https link to one of
// the hosts names for the type word ("track", "album", "playlist", "artist").
std::optional<QString> resourceID(const QString& value, const QString& type, const SpotifyHosts& hosts = {});
// The user ID of a "spotify:user:<id>" URI or an https "/user/<id>" link to one of the hosts.
std::optional<QString> playlistOwnerID(const QString& value, const SpotifyHosts& hosts = {});
// Exactly 22 characters, each a letter, mark or number.
std::optional<QString> validatedSpotifyID(const QString& value);
// 1 to 128 characters, each a letter, mark, number, ".", "_" or "-".
std::optional<QString> validatedSpotifyUserID(const QString& value);

// The identity words of both, run together, are equal.
bool losslessEqual(const QString& lhs, const QString& rhs);
// A requested artist without words matches anything; otherwise one's words are a subset of the other's.
bool artistsEquivalent(const QString& requested, const QString& observed);

// Higher is a better match; none unless the candidate title is losslessly the requested one
// and, when an artist is requested, one candidate artist is losslessly that artist.
std::optional<int> identityScore(const QString& title, const std::optional<QString>& artist,
                                 const QString& candidateTitle, const QStringList& candidateArtists);
// The same against one credit: the whole credit, then each of its comma-separated names.
std::optional<int> identityScore(const QString& title, const std::optional<QString>& artist,
                                 const QString& candidateTitle, const QString& candidateArtist);

// In order, without texts that have no playback words or repeat an earlier one's words.
QStringList unique(const QStringList& texts);

SearchPlan searchPlan(SpotifyMediaKindPolicy::RequestedKind kind, const QString& title,
                      const std::optional<QString>& artist);

// None when the title has no words or the label is not "play"/"pause", alone or with the title.
std::optional<SemanticPlaybackControlState> semanticPlaybackControlState(const QString& label,
                                                                         const QString& resourceTitle);

// More than one distinct non-empty resource ID.
bool exactCandidatesAreAmbiguous(const QStringList& resourceIDs);
// An album or playlist request without a creator whose exact matches do not share exactly one creator.
bool multipleExactMatchesRequireDisambiguation(SpotifyMediaKindPolicy::RequestedKind requestedKind,
                                               const std::optional<QString>& requestedCreator,
                                               const QStringList& candidateCreators);
// A song request without an artist whose exact matches have more than one artist.
bool titleOnlySongArtistsAreAmbiguous(const std::optional<QString>& requestedArtist,
                                      const QStringList& candidateArtists);
// Whether the player's current track proves that the requested album or playlist is playing.
bool exactCollectionReadbackMatches(SpotifyMediaKindPolicy::RequestedKind kind, const QString& requestedTitle,
                                    const std::optional<QString>& requestedCreator, const QString& currentTrackAlbum,
                                    const QString& currentTrackArtist, bool semanticContextIsPlaying);
// Whether the playback an unverified album or playlist selection left must be paused: only
// what our own selection started or changed, never playback we cannot attribute to it.
bool shouldPauseAfterUnverifiedCollectionSelection(bool spotifyWasRunningBefore, bool beforeReadbackSucceeded,
                                                   bool beforeReportedPlaying,
                                                   const std::optional<QString>& beforeTrackID,
                                                   const std::optional<QString>& afterTrackID,
                                                   bool exactCollectionPlayWasAttempted);

}  // namespace qm::SpotifyPlaybackPolicy
